// The console's settings: TARNWICK_* variables, their defaults, and booting a console from them.
//
// Every setting has a default that needs no set-up. The defaults live in a
// data folder, ${XDG_DATA_HOME:-$HOME/.local/share}/tarnwick: card0.ps2 (the
// card in port 0, made as a blank 8 MB PS2 card the first time), hdd/ with its
// partition hdd/__common/, usb/ and host/. Only what a default is used for is
// created. A variable that is set but empty means "none": no card in the
// port, no device behind the folder.
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "platform/console/card_file.h"
#include "platform/console/cards.h"
#include "platform/console/console.h"
#include "platform/console/display.h"
#include "platform/console/machine.h"
#include "platform/console/pad_script.h"
#include "platform/ee/ee_hdd.h"

namespace twk {
namespace {

constexpr char DATA_FOLDER_NAME[] = "tarnwick";
constexpr char DEFAULT_CARD_NAME[] = "card0.ps2";
constexpr std::uint64_t DEFAULT_CARD_DATA_BYTES = std::uint64_t{8} << 20; // an 8 MB card
constexpr std::uint32_t DEFAULT_CARD_PAGES =
    static_cast<std::uint32_t>(DEFAULT_CARD_DATA_BYTES / PS2_PAGE_SIZE);
constexpr char COMMON_PARTITION[] = EE_HDD_COMMON_PARTITION;
constexpr unsigned long long SPEED_MAX = 1000;

struct FolderSetting {
    const char *variable;
    const char *defaultName;    // subfolder of the data folder
    const char *defaultContent; // a subfolder made inside the default, or null
};
constexpr FolderSetting HDD_SETTING = {"TARNWICK_HDD", "hdd", COMMON_PARTITION};
constexpr FolderSetting USB_SETTING = {"TARNWICK_USB", "usb", nullptr};
constexpr FolderSetting HOST_SETTING = {"TARNWICK_HOST", "host", nullptr};
constexpr const char *PORT_SETTINGS[] = {"TARNWICK_PORT0", "TARNWICK_PORT1"};
constexpr int CARD_PORT_SETTINGS_COUNT = sizeof PORT_SETTINGS / sizeof PORT_SETTINGS[0];

std::optional<std::string> environment(const char *name)
{
    const char *value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

bool nonEmpty(const char *name)
{
    std::optional<std::string> value = environment(name);
    return value && !value->empty();
}

// Whether a window system is named: an X display or a Wayland one.
bool displayNamed() { return nonEmpty("DISPLAY") || nonEmpty("WAYLAND_DISPLAY"); }

bool fail(std::string *error, const std::string &text)
{
    if (error)
        *error = text;
    return false;
}

bool makeFolders(const std::string &path, std::string *error)
{
    std::error_code code;
    std::filesystem::create_directories(path, code);
    if (code)
        return fail(error, path + ": cannot create the folder: " + code.message());
    return true;
}

// The data folder of the defaults, created when missing.
bool dataFolder(std::string *folder, std::string *error)
{
    std::string base;
    if (nonEmpty("XDG_DATA_HOME"))
        base = *environment("XDG_DATA_HOME");
    else if (nonEmpty("HOME"))
        base = *environment("HOME") + "/.local/share";
    else
        return fail(
            error,
            "neither XDG_DATA_HOME nor HOME is set, so the default data folder has no place");
    *folder = base + "/" + DATA_FOLDER_NAME;
    return makeFolders(*folder, error);
}

bool folderSetting(const FolderSetting &setting, std::string *folder, std::string *error)
{
    std::optional<std::string> value = environment(setting.variable);
    if (value) {
        *folder = *value;
        if (value->empty())
            return true;
        std::error_code code;
        if (!std::filesystem::exists(*value, code))
            return fail(error, std::string(setting.variable) + ": " + *value + ": no such folder");
        if (!std::filesystem::is_directory(*value, code))
            return fail(error, std::string(setting.variable) + ": " + *value + ": not a folder");
        return true;
    }
    std::string data;
    if (!dataFolder(&data, error))
        return false;
    *folder = data + "/" + setting.defaultName;
    if (setting.defaultContent)
        return makeFolders(*folder + "/" + setting.defaultContent, error);
    return makeFolders(*folder, error);
}

// The card file of a port ("": none). *setting names where it came from.
bool cardSetting(int port, std::string *path, std::string *setting, std::string *error)
{
    const char *variable = PORT_SETTINGS[port];
    std::optional<std::string> value = environment(variable);
    *setting = variable;
    if (value) {
        *path = *value;
        return true;
    }
    path->clear();
    if (port != 0)
        return true;
    std::string data;
    if (!dataFolder(&data, error))
        return false;
    *path = data + "/" + DEFAULT_CARD_NAME;
    *setting = std::string("the default card (") + variable + " is not set)";
    std::error_code code;
    if (std::filesystem::exists(*path, code))
        return true;
    // A link to nothing is not followed to make a card wherever it points.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(*path, code)))
        return fail(error, *setting + ": " + *path +
                               ": a symbolic link to a missing file; no card is made through it");
    std::string createError;
    if (!createCardFile(*path, CardKind::PS2, DEFAULT_CARD_PAGES, &createError))
        return fail(error, *setting + ": " + createError);
    return true;
}

// Why no window opens on the display named, with the variables that name it
// (`no window can be opened: ... (DISPLAY=":5")`); empty when one can.
std::string namedDisplayUnanswered()
{
    std::string why;
    if (displayWindowPossible(&why))
        return "";
    std::string displays;
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (nonEmpty(name))
            displays += std::string(displays.empty() ? "" : ", ") + name + "=\"" +
                        *environment(name) + "\"";
    return why + " (" + displays + ")";
}

// A window, asked for by name or chosen because a display is named, is
// refused when none can be had: the program would run on with no screen and
// no keys to end it. Headless is chosen where no display is named.
bool displaySetting(bool *window, std::string *error)
{
    std::optional<std::string> value = environment("TARNWICK_DISPLAY");
    if (!value || value->empty()) {
        *window = displayNamed();
        if (!*window)
            return true;
        const std::string unanswered = namedDisplayUnanswered();
        if (!unanswered.empty())
            return fail(error, "TARNWICK_DISPLAY: not set, so a window on the display named, but " +
                                   unanswered);
        return true;
    }
    if (*value == "headless") {
        *window = false;
        return true;
    }
    if (*value == "window") {
        if (!displayNamed())
            return fail(error, "TARNWICK_DISPLAY: \"window\", but there is no display "
                               "(DISPLAY and WAYLAND_DISPLAY are not set)");
        const std::string unanswered = namedDisplayUnanswered();
        if (!unanswered.empty())
            return fail(error, "TARNWICK_DISPLAY: \"window\", but " + unanswered);
        *window = true;
        return true;
    }
    return fail(error,
                "TARNWICK_DISPLAY: \"" + *value + "\" is neither \"window\" nor \"headless\"");
}

// TARNWICK_SPEED: how many times faster than real time the console's clock runs.
bool speedSetting(double *speed, std::string *error)
{
    std::optional<std::string> value = environment("TARNWICK_SPEED");
    if (!value || value->empty())
        return true;
    unsigned long long number = 0;
    auto [end, code] = std::from_chars(value->data(), value->data() + value->size(), number);
    if (code != std::errc() || end != value->data() + value->size() || number < 1 ||
        number > SPEED_MAX)
        return fail(error, "TARNWICK_SPEED: \"" + *value + "\" is not a whole number from 1 to " +
                               std::to_string(SPEED_MAX));
    *speed = static_cast<double>(number);
    return true;
}

// TARNWICK_PAD: a pad script, read and checked before the console boots.
bool padSetting(std::optional<PadScript> *script, std::string *error)
{
    std::optional<std::string> value = environment("TARNWICK_PAD");
    if (!value || value->empty())
        return true;
    PadScript loaded;
    std::string why;
    if (!loadPadScript(*value, &loaded, &why))
        return fail(error, "TARNWICK_PAD: " + why);
    *script = std::move(loaded);
    return true;
}

} // namespace

bool bootConsoleFromEnvironment(std::string *error)
{
    ConsoleOptions options;
    options.echoConsole = true;
    std::string cards[CARD_PORT_SETTINGS_COUNT];
    std::string cardSettings[CARD_PORT_SETTINGS_COUNT];
    std::optional<PadScript> script;
    if (!displaySetting(&options.window, error) || !speedSetting(&options.clockSpeed, error) ||
        !padSetting(&script, error) ||
        !folderSetting(HDD_SETTING, &options.hddFolder, error) ||
        !folderSetting(USB_SETTING, &options.usbFolder, error) ||
        !folderSetting(HOST_SETTING, &options.hostFolder, error))
        return false;
    for (int port = 0; port < CARD_PORT_SETTINGS_COUNT; ++port)
        if (!cardSetting(port, &cards[port], &cardSettings[port], error))
            return false;

    if (!bootConsole(options, error))
        return false;
    for (int port = 0; port < CARD_PORT_SETTINGS_COUNT; ++port) {
        std::string insertError;
        if (!cards[port].empty() && !insertCard(port, cards[port], &insertError)) {
            powerOffConsole();
            return fail(error, cardSettings[port] + ": " + insertError);
        }
    }
    if (script)
        padScriptStart(*script);
    return true;
}

} // namespace twk
