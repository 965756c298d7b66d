// Storage devices and the IOP file manager behind them; storage's part of the power cycle.
//
// Devices are host folders: "pfs0:" is the mounted partition of the hard disk
// (a subfolder of the hard-disk folder), "mass:" and "mass0:" the USB device's
// folder, "host:" the development host's folder. A device exists only while
// its modules are loaded (the file manager itself for every device, the USB
// mass-storage driver for "mass") and, for "pfs0:", while a partition is
// mounted. Paths are resolved beneath the device's folder: ".." components
// are refused, and no symbolic link is followed, in a folder on the way or at
// the file's name (openat2's RESOLVE_NO_SYMLINKS or, where openat2 is not
// offered, each folder opened without following links: the two refuse the
// same paths). A call is taken as not offered on ENOSYS (a kernel without it),
// EPERM (older container runtimes' filters answer that for calls they do not
// know) and EOPNOTSUPP, and renameat2's flags on EINVAL too (a file system
// without them). For "pfs0:" that folder is the hard disk's, with the partition
// as the path's first component, so a partition that is a link is refused.
//
// Only regular files open (a FIFO or a device would block or mean something
// else), and never a card file that is in a port, whatever name reaches it:
// the file is compared by identity before anything is truncated. An open that
// may write is refused for a file without any write permission bit (mode
// 0444), whoever runs the program. An open file is locked (lockHostFile, as a
// card file in a port is): alone for an open that may write, shared for a
// read-only one; a conflicting holder gets the open refused before anything
// is truncated: as in use by another program, or as busy when the holder is
// a file this program has open. An exclusive open creates a new file, never
// through a link and never over anything at its name; a file it made and may
// not keep (whatever the reason, a descriptor short included) is removed.
//
// Storage renames and removes only files this program holds open for writing
// (those it created, and an earlier file a caller holds in order to replace
// it). A rename's new path must be free (the rename never replaces what
// appears there meanwhile: RENAME_NOREPLACE) or hold a file this program
// holds open for writing, which the rename then exchanges with the old
// path's (RENAME_EXCHANGE), so that the caller can put it back or remove it.
// The renamed file's data reach the disk (fsync) before the rename, the
// folder's entries after it. Where renameat2's flags are not offered, the
// same is done by a hard link to the new name and the old name's removal
// (the link takes only a free name), and an exchange by three such moves
// through a name of the storage's own, each moved file put back when a later
// move fails and a line saying where a file stays when it cannot be; only on
// a file system without hard links either is the new name checked just
// before a plain rename, the one moment then open to another program.
//
// Every refused open, rename or remove and every failed transfer is logged
// on the IOP console, as a line of the console's own, with the file, the
// device's folder and the reason; only a read-only open of a file that is not there, an exclusive open of a
// name that is taken, and a rename onto a file this program does not hold,
// are answered without a word (callers look for files that may be absent,
// try names until one is free, and hold a file that took their name before
// they rename again, or say why not). A file that cannot be
// made because its folder is missing is logged once for that folder, until a
// file in it opens again: a caller that tries a new name every frame (the
// screenshot's numbered files in a missing "snap") does not fill the log.
//
// The storage mutex guards the descriptors, the mount, the device settings and
// the missing folders already logged.
// It is never held while the IOP core is asked anything (module states are
// read before it is taken), and no IOP wait happens under it.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/card_protocol.h"
#include "platform/console/cards_internal.h"
#include "platform/console/host_io.h"
#include "platform/console/faults.h"
#include "platform/console/machine.h"
#include "platform/console/storage.h"
#include "platform/console/storage_internal.h"
#include "platform/ee/ee_hdd.h"
#include "platform/iop/iop_file.h"

