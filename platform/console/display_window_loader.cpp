// Loading the window library when the first window opens.
#include <dlfcn.h>

#include <mutex>

#include "platform/console/display_internal.h"

namespace twk {

std::unique_ptr<DisplayWindow> openDisplayWindow(std::string *error)
{
    // Loaded once and never unloaded: windows made by it may outlive a console.
    static std::once_flag loaded;
    static WindowOpenRoutine open = nullptr;
    static std::string loadError;
    std::call_once(loaded, [] {
        void *library = dlopen(WINDOW_LIBRARY, RTLD_NOW | RTLD_LOCAL);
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
