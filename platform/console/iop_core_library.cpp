// The IOP's resident-library registry: entry tables by library name and version.
#include "platform/console/iop_core.h"

#include <cstring>
#include <memory>
#include <vector>

#include "platform/console/machine.h"

namespace twk {
namespace {

// Names are compared over at most this many characters.
constexpr size_t LIBRARY_NAME_SIZE = sizeof(IopLibraryDescriptor::name);
// Version matching uses these masks: the high byte (major) must be equal, and the registered low
// byte (minor) must be at least the requested one. For example, registered 0x0102 satisfies a
// request for 0x0101 but not one for 0x0103 or 0x0201.
constexpr u16 LIBRARY_MAJOR_MASK = 0xff00;
constexpr u16 LIBRARY_MINOR_MASK = 0x00ff;

struct Library {
    std::string name;
    u16 version;
    std::vector<IopRoutine> entries; // ends with the empty entry
};

std::mutex libraryMutex;
// The pointers that coreFindLibraryEntries returns point into these libraries' entry vectors. They
// stay valid until coreLibrariesRelease clears the list.
std::vector<std::unique_ptr<Library>> libraries;

} // namespace

void iopRegisterLibrary(const std::string &name, std::uint16_t version,
                        const std::vector<IopRoutine> &entries)
{
    auto library = std::make_unique<Library>();
    library->name = name.substr(0, LIBRARY_NAME_SIZE);
    library->version = version;
    library->entries = entries;
    // The null entry marks the end of the table, so callers can walk it without knowing its
    // length.
    library->entries.push_back(nullptr);
    std::lock_guard lock(libraryMutex);
    libraries.push_back(std::move(library));
}

void coreLibrariesRelease()
{
    std::lock_guard lock(libraryMutex);
    libraries.clear();
}

IopRoutine *coreFindLibraryEntries(const IopLibraryDescriptor *descriptor)
{
    if (!descriptor)
        return nullptr;
    // The name ends at the first NUL or after LIBRARY_NAME_SIZE characters, matching how
    // registration truncates names.
    std::string name(descriptor->name, strnlen(descriptor->name, LIBRARY_NAME_SIZE));
    u16 wanted = descriptor->version;
    std::lock_guard lock(libraryMutex);
    // The search returns the first match in registration order, so a later library with the same
    // name and a compatible version is never found.
    for (auto &library : libraries) {
        if (library->name != name)
            continue;
        if ((library->version & LIBRARY_MAJOR_MASK) != (wanted & LIBRARY_MAJOR_MASK))
            continue;
        if ((library->version & LIBRARY_MINOR_MASK) < (wanted & LIBRARY_MINOR_MASK))
            continue;
        return library->entries.data();
    }
    return nullptr;
}

} // namespace twk
