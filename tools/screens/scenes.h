// The menu screens' frames as the screens draw them, rendered on a headless console.
//
// Each scene sets the program's state (choices, card table, operation status)
// and queues one frame's layers the way the screens do: the bottom layer
// first, each right after its texture set; dialogs over their card menu at
// factor 1. Both the tarnwick_screens command and the skin's tests render
// them, so the pictures a person looks at are the frames the tests check.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/types.h"

namespace twk::screens {

struct Scene {
    const char *name;  // also the picture's file name, without ".png"
    const char *shows; // one line for a person
    void (*setState)();
    void (*queueLayers)();
};

const std::vector<Scene> &scenes();
// Null when no scene has that name.
const Scene *findScene(const std::string &name);

// Loads the skin once per process, as the program does at start-up: its
// conversion works in place and cannot be repeated. True when this call
// loaded it.
bool loadSkinOnce();
// Sets the screen up on the booted console as the GUI edition does, and
// loads the skin if it is not loaded yet.
void prepareScreen();
// Renders the scene into a frame of 640x512 red, green, blue pixels, rows top
// first: the state, then clear, layers, flip, execute and the flip that shows
// it. The state is reset to the program's start first.
std::vector<u8> renderScene(const Scene &scene);
// Renders what `queueLayers` queues after the clear, in the same way.
std::vector<u8> renderFrame(const std::function<void()> &queueLayers);

} // namespace twk::screens