namespace twk {
namespace {

constexpr int MAX_OPEN_FILES = 32;
constexpr std::uint64_t UNLIMITED = UINT64_MAX;
constexpr int STORAGE_DEVICE_COUNT = 3;
constexpr char HDD_PARTITION_PREFIX[] = EE_HDD_DEVICE;
// Files the file manager creates: readable and writable by all, less the umask.
constexpr mode_t NEW_FILE_MODE = 0666;
constexpr s32 IOP_ACCESS_MASK = IOP_O_RDWR;
// Times an open that may write is tried when its file is renamed or removed
// by another holder between the open and the lock.
constexpr int OPEN_ATTEMPTS = 3;
constexpr char IN_USE[] = "in use by another program";
// Errors pass from the host as negative errno values; the file manager's
// header names those its callers tell apart.
static_assert(IOP_ERR_NO_FILE == -ENOENT && IOP_ERR_IO == -EIO && IOP_ERR_ACCESS == -EACCES &&
              IOP_ERR_BUSY == -EBUSY && IOP_ERR_EXISTS == -EEXIST && IOP_ERR_OUTSIDE == -EXDEV &&
              IOP_ERR_NO_DEVICE == -ENODEV && IOP_ERR_NOT_FOLDER == -ENOTDIR &&
              IOP_ERR_FOLDER == -EISDIR && IOP_ERR_NOT_FILE == -EINVAL &&
              IOP_ERR_IN_USE == -ETXTBSY && IOP_ERR_NO_SPACE == -ENOSPC &&
              IOP_ERR_TOO_MANY_FILES == -EMFILE && IOP_ERR_TOO_LARGE == -EFBIG &&
              IOP_ERR_NAME_TOO_LONG == -ENAMETOOLONG && IOP_ERR_LINK == -ELOOP &&
              IOP_ERR_NOT_HELD == -EPERM && IOP_ERR_READ_ONLY_DEVICE == -EROFS &&
              IOP_ERR_STRANDED == -ENOTRECOVERABLE);
constexpr char LEADS_OUT[] = "leads out of the device's folder";
constexpr char THROUGH_A_LINK[] = "a symbolic link (links are not followed)";
// Bits of a file's mode that let anyone write it.
constexpr mode_t ANY_WRITE_BITS = S_IWUSR | S_IWGRP | S_IWOTH;
// The name a rename's exchange parks a file under on a file system without
// RENAME_EXCHANGE, with a number tried upward until one is free.
constexpr char EXCHANGE_NAME[] = ".tarnwick-exchange-";
constexpr int EXCHANGE_NAME_TRIES = 1000;

// Test control: what openat2, and renameat2 with flags, answer in place of the
// host (an errno; 0: the call is made).
std::atomic<int> openat2Answer{0};
std::atomic<int> renameat2Answer{0};

// Whether a call's answer says that the call is not offered here: a kernel
// without it (ENOSYS) or a sandbox's filter that does not know it (EPERM, the
// answer of older container runtimes' default filters, or EOPNOTSUPP). Its
// fallback is taken then; where the answer was the call's own refusal, the
// fallback meets the same refusal.
bool notOffered(int error) { return error == ENOSYS || error == EPERM || error == EOPNOTSUPP; }

// The same for renameat2's flags, which a file system without them answers
// with EINVAL.
bool renameFlagsNotOffered(int error) { return notOffered(error) || error == EINVAL; }

struct DeviceName {
    const char *prefix;
    StorageDevice device;
};
constexpr DeviceName DEVICE_NAMES[] = {
    {PFS_MOUNT_POINT, StorageDevice::Hdd},
    {USB_DEVICE_0, StorageDevice::Usb},
    {USB_DEVICE, StorageDevice::Usb},
    {"host:", StorageDevice::Host},
};

// Read-only files are read ahead in chunks of this many bytes, so that a
// reader that takes one small record per call does not cost a host read each.
constexpr std::size_t READ_AHEAD_BYTES = 65536;

struct OpenFile {
    bool used = false;
    int hostFd = -1;
    std::string name; // the path as the file manager was given it, for messages
    StorageDevice device = StorageDevice::Host;
    bool gone = false; // the device went away under it
    bool made = false; // created by this open (an exclusive one)
    bool readAhead = false;
    std::vector<std::uint8_t> ahead; // bytes read from the host, not yet taken
    std::size_t aheadPos = 0;
};

// Reads at most size bytes from the host file, retrying interrupted reads.
ssize_t hostRead(int fd, void *buffer, std::size_t size)
{
    ssize_t got;
    do
        got = ::read(fd, buffer, size);
    while (got < 0 && errno == EINTR);
    return got;
}

// Fills buffer from the read-ahead chunk, refilling it as needed; stops short
// only at the end of the file or on an error after some bytes were taken.
ssize_t readAhead(OpenFile &file, std::uint8_t *buffer, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        if (file.aheadPos == file.ahead.size()) {
            file.ahead.resize(READ_AHEAD_BYTES);
            ssize_t got = hostRead(file.hostFd, file.ahead.data(), file.ahead.size());
            file.ahead.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
            file.aheadPos = 0;
            if (got < 0 && done == 0)
                return -1;
            if (got <= 0)
                break;
        }
        std::size_t take = std::min(size - done, file.ahead.size() - file.aheadPos);
        std::memcpy(buffer + done, file.ahead.data() + file.aheadPos, take);
        file.aheadPos += take;
        done += take;
    }
    return static_cast<ssize_t>(done);
}

struct Storage {
    std::mutex mutex;
    std::string hddFolder;
    std::string usbFolder;
    std::string hostFolder;
    bool usbPlugged = false;
    std::string mountedPartition; // a subfolder of hddFolder, or empty
    std::uint64_t capacity[STORAGE_DEVICE_COUNT] = {UNLIMITED, UNLIMITED, UNLIMITED};
    OpenFile files[MAX_OPEN_FILES];
    // Folders ("host:snap") in which a file could not be made for want of the
    // folder, logged once; forgotten when a file in one opens.
    std::set<std::string> missingFoldersLogged;
};

Storage &storage()
{
    static Storage state;
    return state;
}

int deviceIndex(StorageDevice device) { return static_cast<int>(device); }

// Module states, read before the storage mutex is taken.
struct ModuleStates {
    bool iomanx = false;
    bool usbMass = false;
};

void closeAllLocked(Storage &state)
{
    for (OpenFile &file : state.files) {
        if (file.used)
            ::close(file.hostFd);
        file = OpenFile{};
    }
}

void markGoneLocked(Storage &state, StorageDevice device)
{
    for (OpenFile &file : state.files)
        if (file.used && file.device == device)
            file.gone = true;
}

// The folder behind a device as things stand, or empty when it is absent.
// Paths on the hard disk are resolved from the hard disk's folder through the
// mounted partition (see relativePathLocked).
std::string deviceFolderLocked(const Storage &state, StorageDevice device,
                               const ModuleStates &modules)
{
    switch (device) {
    case StorageDevice::Hdd:
        if (state.hddFolder.empty() || state.mountedPartition.empty())
            return {};
        return state.hddFolder;
    case StorageDevice::Usb:
        return modules.usbMass && state.usbPlugged ? state.usbFolder : std::string{};
    case StorageDevice::Host:
        return state.hostFolder;
    }
    return {};
}

// The folder of a device, for messages about a file already open on it.
std::string deviceFolderOf(const Storage &state, StorageDevice device)
{
    switch (device) {
    case StorageDevice::Hdd:
        return state.hddFolder;
    case StorageDevice::Usb:
        return state.usbFolder;
    case StorageDevice::Host:
        return state.hostFolder;
    }
    return {};
}

OpenFile *fileLocked(Storage &state, s32 fd)
{
    if (fd < 1 || fd > MAX_OPEN_FILES || !state.files[fd - 1].used)
        return nullptr;
    return &state.files[fd - 1];
}

// The open file behind fd whose device is still there: 0, or the error to
// answer (unknown descriptor, device gone).
s32 usableFileLocked(Storage &state, s32 fd, OpenFile **file)
{
    *file = fileLocked(state, fd);
    if (!*file)
        return -EBADF;
    return (*file)->gone ? -ENODEV : 0;
}

// True when the relative path has a ".." component.
bool climbsUp(const char *relative)
{
    const char *component = relative;
    for (;;) {
        const char *end = std::strchr(component, '/');
        std::size_t length =
            end ? static_cast<std::size_t>(end - component) : std::strlen(component);
        if (length == 2 && component[0] == '.' && component[1] == '.')
            return true;
        if (!end)
            return false;
        component = end + 1;
    }
}

// Whether the entry name in the folder is a symbolic link.
bool isLink(int dirFd, const char *name)
{
    struct stat info {};
    return ::fstatat(dirFd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// Opens a path beneath a folder without any symbolic link, for kernels
// without openat2: each folder on the way is opened without following links,
// and a link anywhere fails with ELOOP as openat2's RESOLVE_NO_SYMLINKS does
// (an exclusive create meets it as an existing name: EEXIST).
int openWithoutLinks(int rootFd, const char *relative, int flags, mode_t mode)
{
    int dirFd = ::dup(rootFd);
    if (dirFd < 0)
        return -1;
    std::string rest = relative;
    for (;;) {
        std::string::size_type slash = rest.find('/');
        if (slash == std::string::npos)
            break;
        std::string component = rest.substr(0, slash);
        rest.erase(0, slash + 1);
        if (component.empty())
            continue;
        int next =
            ::openat(dirFd, component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int saved = errno;
        if (next < 0 && saved == ENOTDIR && isLink(dirFd, component.c_str()))
            saved = ELOOP;
        ::close(dirFd);
        if (next < 0) {
            errno = saved;
            return -1;
        }
        dirFd = next;
    }
    const char *last = rest.empty() ? "." : rest.c_str();
    int fd = ::openat(dirFd, last, flags | O_NOFOLLOW, mode);
    int saved = errno;
    if (fd < 0 && saved == ENOTDIR && isLink(dirFd, last))
        saved = ELOOP;
    struct stat info {};
    if (fd >= 0 && (flags & O_PATH) && ::fstat(fd, &info) == 0 && S_ISLNK(info.st_mode)) {
        ::close(fd); // O_PATH with O_NOFOLLOW opens the link itself
        fd = -1;
        saved = ELOOP;
    }
    ::close(dirFd);
    errno = saved;
    return fd;
}

// Opens a path beneath an open folder (its ".." components refused before):
// openat2's path rules where the kernel offers them, else openWithoutLinks.
// Returns a host descriptor or a negative errno.
int openBeneathAt(int rootFd, const char *relative, int flags)
{
    mode_t mode = (flags & O_CREAT) ? NEW_FILE_MODE : 0;
    open_how how{};
    // A path-only descriptor takes no other flags (openat2 is strict).
    how.flags = static_cast<decltype(how.flags)>(flags | O_CLOEXEC | ((flags & O_PATH) ? 0 : O_NOCTTY));
    how.mode = mode;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    int fd = -1;
    if (int answer = openat2Answer.load())
        errno = answer;
    else
        fd = static_cast<int>(::syscall(SYS_openat2, rootFd, relative, &how, sizeof how));
    if (fd < 0 && notOffered(errno))
        fd = openWithoutLinks(rootFd, relative, static_cast<int>(how.flags), mode);
    return fd >= 0 ? fd : -errno;
}

// Why a device's folder could not be opened: it is not there (no such
// device), or the host's own reason (no descriptor free...).
int deviceFolderError(int error) { return error == ENOENT || error == ENOTDIR ? ENODEV : error; }

// Opens a path beneath a folder. Returns a host descriptor or a negative errno.
int openBeneath(const std::string &folder, const char *relative, int flags)
{
    while (*relative == '/')
        ++relative;
    if (*relative == '\0')
        return -EISDIR;
    if (climbsUp(relative))
        return -EXDEV;
    int rootFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0)
        return -deviceFolderError(errno);
    int fd = openBeneathAt(rootFd, relative, flags);
    ::close(rootFd);
    return fd;
}

// Why a path could not be opened, in words, from openBeneath's error.
std::string pathReason(int error)
{
    if (error == EXDEV)
        return LEADS_OUT;
    if (error == ELOOP)
        return THROUGH_A_LINK;
    return std::strerror(error);
}

bool hostFlagsOf(s32 flags, int *hostFlags)
{
    switch (flags & IOP_ACCESS_MASK) {
    case IOP_O_RDONLY:
        *hostFlags = O_RDONLY;
        break;
    case IOP_O_WRONLY:
        *hostFlags = O_WRONLY;
        break;
    case IOP_O_RDWR:
        *hostFlags = O_RDWR;
        break;
    default:
        return false;
    }
    if (flags & IOP_O_CREAT)
        *hostFlags |= O_CREAT;
    if (flags & IOP_O_TRUNC)
        *hostFlags |= O_TRUNC;
    if (flags & IOP_O_EXCL) {
        if (!(flags & IOP_O_CREAT))
            return false;
        *hostFlags |= O_EXCL;
    }
    return true;
}

// The path beneath the device's folder: on the hard disk, the mounted
// partition's folder comes first.
std::string relativePathLocked(const Storage &state, StorageDevice device, const char *path)
{
    while (*path == '/')
        ++path;
    if (device != StorageDevice::Hdd)
        return path;
    return *path == '\0' ? std::string{} : state.mountedPartition + "/" + path;
}

// Logs why the file manager refused or failed a file, on the IOP console.
void logFileFailure(const std::string &name, const std::string &folder, const std::string &reason)
{
    consoleLineIop(name + " (" + (folder.empty() ? "no folder" : folder) + "): " + reason);
}

// The folder of a device path as the file manager names it: "host:snap" for
// "host:snap/screenshot0000.tga", the device ("host:") for a file at its top.
std::string folderPathOf(const std::string &path)
{
    std::string::size_type slash = path.rfind('/');
    if (slash != std::string::npos)
        return path.substr(0, slash);
    return path.substr(0, path.find(':') + 1);
}

// A file that could not be made because its folder is missing: logged for
// the first file in that folder only.
void logMissingFolderLocked(Storage &state, const std::string &path, const std::string &folder,
                            const std::string &reason)
{
    std::string missing = folderPathOf(path);
    if (!state.missingFoldersLogged.insert(missing).second)
        return;
    logFileFailure(path, folder,
                   reason + " (further files in " + missing + " are not logged until one opens)");
}

std::string errnoText(int error) { return std::strerror(error); }

bool isFolder(const std::string &path)
{
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A partition name is one plain folder name.
bool validPartitionName(const char *name)
{
    return *name != '\0' && std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0;
}

// The IOP ended: its descriptors are closed and its mount dropped.
void iopEnded()
{
    Storage &state = storage();
    {
        std::lock_guard lock(state.mutex);
        closeAllLocked(state);
        state.mountedPartition.clear();
    }
    cardsIopReset();
}

} // namespace

// ---- the console's power cycle ------------------------------------------------

void storageBoot(const ConsoleOptions &options)
{
    Storage &state = storage();
    {
        std::lock_guard lock(state.mutex);
        closeAllLocked(state);
        state.missingFoldersLogged.clear();
        state.hddFolder = options.hddFolder;
        state.usbFolder = options.usbFolder;
        state.hostFolder = options.hostFolder;
        state.usbPlugged = !options.usbFolder.empty();
        state.mountedPartition.clear();
    }
    cardsBoot();
    onIopReset(iopEnded);
}

void storageShutdown()
{
    Storage &state = storage();
    {
        std::lock_guard lock(state.mutex);
        closeAllLocked(state);
        state.mountedPartition.clear();
        state.usbPlugged = false;
        std::fill(std::begin(state.capacity), std::end(state.capacity), UNLIMITED);
    }
    cardsShutdown();
}

// ---- test controls --------------------------------------------------------------

void setStorageCapacity(StorageDevice device, std::uint64_t bytes)
{
    Storage &state = storage();
    std::lock_guard lock(state.mutex);
    state.capacity[deviceIndex(device)] = bytes;
}

void setUsbPlugged(bool plugged)
{
    Storage &state = storage();
    std::lock_guard lock(state.mutex);
    state.usbPlugged = plugged && !state.usbFolder.empty();
    if (!state.usbPlugged)
        markGoneLocked(state, StorageDevice::Usb);
}

void answerNewerCalls(int openat2Error, int renameat2Error)
{
    openat2Answer.store(openat2Error);
    renameat2Answer.store(renameat2Error);
}

void forceStorageFallbacks(bool forced) { answerNewerCalls(forced ? ENOSYS : 0, forced ? EINVAL : 0); }

std::string pfsMountedPartition()
{
    Storage &state = storage();
    std::lock_guard lock(state.mutex);
    return state.mountedPartition.empty() ? std::string{}
                                          : HDD_PARTITION_PREFIX + state.mountedPartition;
}

// ---- the file manager -------------------------------------------------------------

namespace {

// The device a path names by its prefix; null when none does.
const DeviceName *deviceOf(const char *path)
{
    const DeviceName *device = nullptr;
    for (const DeviceName &name : DEVICE_NAMES)
        if (std::strncmp(path, name.prefix, std::strlen(name.prefix)) == 0)
            device = &name;
    return device;
}

// The module states a device's paths depend on, read before the storage
// mutex is taken.
ModuleStates modulesFor(const DeviceName &device, ModuleStates modules)
{
    if (device.device == StorageDevice::Usb)
        modules.usbMass = iopModuleLoaded(IopModule::UsbMass);
    return modules;
}

// Where a path lies: its device's folder and the path beneath it.
struct DevicePlace {
    std::string folder;
    std::string relative;
};

// The place of a path on its device as things stand: 0, or -ENODEV (logged)
// when the device is absent.
s32 placeOfLocked(const Storage &state, const char *path, const DeviceName &device,
                  const ModuleStates &modules, DevicePlace *place)
{
    place->folder = deviceFolderLocked(state, device.device, modules);
    if (place->folder.empty()) {
        logFileFailure(path, place->folder, "no such device");
        return -ENODEV;
    }
    place->relative = relativePathLocked(state, device.device, path + std::strlen(device.prefix));
    return 0;
}

// The identity of a host file: its device and inode.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId &other) const
    {
        return device == other.device && inode == other.inode;
    }
};

bool idOf(int fd, FileId *id)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return false;
    *id = FileId{info.st_dev, info.st_ino};
    return true;
}

// The file this program has open as the given file, by identity; writing:
// only one open for writing. Null when there is none.
const OpenFile *ownFileLocked(const Storage &state, const FileId &id, bool writing)
{
    for (const OpenFile &file : state.files) {
        FileId held;
        if (file.used && (!writing || !file.readAhead) && idOf(file.hostFd, &held) && held == id)
            return &file;
    }
    return nullptr;
}

// A file's folder, held open, and the file's name in it; fd -1: none held.
struct HeldFolder {
    int fd = -1;
    std::string name;
    ~HeldFolder()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Whether the path still names the open file: 1; 0 when a holder that renamed
// or removed it between our open and our lock has left us a file by no name;
// a negative errno when the name could not be looked at (no descriptor
// free...). A file an exclusive open made is looked for in its folder, held
// since before the file was made, which takes no descriptor.
int stillNamed(const DevicePlace &place, const HeldFolder &folder, int fd)
{
    FileId byName, held;
    if (!idOf(fd, &held))
        return -errno;
    if (folder.fd >= 0) {
        struct stat info {};
        if (::fstatat(folder.fd, folder.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? 0 : -errno;
        return FileId{info.st_dev, info.st_ino} == held ? 1 : 0;
    }
    int named = openBeneath(place.folder, place.relative.c_str(), O_PATH);
    if (named == -ENOENT || named == -ENOTDIR || named == -ELOOP || named == -ENODEV)
        return 0; // the name leads to nothing, or nowhere a path may lead
    if (named < 0)
        return named;
    bool same = idOf(named, &byName) && byName == held;
    ::close(named);
    return same ? 1 : 0;
}

// The folder that holds the last component of a place's path, opened beneath
// the device's folder as open resolves it (no "..", no link) and readable so
// that it can be synced, and that component. A descriptor, or the error to
// answer with *reason set.
int openParent(const DevicePlace &place, std::string *name, std::string *reason)
{
    const std::string &relative = place.relative;
    std::string::size_type slash = relative.rfind('/');
    std::string parent = slash == std::string::npos ? std::string{} : relative.substr(0, slash);
    *name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    if (climbsUp(relative.c_str())) {
        *reason = LEADS_OUT;
        return -EXDEV;
    }
    if (name->empty() || *name == ".") {
        *reason = "a folder, not a file";
        return -EISDIR;
    }
    int fd;
    if (parent.empty()) {
        fd = ::open(place.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            fd = -deviceFolderError(errno);
    } else {
        fd = openBeneath(place.folder, parent.c_str(), O_RDONLY | O_DIRECTORY);
    }
    if (fd < 0)
        *reason = pathReason(-fd);
    return fd;
}

// Opens a file for the file manager: a regular file that is no card in a
// port, locked for this open and, for an open that may write, still under its
// name once locked (else tried afresh) and not read-only by its mode bits.
// Truncation comes last, so a refused file is never cut. A host descriptor,
// or the error to answer with *reason set.
int openChecked(const Storage &state, const DevicePlace &place, int hostFlags,
                std::string *reason)
{
    bool writes = (hostFlags & O_ACCMODE) != O_RDONLY;
    bool creates = (hostFlags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL);
    // An exclusive open holds the new file's folder from before the file is
    // made, so that a file it made and may not keep is found and removed
    // whatever is short by then (descriptors among them).
    HeldFolder folder;
    if (creates) {
        folder.fd = openParent(place, &folder.name, reason);
        if (folder.fd < 0)
            return folder.fd;
    }
    for (int attempt = 1;; ++attempt) {
        // Opened without truncation and without waiting (a FIFO waits for
        // its other end).
        int openFlags = (hostFlags & ~O_TRUNC) | O_NONBLOCK;
        int fd = creates ? openBeneathAt(folder.fd, folder.name.c_str(), openFlags)
                         : openBeneath(place.folder, place.relative.c_str(), openFlags);
        if (fd == -ENXIO) { // a FIFO or socket without its other end
            *reason = "not a regular file";
            return -EINVAL;
        }
        if (fd == -EEXIST && creates) {
            *reason = "already exists (an exclusive open makes a new file only)";
            return fd;
        }
        if (fd == -EACCES && creates) { // the folder refuses it: the file is not there
            *reason = "Permission denied: no new file may be made in its folder";
            return fd;
        }
        if (fd < 0) {
            *reason = pathReason(-fd);
            return fd;
        }
        auto hostFailure = [&] {
            int error = errno;
            *reason = errnoText(error);
            return -error;
        };
        // Alone for an open that may write, shared for a read-only one.
        int refusal = holdHostFile(fd, writes, ", never opened as a file", reason);
        FileId id;
        if (refusal == IOP_ERR_IN_USE && idOf(fd, &id)) {
            if (const OpenFile *own = ownFileLocked(state, id, false)) {
                *reason = "open in this program as " + own->name;
                refusal = -EBUSY;
            }
        }
        int named = refusal == 0 && writes ? stillNamed(place, folder, fd) : 1;
        if (named == 0) {
            if (attempt < OPEN_ATTEMPTS) {
                ::close(fd);
                continue;
            }
            *reason = IN_USE;
            refusal = IOP_ERR_IN_USE;
        } else if (named < 0) {
            *reason = errnoText(-named);
            refusal = named;
        }
        struct stat info {};
        if (refusal == 0 && writes && !creates && ::fstat(fd, &info) == 0 &&
            (info.st_mode & ANY_WRITE_BITS) == 0) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
            *reason = std::string("Permission denied: read-only (mode ") + mode +
                      "), never written or replaced";
            refusal = -EACCES;
        }
        if (refusal == 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
            refusal = hostFailure();
        if (refusal == 0 && (hostFlags & O_TRUNC) && ::ftruncate(fd, 0) != 0)
            refusal = hostFailure();
        if (refusal != 0) {
            // A file this open made and may not keep goes again.
            if (creates && stillNamed(place, folder, fd) == 1)
                ::unlinkat(folder.fd, folder.name.c_str(), 0);
            ::close(fd);
            return refusal;
        }
        return fd;
    }
}

s32 openOnDevice(const char *path, s32 flags, ModuleStates modules)
{
    const DeviceName *device = deviceOf(path);
    if (!device)
        return -ENODEV;
    modules = modulesFor(*device, modules);
    int hostFlags = 0;
    if (!hostFlagsOf(flags, &hostFlags))
        return -EINVAL;

    Storage &state = storage();
    std::lock_guard lock(state.mutex);
    DevicePlace place;
    if (s32 error = placeOfLocked(state, path, *device, modules, &place))
        return error;
    OpenFile *slot = std::find_if(std::begin(state.files), std::end(state.files),
                                  [](const OpenFile &file) { return !file.used; });
    if (slot == std::end(state.files)) {
        logFileFailure(path, place.folder, errnoText(EMFILE));
        return -EMFILE;
    }
    std::string reason;
    int fd = openChecked(state, place, hostFlags, &reason);
    // Callers look for files that may be absent, and try names until an
    // exclusive open finds a free one: those answers go without a word.
    bool expected = fd == -ENOENT || (fd == -EEXIST && (hostFlags & O_EXCL));
    if (fd == -ENOENT && (hostFlags & O_CREAT))
        logMissingFolderLocked(state, path, place.folder, reason);
    else if (fd < 0 && !expected)
        logFileFailure(path, place.folder, reason);
    if (fd < 0)
        return fd;
    if (!state.missingFoldersLogged.empty())
        state.missingFoldersLogged.erase(folderPathOf(path));
    *slot = OpenFile{};
    slot->used = true;
    slot->hostFd = fd;
    slot->name = path;
    slot->device = device->device;
    slot->readAhead = (hostFlags & O_ACCMODE) == O_RDONLY;
    slot->made = (hostFlags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL);
    return static_cast<s32>(slot - std::begin(state.files)) + 1;
}

// A folder entry checked for a rename or remove: the parent's descriptor, the
// entry's name and what is there (absent: nothing).
struct Entry {
    int dirFd = -1;
    std::string name;
    bool absent = false;
    FileId id;
    const OpenFile *own = nullptr; // the open file of this program that writes it
    ~Entry()
    {
        if (dirFd >= 0)
            ::close(dirFd);
    }
};

// Whether a rename or remove may act on a folder entry: a regular file this
// program holds open for writing. A replaced entry (a rename's new path) may
// also be absent. Anything else is refused: a card file in a port, a link, a
// folder, a file this program does not write. 0, or the error to answer with
// *reason set.
int entryRefusal(const Storage &state, Entry *entry, bool replaced, std::string *reason)
{
    struct stat info {};
    if (::fstatat(entry->dirFd, entry->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        int error = errno;
        if (error == ENOENT && replaced) {
            entry->absent = true;
            return 0;
        }
        *reason = errnoText(error);
        return -error;
    }
    const char *what = replaced ? ", never replaced" : ", never renamed or removed";
    if (S_ISDIR(info.st_mode)) {
        *reason = std::string("a folder, not a file") + what;
        return replaced ? -EEXIST : -EISDIR;
    }
    if (S_ISLNK(info.st_mode)) {
        *reason = std::string("a symbolic link") + what;
        return replaced ? -EEXIST : -ELOOP;
    }
    if (!S_ISREG(info.st_mode)) {
        *reason = std::string("not a regular file") + what;
        return replaced ? -EEXIST : -EINVAL;
    }
    int port = cardPortOfFile(info.st_dev, info.st_ino);
    if (port >= 0) {
        *reason = "the card file in port " + std::to_string(port) + what;
        return -EBUSY;
    }
    entry->id = FileId{info.st_dev, info.st_ino};
    entry->own = ownFileLocked(state, entry->id, true);
    if (!entry->own) {
        // At a rename's new name, the caller may hold it and rename again:
        // answered without a word, as a taken name is to an exclusive open.
        *reason = replaced ? std::string{}
                           : std::string("a file this program does not hold open for writing") + what;
        return replaced ? -EEXIST : -EPERM;
    }
    return 0;
}

s32 checkedEntry(const Storage &state, const char *path, const DevicePlace &place, bool replaced,
                 Entry *entry)
{
    std::string reason;
    int fd = openParent(place, &entry->name, &reason);
    if (fd >= 0)
        entry->dirFd = fd;
    int refusal = fd < 0 ? fd : entryRefusal(state, entry, replaced, &reason);
    if (refusal != 0 && !reason.empty())
        logFileFailure(path, place.folder, reason);
    return refusal;
}

int renameFlagged(int fromDir, const std::string &fromName, int toDir, const std::string &toName,
                  unsigned flags)
{
    if (int answer = renameat2Answer.load()) {
        errno = answer;
        return -1;
    }
    return static_cast<int>(
        ::syscall(SYS_renameat2, fromDir, fromName.c_str(), toDir, toName.c_str(), flags));
}

// Moves a file to a free name, never over anything that is there or appears
// there meanwhile: 0 or an errno (EEXIST: the name is taken). Without
// RENAME_NOREPLACE, a hard link takes the new name only while it is free and
// the old name goes after it; only on a file system without hard links either
// (FAT) is the name checked just before a plain rename, the one moment then
// open to another program.
int moveNoReplace(int fromDir, const std::string &fromName, int toDir, const std::string &toName)
{
    if (renameFlagged(fromDir, fromName, toDir, toName, RENAME_NOREPLACE) == 0)
        return 0;
    if (!renameFlagsNotOffered(errno))
        return errno;
    if (faultStrikes(FaultKind::FileMove))
        return EIO;
    if (::linkat(fromDir, fromName.c_str(), toDir, toName.c_str(), 0) == 0) {
        if (::unlinkat(fromDir, fromName.c_str(), 0) == 0)
            return 0;
        // The old name stays: the new one goes again (a device that fails
        // both leaves the file under the two).
        int error = errno;
        ::unlinkat(toDir, toName.c_str(), 0);
        return error;
    }
    if (errno != EPERM && errno != EOPNOTSUPP)
        return errno;
    struct stat info {};
    if (::fstatat(toDir, toName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    return ::renameat(fromDir, fromName.c_str(), toDir, toName.c_str()) == 0 ? 0 : errno;
}

// Renames to a free name without replacing what may have appeared there: 0
// or an errno.
int renameNoReplace(const Entry &from, const Entry &to)
{
    return moveNoReplace(from.dirFd, from.name, to.dirFd, to.name);
}

// Where an exchange that failed half-way left its two files when it could not
// put them back: the old path's file at the new path, the new path's file
// under a name of the storage's own, and why the put-back failed.
struct Stranded {
    bool oldFileMoved = false;
    std::string newFileAt; // empty: at its own path
    int error = 0;
};

// Exchanges two held files' names: 0 or an errno. Without RENAME_EXCHANGE,
// the file at `to` is moved to a free name of the storage's own, the file at
// `from` takes its name, and the parked one takes `from`'s, each move over
// nothing (moveNoReplace); a failure on the way puts back what it moved, and
// what could not be put back is told in *stranded.
int exchange(const Entry &from, const Entry &to, Stranded *stranded)
{
    if (renameFlagged(from.dirFd, from.name, to.dirFd, to.name, RENAME_EXCHANGE) == 0)
        return 0;
    if (!renameFlagsNotOffered(errno))
        return errno;
    std::string parked;
    int error = EEXIST;
    for (int number = 0; number < EXCHANGE_NAME_TRIES && error == EEXIST; ++number) {
        parked = EXCHANGE_NAME + std::to_string(number);
        error = moveNoReplace(to.dirFd, to.name, to.dirFd, parked);
    }
    if (error != 0)
        return error;
    error = moveNoReplace(from.dirFd, from.name, to.dirFd, to.name);
    if (error == 0) {
        error = moveNoReplace(to.dirFd, parked, from.dirFd, from.name);
        if (error == 0)
            return 0;
        // The parked file goes back only once its name is free again.
        if (int back = moveNoReplace(to.dirFd, to.name, from.dirFd, from.name)) {
            *stranded = Stranded{true, parked, back};
            return error;
        }
    }
    if (int back = moveNoReplace(to.dirFd, parked, to.dirFd, to.name))
        *stranded = Stranded{false, parked, back};
    return error;
}

// Says what a failed exchange left where, when it could not put everything
// back: the file at newPath stays under the storage's own name beside it.
void logStranded(const Stranded &stranded, const char *oldPath, const char *newPath,
                 const std::string &folder)
{
    std::string beside = folderPathOf(newPath);
    if (beside.back() != ':')
        beside += '/';
    beside += stranded.newFileAt;
    std::string reason = " (" + errnoText(stranded.error) + ")";
    if (stranded.oldFileMoved)
        logFileFailure(newPath, folder, std::string("the exchange stopped halfway: this name holds the "
                                                    "file that was ") + oldPath +
                                            ", and the file that was here stays as " + beside +
                                            reason);
    else
        logFileFailure(newPath, folder, "not put back after the failed exchange: the file that "
                                        "was here stays as " + beside + reason);
}

// Gives a file this program made the permission bits of the earlier file it
// replaces and, where this program may set them, its owner and group (one
// who is not root may give a file only a group of its own, and no owner): a
// private file stays private, and its owner's. 0 or an errno.
int takeAttributes(int madeFd, int earlierFd)
{
    struct stat earlier {};
    if (::fstat(earlierFd, &earlier) != 0)
        return errno;
    if (::fchown(madeFd, earlier.st_uid, earlier.st_gid) != 0 &&
        ::fchown(madeFd, static_cast<uid_t>(-1), earlier.st_gid) != 0) {
        // The owner stays this program's, and the group too.
    }
    return ::fchmod(madeFd, earlier.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO)) == 0 ? 0 : errno;
}

// Syncs a folder's entries after a rename or remove; logged when it fails.
void syncFolder(int dirFd, const char *path, const std::string &folder)
{
    if (::fsync(dirFd) != 0)
        logFileFailure(path, folder, "its folder could not be synced: " + errnoText(errno));
}

} // namespace

s32 storageOpen(const char *path, s32 flags, s32)
{
    if (!path)
        return -EINVAL;
    if (faultStrikes(FaultKind::FileOpen))
        return -EIO;
    ModuleStates modules;
    modules.iomanx = iopModuleLoaded(IopModule::Iomanx);
    if (!modules.iomanx)
        return -ENODEV;
    return openOnDevice(path, flags, modules);
}

s32 storageOpenHost(const char *path, s32 flags)
{
    constexpr char HOST_PREFIX[] = "host:";
    if (!path)
        return -EINVAL;
    if (std::strncmp(path, HOST_PREFIX, std::strlen(HOST_PREFIX)) != 0)
        return -ENODEV;
    return openOnDevice(path, flags, ModuleStates{});
}

s32 storageClose(s32 fd)
{
    Storage &state = storage();
    std::lock_guard lock(state.mutex);
    OpenFile *file = fileLocked(state, fd);
    if (!file)
        return -EBADF;
    ::close(file->hostFd);
    *file = OpenFile{};
    return 0;
}

s32 storageRead(s32 fd, void *buffer, s32 size)
{
    if (size < 0)
        return -EINVAL;
    if (!buffer && size > 0)
        return -EFAULT;
    if (faultStrikes(FaultKind::FileRead))
        return -EIO;
    Storage &state = storage();
    std::lock_guard lock(state.mutex);
    OpenFile *file;
    if (s32 error = usableFileLocked(state, fd, &file))
        return error;
    ssize_t got = file->readAhead
                      ? readAhead(*file, static_cast<std::uint8_t *>(buffer), static_cast<std::size_t>(size))
                      : hostRead(file->hostFd, buffer, static_cast<std::size_t>(size));
    if (got < 0) {
        int error = errno;
        logFileFailure(file->name, deviceFolderOf(state, file->device),
                       "read failed: " + errnoText(error));
        return -error;
    }
    return static_cast<s32>(got);
}

s32 storageWrite(s32 fd, const void *buffer, s32 size)
{
    if (size < 0)
        return -EINVAL;
    if (!buffer && size > 0)
        return -EFAULT;
    if (faultStrikes(FaultKind::FileWrite))
        return -EIO;
    Storage &state = storage();
    std::lock_guard lock(state.mutex);
    OpenFile *file;
    if (s32 error = usableFileLocked(state, fd, &file))
        return error;
    std::uint64_t &left = state.capacity[deviceIndex(file->device)];
    std::size_t fits =
        static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(size), left));
    if (size > 0 && fits == 0) {
        logFileFailure(file->name, deviceFolderOf(state, file->device),
                       "write failed: " + errnoText(ENOSPC));
        return -ENOSPC;
    }
    const auto *bytes = static_cast<const std::uint8_t *>(buffer);
    std::size_t done = 0;
    while (done < fits) {
        ssize_t written = ::write(file->hostFd, bytes + done, fits - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            int error = written < 0 ? errno : ENOSPC;
            logFileFailure(file->name, deviceFolderOf(state, file->device),
                           "write failed: " + errnoText(error));
            if (done == 0)
                return -error;
            break;
        }
        done += static_cast<std::size_t>(written);
    }
    if (left != UNLIMITED)
        left -= done;
    return static_cast<s32>(done);
}

s32 storageLseek(s32 fd, s32 offset, s32 whence)
{
    int hostWhence;
    switch (whence) {
    case IOP_SEEK_SET:
        hostWhence = SEEK_SET;
        break;
    case IOP_SEEK_CUR:
        hostWhence = SEEK_CUR;
        break;
    case IOP_SEEK_END:
        hostWhence = SEEK_END;
        break;
    default:
        return -EINVAL;
    }
    Storage &state = storage();
    std::lock_guard lock(state.mutex);
    OpenFile *file;
    if (s32 error = usableFileLocked(state, fd, &file))
        return error;
    off_t hostOffset = offset;
    if (hostWhence == SEEK_CUR) // the host is ahead of the reader by what is buffered
        hostOffset -= static_cast<off_t>(file->ahead.size() - file->aheadPos);
    file->ahead.clear();
    file->aheadPos = 0;
    off_t position = ::lseek(file->hostFd, hostOffset, hostWhence);
    if (position < 0)
        return -errno;
    if (position > INT32_MAX)
        return -EOVERFLOW;
    return static_cast<s32>(position);
}

s32 storageRename(const char *oldPath, const char *newPath)
{
    if (!oldPath || !newPath)
        return -EINVAL;
    if (!iopModuleLoaded(IopModule::Iomanx))
        return -ENODEV;
    const DeviceName *from = deviceOf(oldPath);
    const DeviceName *to = deviceOf(newPath);
    if (!from || !to)
        return -ENODEV;
    ModuleStates modules = modulesFor(*from, ModuleStates{});
    Storage &state = storage();
    std::lock_guard lock(state.mutex);
    DevicePlace source, target;
    if (s32 error = placeOfLocked(state, oldPath, *from, modules, &source))
        return error;
    if (from->device != to->device) {
        logFileFailure(oldPath, source.folder, std::string("not renamed to another device: ") + newPath);
        return -EXDEV;
    }
    if (s32 error = placeOfLocked(state, newPath, *to, modules, &target))
        return error;
    Entry oldEntry, newEntry;
    if (s32 error = checkedEntry(state, oldPath, source, false, &oldEntry))
        return error;
    if (s32 error = checkedEntry(state, newPath, target, true, &newEntry))
        return error;
    auto failed = [&](int error, const char *what) {
        logFileFailure(oldPath, source.folder,
                       std::string(what) + newPath + ": " + errnoText(error));
        return -error;
    };
    if (!newEntry.absent && oldEntry.own->made) {
        if (int error = takeAttributes(oldEntry.own->hostFd, newEntry.own->hostFd))
            return failed(error, "not given the mode of the file it replaces, so not renamed to ");
    }
    // The data first, so that the name never leads to a file the disk does
    // not hold yet.
    if (faultStrikes(FaultKind::FileSync))
        return failed(EIO, "not synced, so not renamed to ");
    if (::fsync(oldEntry.own->hostFd) != 0)
        return failed(errno, "not synced, so not renamed to ");
    if (faultStrikes(FaultKind::FileRename))
        return failed(EIO, "not renamed to ");
    Stranded stranded;
    int error = newEntry.absent ? renameNoReplace(oldEntry, newEntry)
                                : exchange(oldEntry, newEntry, &stranded);
    // A file that took the free name meanwhile stays; the caller may hold it
    // and rename again.
    if (error == EEXIST && newEntry.absent)
        return -EEXIST;
    if (error != 0) {
        s32 answer = failed(error, "not renamed to ");
        if (stranded.newFileAt.empty())
            return answer;
        logStranded(stranded, oldPath, newPath, target.folder);
        return -ENOTRECOVERABLE;
    }
    syncFolder(newEntry.dirFd, newPath, target.folder);
    return newEntry.absent ? 0 : IOP_RENAME_EXCHANGED;
}

s32 storageRemove(const char *path)
{
    if (!path)
        return -EINVAL;
    if (!iopModuleLoaded(IopModule::Iomanx))
        return -ENODEV;
    const DeviceName *device = deviceOf(path);
    if (!device)
        return -ENODEV;
    ModuleStates modules = modulesFor(*device, ModuleStates{});
    Storage &state = storage();
    std::lock_guard lock(state.mutex);
    DevicePlace place;
    if (s32 error = placeOfLocked(state, path, *device, modules, &place))
        return error;
    Entry entry;
    if (s32 error = checkedEntry(state, path, place, false, &entry))
        return error;
    int error = faultStrikes(FaultKind::FileRemove) ? EIO : 0;
    if (error == 0 && ::unlinkat(entry.dirFd, entry.name.c_str(), 0) != 0)
        error = errno;
    if (error != 0) {
        logFileFailure(path, place.folder, "not removed: " + errnoText(error));
        return -error;
    }
    syncFolder(entry.dirFd, path, place.folder);
    return 0;
}

s32 storageUmount(const char *mountPoint, bool fromFileXio)
{
    if (!iopModuleLoaded(fromFileXio ? IopModule::FileXio : IopModule::Iomanx))
        return -ENODEV;
    if (!mountPoint || std::strcmp(mountPoint, PFS_MOUNT_POINT) != 0)
        return -EINVAL;
    Storage &state = storage();
    std::lock_guard lock(state.mutex);
    if (state.mountedPartition.empty())
        return -ENOENT;
    state.mountedPartition.clear();
    markGoneLocked(state, StorageDevice::Hdd);
    return 0;
}

s32 storageMount(const char *mountPoint, const char *partition, s32)
{
    if (!iopModuleLoaded(IopModule::FileXio) || !iopModuleLoaded(IopModule::Pfs))
        return -ENODEV;
    if (!mountPoint || std::strcmp(mountPoint, PFS_MOUNT_POINT) != 0 || !partition ||
        std::strncmp(partition, HDD_PARTITION_PREFIX, std::strlen(HDD_PARTITION_PREFIX)) != 0)
        return -EINVAL;
    const char *name = partition + std::strlen(HDD_PARTITION_PREFIX);
    if (!validPartitionName(name))
        return -ENOENT;
    Storage &state = storage();
    std::lock_guard lock(state.mutex);
    if (state.hddFolder.empty())
        return -ENODEV;
    // A partition is a folder inside the hard disk's folder, not a link.
    int partitionFd = openBeneath(state.hddFolder, name, O_PATH | O_DIRECTORY);
    if (partitionFd < 0) {
        logFileFailure(partition, state.hddFolder,
                       "no such partition: " + errnoText(-partitionFd));
        return -ENOENT;
    }
    ::close(partitionFd);
    if (!state.mountedPartition.empty())
        return -EBUSY;
    state.mountedPartition = name;
    return 0;
}

s32 storageHddCheckFormatted()
{
    if (!iopModuleLoaded(IopModule::Hdd))
        return -ENODEV;
    Storage &state = storage();
    std::lock_guard lock(state.mutex);
    return isFolder(state.hddFolder) ? 0 : -ENODEV;
}

} // namespace twk
