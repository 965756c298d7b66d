// Loading the window library when the first window opens.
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

} // namespace

std::unique_ptr<DisplayWindow> openDisplayWindow(std::string *error)
{
    // Loaded once and never unloaded: windows made by it may outlive a console.
    static std::once_flag loaded;
    static WindowOpenRoutine open = nullptr;
    static std::string loadError;
    std::call_once(loaded, [] {
        void *library = dlopen(windowLibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library)
            open = reinterpret_cast<WindowOpenRoutine>(dlsym(library, WINDOW_OPEN_SYMBOL));
        if (!open) {
            const char *why = dlerror();
            loadError = std::string("no window can be opened: ") + (why ? why : WINDOW_LIBRARY);
        }
    });
    if (!open) {
        if (error)
            *error = loadError;
        return nullptr;
    }
    return std::unique_ptr<DisplayWindow>(open(error));
}

} // namespace twk
