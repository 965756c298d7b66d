// Fuzz target: an arbitrary 548-byte request with an arbitrary function number, through the card engine on a booted console.
//
// Input: one byte for the cards in the ports (bits 0-1 port 0, bits 2-3 port 1:
// empty, PS2, PSX, PocketStation), one for the PS2 cards' size (1 to 8
// blocks), the function number (4 bytes, little-endian), then the request
// (missing bytes are 0). Each device folder holds a PS2 image of that size
// ("card.bin"), a raw PSX image ("card.mcr") and a short file ("short.img").
//
// Whatever the request: the status ends final; a refusal (said on the IOP
// console) ends {0, 1, 1} and leaves both cards alone; any other end at
// {0, 1, 1} is an end after the checks that the IOP console tells of; no request changes the
// card in the other port or any file outside the device folders.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/card_protocol.h"
#include "common/memory_card.h"
#include "platform/console/card_file.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_console.h"

namespace {

using twk::CardKind;
using twk::fuzz::Bytes;
using twk::fuzz::FuzzConsole;

constexpr std::size_t HEADER_BYTES = 1 + 1 + sizeof(s32);
constexpr std::uint32_t MAX_PS2_BLOCKS = 8;
constexpr std::uint32_t SHORT_FILE_BYTES = 100;
constexpr const char *REFUSED = " refused: ";
// What the IOP says of an operation that ended early after its checks.
constexpr const char *ENDED_EARLY[] = {" failed", " stopped: "};

enum PortContents { PORT_EMPTY, PORT_PS2, PORT_PSX, PORT_PDA };
constexpr int PORT_BITS = 2;
constexpr int PORT_MASK = (1 << PORT_BITS) - 1;

void putImages(const std::filesystem::path &folder, std::uint32_t ps2Pages)
{
    twk::fuzz::writeBytes(folder / "card.bin", twk::fuzz::patternBytes(std::size_t(ps2Pages) * PS2_PAGE_SIZE, 1));
    Bytes psx = twk::fuzz::patternBytes(PSX_CARD_SIZE, 2);
    psx[0] = 'M';
    psx[1] = 'C';
    twk::fuzz::writeBytes(folder / "card.mcr", psx);
    twk::fuzz::writeBytes(folder / "short.img", twk::fuzz::patternBytes(SHORT_FILE_BYTES, 3));
}

std::string statusText(const CardOpStatus &s)
{
    std::string text = "{";
    text.append(std::to_string(s.progress)).append(", ").append(std::to_string(s.finished));
    return text.append(", ").append(std::to_string(s.failed)).append("}");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < HEADER_BYTES)
        return 0;
    FuzzConsole &console = FuzzConsole::get();
    console.reset();

    const std::uint32_t ps2Pages = (data[1] % MAX_PS2_BLOCKS + 1) * PS2_PAGES_PER_BLOCK;
    for (int port = 0; port < CARD_PORT_COUNT; port++) {
        switch ((data[0] >> (port * PORT_BITS)) & PORT_MASK) {
        case PORT_PS2:
            console.insert(port, CardKind::PS2,
                           twk::fuzz::patternBytes(std::size_t(ps2Pages) * twk::PS2_RAW_PAGE_SIZE,
                                                   10 + std::uint32_t(port)));
            break;
        case PORT_PSX:
            console.insert(port, CardKind::PSX, twk::fuzz::patternBytes(PSX_CARD_SIZE, 20));
            break;
        case PORT_PDA:
            console.insert(port, CardKind::PDA, twk::fuzz::patternBytes(PSX_CARD_SIZE, 30));
            break;
        default:
            break;
        }
    }
    for (const auto &folder : {console.hddPartition(), console.usb(), console.host()})
        putImages(folder, ps2Pages);

    s32 function;
    std::memcpy(&function, data + 2, sizeof function);
    CardOpRequest request;
    std::memset(&request, 0, sizeof request);
    std::memcpy(&request, data + HEADER_BYTES, std::min(size - HEADER_BYTES, sizeof request));

    const Bytes before[CARD_PORT_COUNT] = {console.card(0), console.card(1)};
    const twk::fuzz::Snapshot outside = console.outsideDevices();

    const FuzzConsole::Outcome outcome = console.run(function, request);
    const CardOpStatus &s = outcome.status;
    const std::string status = statusText(s);

    FUZZ_CHECK(s.finished == 1 && s.progress <= 1000 && (s.failed == 1 || s.progress == 1000),
               "function %d ended %s", function, status.c_str());
    FUZZ_CHECK(console.outsideDevices() == outside,
               "function %d changed a file outside the device folders", function);

    const bool refused = outcome.iopLog.find(REFUSED) != std::string::npos;
    const bool rejectedStatus = s.progress == 0 && s.failed == 1;
    const int port = request.port;
    for (int p = 0; p < CARD_PORT_COUNT; p++) {
        const bool changed = console.card(p) != before[p];
        if (!changed)
            continue;
        FUZZ_CHECK(isCardOperationFunction(function) && p == port,
                   "function %d (port %d) changed the card in port %d", function, port, p);
        FUZZ_CHECK(!refused,
                   "function %d changed the card in port %d and ended %s:\n%s", function, p,
                   status.c_str(), outcome.iopLog.c_str());
    }
    if (isCardOperationFunction(function)) {
        bool failed = false;
        for (const char *said : ENDED_EARLY)
            failed = failed || outcome.iopLog.find(said) != std::string::npos;
        FUZZ_CHECK(refused ? rejectedStatus : !rejectedStatus || failed,
                   "function %d ended %s; the IOP said:\n%s", function, status.c_str(),
                   outcome.iopLog.c_str());
    }
    return 0;
}
