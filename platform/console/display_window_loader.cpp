// Loading the window library when the first window opens, or when the settings ask whether one can.
#include <dlfcn.h>

#include <filesystem>
#include <mutex>

#include "platform/console/display_internal.h"

namespace twk {
namespace {

// The window library beside this one (the console's). By its name alone,
// dlopen would look in the search path of its caller, which under
// ThreadSanitizer (it intercepts dlopen) is the sanitizer's runtime, not ours.
std::string windowLibraryPath()
{
    Dl_info console{};
    if (dladdr(reinterpret_cast<void *>(&openDisplayWindow), &console) && console.dli_fname)
        return (std::filesystem::path(console.dli_fname).parent_path() / WINDOW_LIBRARY).string();
    return WINDOW_LIBRARY;
}

// The window library's two entries, looked up once: it is loaded once and
// never unloaded, as windows made by it may outlive a console.
struct WindowLibrary {
    WindowOpenRoutine open = nullptr;
    WindowProbeRoutine probe = nullptr;
    std::string loadError;
};

const WindowLibrary &windowLibrary()
{
    static std::once_flag loaded;
    static WindowLibrary library;
    std::call_once(loaded, [] {
        void *handle = dlopen(windowLibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle) {
            library.open = reinterpret_cast<WindowOpenRoutine>(dlsym(handle, WINDOW_OPEN_SYMBOL));
            library.probe =
                reinterpret_cast<WindowProbeRoutine>(dlsym(handle, WINDOW_PROBE_SYMBOL));
        }
        if (!library.open || !library.probe) {
            const char *why = dlerror();
            library.open = nullptr;
            library.probe = nullptr;
            library.loadError =
                std::string("no window can be opened: ") + (why ? why : WINDOW_LIBRARY);
        }
    });
    return library;
}

} // namespace

std::unique_ptr<DisplayWindow> openDisplayWindow(std::string *error)
{
    const WindowLibrary &library = windowLibrary();
    if (!library.open) {
        if (error)
            *error = library.loadError;
        return nullptr;
    }
    return std::unique_ptr<DisplayWindow>(library.open(error));
}

bool displayWindowPossible(std::string *error)
{
    const WindowLibrary &library = windowLibrary();
    if (!library.probe) {
        if (error)
            *error = library.loadError;
        return false;
    }
    return library.probe(error);
}

} // namespace twk
