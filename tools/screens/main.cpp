// tarnwick_screens: renders every menu screen's frame into a PNG picture for a person to look at.
//
// Usage: tarnwick_screens [FOLDER [SCENE...]]
// Boots a headless console, sets up the screen as the GUI edition does, loads
// the skin and writes one picture per scene (scenes.cpp), named after it, into
// FOLDER (default: the build's screens/ folder): every scene, or the ones named.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/console/console.h"
#include "platform/console/display.h"
#include "tools/screens/scenes.h"

// The flips need not wait for real vertical blanks.
constexpr double FAST_CLOCK = 1000.0;

int main(int argc, char **argv)
{
    namespace screens = twk::screens;
    const std::string folder = argc > 1 ? argv[1] : TWK_SCREENS_DIR;
    std::vector<const screens::Scene *> chosen;
    for (int i = 2; i < argc; ++i) {
        const screens::Scene *scene = screens::findScene(argv[i]);
        if (!scene) {
            std::fprintf(stderr, "tarnwick_screens: no scene named %s\n", argv[i]);
            return 1;
        }
        chosen.push_back(scene);
    }
    if (chosen.empty())
        for (const screens::Scene &scene : screens::scenes())
            chosen.push_back(&scene);

    std::error_code failure;
    std::filesystem::create_directories(folder, failure);
    if (failure) {
        std::fprintf(stderr, "tarnwick_screens: %s: %s\n", folder.c_str(), failure.message().c_str());
        return 1;
    }

    twk::ConsoleOptions options;
    options.clockSpeed = FAST_CLOCK;
    std::string error;
    if (!twk::bootConsole(options, &error)) {
        std::fprintf(stderr, "tarnwick_screens: %s\n", error.c_str());
        return 1;
    }
    screens::prepareScreen();

    int status = 0;
    for (const screens::Scene *scene : chosen) {
        const std::string path = folder + "/" + scene->name + ".png";
        std::vector<u8> rgb = screens::renderScene(*scene);
        if (!twk::writePng(path, twk::SCREEN_WIDTH, twk::SCREEN_HEIGHT, rgb, &error)) {
            std::fprintf(stderr, "tarnwick_screens: %s\n", error.c_str());
            status = 1;
            continue;
        }
        std::printf("%-28s %s\n", path.c_str(), scene->shows);
    }
    twk::powerOffConsole();
    return status;
}
