// The fuzz targets' console: booted once per process with the card engine, its folders under one temporary root.
//
// Under the root: hdd/__common (mounted at "pfs0:"), usb ("mass0:"), host
// ("host:"), the card files, and outside/ with a file of its own. Each device folder holds a link "up" to outside/, so that
// a path that leaves its device is seen. Nothing but the device folders and
// the cards may change under the root.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/card_protocol.h"
#include "platform/console/cards.h"
#include "tests/support/files.h"

namespace twk::fuzz {

using Bytes = std::vector<std::uint8_t>;

// Every file under the root but the device folders' and the cards': path to contents.
using Snapshot = std::map<std::string, Bytes>;

class FuzzConsole {
public:
    // The console of this process, booted on first use.
    static FuzzConsole &get();

    const std::filesystem::path &root() const { return root_; }
    std::filesystem::path hddPartition() const { return root_ / "hdd" / "__common"; }
    std::filesystem::path usb() const { return root_ / "usb"; }
    std::filesystem::path host() const { return root_ / "host"; }

    // Empties both ports and the device folders (the links stay) and clears
    // the consoles' logs.
    void reset();
    // A card file made of these bytes (a PS2 card's pages with their spare
    // bytes, or PSX frames), put in the port.
    void insert(int port, CardKind kind, const Bytes &contents);
    // The raw bytes of the card in the port; empty when the port is empty.
    Bytes card(int port) const;

    // What became of a request: its final status and what the IOP printed
    // meanwhile.
    struct Outcome {
        CardOpStatus status;
        std::string iopLog;
    };
    // Sends a request as the EE does and follows its status until final
    // (aborts when it never is); returns once the worker has ended.
    Outcome run(s32 function, const CardOpRequest &request);

    Snapshot outsideDevices() const;

private:
    FuzzConsole();
    ~FuzzConsole();
    CardOpStatus waitFinal();

    twk::test::TempFolder temp_{"twk-fuzz"};
    std::filesystem::path root_;
    bool cardIn_[CARD_PORT_COUNT] = {};
};

// A new file of these bytes (an existing one is replaced).
void writeBytes(const std::filesystem::path &path, const Bytes &bytes);
// A PS2 card's raw bytes from page data: each page's spare area holds the
// ECC of its data as a page write makes it.
Bytes ps2CardFromData(const Bytes &pageData);
// Bytes that differ from place to place.
const Bytes &patternBytes(std::size_t size, std::uint32_t seed);

} // namespace twk::fuzz
