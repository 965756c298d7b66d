// Module loading on the IOP (ROM modules, the platform's stand-ins, loadable
// modules started from EE memory) and the bookkeeping of the EE's IOP control.
//
// A loadable module is a shared object. Its bytes go into an anonymous memory
// file, which is opened with dlopen; the file stays open as long as the module
// is loaded, so two loads never share a path and each gets its own copy. The
// module's start routine runs on a fresh IOP thread, and the load returns once
// it has returned and the IOP is idle, so that the threads it started have
// reached their first wait. Modules are closed only after every IOP thread has
// ended, at reset or power-off.
#include "platform/console/iop_core.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <set>
#include <vector>

#include "platform/console/machine.h"
#include "platform/iop/iop_module.h"

namespace twk {
namespace {

constexpr char ROM_DEVICE[] = "rom0:";

// Where a module comes from: the ROM, by its "rom0:" path, or an embedded
// stand-in image that names it.
enum class ModuleSource { Rom, StandIn };
struct KnownModule {
    IopModule module;
    const char *name;
    ModuleSource source;
};
constexpr KnownModule KNOWN_MODULES[] = {
    {IopModule::Sio2man, "XSIO2MAN", ModuleSource::Rom},
    {IopModule::Mcman, "XMCMAN", ModuleSource::Rom},
    {IopModule::Mcserv, "XMCSERV", ModuleSource::Rom},
    {IopModule::Padman, "XPADMAN", ModuleSource::Rom},
    {IopModule::Iomanx, "iomanx", ModuleSource::StandIn},
    {IopModule::Usbd, "usbd", ModuleSource::StandIn},
    {IopModule::UsbMass, "usbmass", ModuleSource::StandIn},
    {IopModule::Dev9, "dev9", ModuleSource::StandIn},
    {IopModule::FileXio, "filexio", ModuleSource::StandIn},
    {IopModule::Hdd, "hdd", ModuleSource::StandIn},
    {IopModule::Ata, "ata", ModuleSource::StandIn},
    {IopModule::Pfs, "pfs", ModuleSource::StandIn},
    {IopModule::Poweroff, "poweroff", ModuleSource::StandIn},
};
static_assert(std::size(KNOWN_MODULES) == IOP_MODULE_COUNT);

constexpr bool knownModulesInOrder()
{
    for (int i = 0; i < IOP_MODULE_COUNT; i++)
        if (static_cast<int>(KNOWN_MODULES[i].module) != i)
            return false;
    return true;
}
static_assert(knownModulesInOrder());
constexpr unsigned char ELF_MAGIC[] = {0x7f, 'E', 'L', 'F'};

struct LoadedModule {
    void *handle = nullptr;
    int fd = -1;
    std::vector<std::string> argStrings; // argv[0] is the module's name
    std::vector<char *> argv;
};

struct Modules {
    std::mutex mutex;
    std::vector<ModuleLoadRecord> log;
    std::vector<std::string> eeLog;
    std::set<std::string> loaded; // since the last reset
    std::vector<std::unique_ptr<LoadedModule>> objects;
    bool memoryPatch = false;
    bool anyPathPatch = false;
    int resetCount = 0;
    s32 nextModuleId = 1;
};

Modules modules;

// Records a load that got its module started; returns the module's id.
s32 recordLoad(const std::string &name, const std::string &args, bool resident)
{
    std::lock_guard lock(modules.mutex);
    modules.log.push_back(ModuleLoadRecord{name, args});
    if (resident)
        modules.loaded.insert(name);
    return modules.nextModuleId++;
}

bool isLoaded(const std::string &name)
{
    std::lock_guard lock(modules.mutex);
    return modules.loaded.count(name) != 0;
}

// The known module of that name and source, or null.
const KnownModule *knownModule(const std::string &name, ModuleSource source)
{
    for (const KnownModule &known : KNOWN_MODULES)
        if (known.source == source && name == known.name)
            return &known;
    return nullptr;
}

s32 loadStandin(const u8 *image, u32 size, const std::string &args, s32 *moduleResult)
{
    const char *name = reinterpret_cast<const char *>(image) + sizeof IOP_STANDIN_MAGIC;
    std::string standin(name, strnlen(name, size - sizeof IOP_STANDIN_MAGIC));
    if (!knownModule(standin, ModuleSource::StandIn))
        return IOP_ERROR;
    if (moduleResult)
        *moduleResult = IOP_MODULE_RESIDENT;
    return recordLoad(standin, args, true);
}

void buildArguments(LoadedModule *module, const char *name, const std::string &args)
{
    module->argStrings.push_back(name);
    std::string current;
    for (char c : args) {
        if (c == '\0') {
            module->argStrings.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        module->argStrings.push_back(current);
    for (auto &text : module->argStrings)
        module->argv.push_back(text.data());
    module->argv.push_back(nullptr);
}

// Says on the IOP console why a module of `size` bytes could not be put into
// its memory file, from the host's error.
void sayNotInMemory(u32 size, int error)
{
    std::string reason = std::string("(") + std::strerror(error) + ")";
    if (error == EFBIG)
        reason += ": the file-size limit (ulimit -f) is below the module's size";
    else if (error == EMFILE || error == ENFILE)
        reason += ": no file descriptor is free for it";
    consoleLineIop("loadcore: a module of " + std::to_string(size) +
                   " bytes is not loaded: its memory file cannot hold it " + reason);
}

s32 loadElf(const u8 *image, u32 size, const std::string &args, s32 *moduleResult)
{
    auto module = std::make_unique<LoadedModule>();
    module->fd = memfd_create("iop-module", MFD_CLOEXEC);
    if (module->fd < 0) {
        sayNotInMemory(size, errno);
        return IOP_ERROR;
    }
    for (u32 written = 0; written < size;) {
        ssize_t n = write(module->fd, image + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            sayNotInMemory(size, n < 0 ? errno : ENOSPC);
            close(module->fd);
            return IOP_ERROR;
        }
        written += u32(n);
    }
    std::string path = "/proc/self/fd/" + std::to_string(module->fd);
    module->handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module->handle) {
        const char *why = dlerror();
        std::fprintf(stderr, "tarnwick: IOP module not loaded: %s\n", why ? why : "?");
        close(module->fd);
        return IOP_ERROR;
    }
    auto *record = static_cast<const IopModuleRecord *>(dlsym(module->handle, IOP_MODULE_RECORD_SYMBOL));
    if (!record || !record->start || !record->name) {
        std::fprintf(stderr, "tarnwick: IOP module without a module record\n");
        dlclose(module->handle);
        close(module->fd);
        return IOP_ERROR;
    }
    buildArguments(module.get(), record->name, args);
    std::string name = record->name;
    IopModuleStart start = record->start;
    int argc = int(module->argStrings.size());
    char **argv = module->argv.data();
    {
        std::lock_guard lock(modules.mutex);
        modules.objects.push_back(std::move(module));
    }
    // The start routine ends by returning or, if it exits its thread, counts
    // as not resident. The result lives on the heap: a reset may end the load
    // and its thread after this routine has gone.
    auto result = std::make_shared<int>(IOP_MODULE_NO_RESIDENT);
    bool started = coreRunOnIopThread([start, argc, argv, result] { *result = start(argc, argv); },
                                      IOP_LOADER_PRIORITY);
    if (!started)
        return IOP_ERROR;
    if (moduleResult)
        *moduleResult = *result;
    return recordLoad(name, args, *result == IOP_MODULE_RESIDENT);
}

} // namespace

void coreLogEeService(const std::string &entry)
{
    std::lock_guard lock(modules.mutex);
    modules.eeLog.push_back(entry);
}

s32 coreLoadRomModule(const char *path, s32 argLength, const char *args)
{
    coreLogEeService(std::string("eeLoadRomModule ") + (path ? path : ""));
    if (!path || argLength < 0 || (argLength > 0 && !args))
        return IOP_ERROR;
    if (std::strncmp(path, ROM_DEVICE, sizeof ROM_DEVICE - 1) != 0)
        return IOP_ERROR; // the ROM holds every module this console knows
    std::string name = path + sizeof ROM_DEVICE - 1;
    const KnownModule *known = knownModule(name, ModuleSource::Rom);
    if (!known)
        return IOP_ERROR;
    std::string argBytes(args ? args : "", size_t(argLength));
    // A module already resident loads again without a second installation.
    if (known->module == IopModule::Mcman && !isLoaded(name)) {
        if (!coreRunOnIopThread(cardDriverInstall, IOP_LOADER_PRIORITY))
            return IOP_ERROR;
    }
    return recordLoad(name, argBytes, true);
}

s32 coreLoadModuleBuffer(const void *image, u32 size, s32 argLength, const char *args,
                         s32 *moduleResult)
{
    const u8 *bytes = static_cast<const u8 *>(image);
    bool standin = bytes && size > sizeof IOP_STANDIN_MAGIC &&
                   std::memcmp(bytes, IOP_STANDIN_MAGIC, sizeof IOP_STANDIN_MAGIC) == 0;
    bool elf = bytes && size > sizeof ELF_MAGIC && std::memcmp(bytes, ELF_MAGIC, sizeof ELF_MAGIC) == 0;
    if (standin) {
        const char *name = reinterpret_cast<const char *>(bytes) + sizeof IOP_STANDIN_MAGIC;
        coreLogEeService("eeLoadModuleBuffer " +
                         std::string(name, strnlen(name, size - sizeof IOP_STANDIN_MAGIC)));
    } else {
        coreLogEeService(elf ? "eeLoadModuleBuffer module" : "eeLoadModuleBuffer ?");
    }
    {
        std::lock_guard lock(modules.mutex);
        if (!modules.memoryPatch)
            return IOP_ERROR; // the loader takes modules from EE memory only once patched
    }
    if (argLength < 0 || (argLength > 0 && !args))
        return IOP_ERROR;
    std::string argBytes(args ? args : "", size_t(argLength));
    if (standin)
        return loadStandin(bytes, size, argBytes, moduleResult);
    if (elf)
        return loadElf(bytes, size, argBytes, moduleResult);
    return IOP_ERROR;
}

s32 coreApplyLoadFromMemoryPatch()
{
    coreLogEeService("eeApplyLoadFromMemoryPatch");
    std::lock_guard lock(modules.mutex);
    modules.memoryPatch = true;
    return 0;
}

s32 coreApplyAnyPathPatch()
{
    coreLogEeService("eeApplyAnyPathPatch");
    std::lock_guard lock(modules.mutex);
    modules.anyPathPatch = true;
    return 0;
}

void coreModulesUnload()
{
    std::vector<std::unique_ptr<LoadedModule>> objects;
    {
        std::lock_guard lock(modules.mutex);
        objects.swap(modules.objects);
        modules.loaded.clear();
        modules.memoryPatch = false;
        modules.anyPathPatch = false;
    }
    for (auto &object : objects) {
        dlclose(object->handle);
        close(object->fd);
    }
}

void coreModulesBoot(bool powerOn)
{
    std::lock_guard lock(modules.mutex);
    modules.nextModuleId = 1;
    if (powerOn) {
        modules.log.clear();
        modules.eeLog.clear();
        modules.resetCount = 0;
    } else {
        modules.resetCount++;
    }
}

// ---- machine.h ----------------------------------------------------------------

const char *iopModuleName(IopModule module)
{
    return KNOWN_MODULES[static_cast<int>(module)].name;
}

bool iopModuleLoaded(IopModule module) { return isLoaded(iopModuleName(module)); }

bool iopModuleLoaded(const std::string &name) { return isLoaded(name); }

std::vector<ModuleLoadRecord> iopModuleLoadLog()
{
    std::lock_guard lock(modules.mutex);
    return modules.log;
}

int iopResetCount()
{
    std::lock_guard lock(modules.mutex);
    return modules.resetCount;
}

std::vector<std::string> eeServiceLog()
{
    std::lock_guard lock(modules.mutex);
    return modules.eeLog;
}

} // namespace twk
