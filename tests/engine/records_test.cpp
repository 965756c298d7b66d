// The records as they cross between the processors, byte for byte.
#include <cstring>
#include <optional>

#include "ee/engine/card_engine.h"
#include "tests/engine/engine_harness.h"

namespace engine_test {
namespace {

// Sixteen zero bytes: the table entry for a port with no usable card. The table holds two entries,
// port 0 then port 1.
const std::string ZERO_ENTRY = "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";

TEST(EngineCardRecords, QuickFormatOfWholePs2CardInPort0)
{
    CardOpRequest request;
    // memset also zeroes the padding, so the byte comparison below sees fixed values.
    memset(&request, 0, sizeof request);
    request.port = 0;
    request.cardType = CARD_TYPE_PS2;
    request.quick = 1;

    // Little-endian 32-bit fields as this test expects them: port 0 at offset 0, card type 2 at
    // offset 4, quick 1 at offset 12. The remaining 532 bytes stay zero.
    Bytes expected = hexBytes("00 00 00 00 02 00 00 00 00 00 00 00 01 00 00 00");
    expected.resize(16 + 532, 0);
    EXPECT_TRUE(sameBytes(expected, bytesOf(request)));
}

TEST(EngineCardRecords, EeCopiesStartOnSifBoundaries)
{
    // Each EE record that crosses to the IOP must start on a multiple of SIF_RECORD_ALIGN.
    for (const void *record : {(const void *)&cardRpcClient, (const void *)cardTable,
                               (const void *)&cardOpStatus, (const void *)&cardOpRequest})
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(record) % SIF_RECORD_ALIGN, 0u);
}

struct PortCard {
    twk::CardKind kind;
    twk::CardInsertOptions options;
};

struct TableCase {
    const char *name;
    std::optional<PortCard> port0;
    std::optional<PortCard> port1;
    // Hex text of two 16-byte entries: port 0's first, then port 1's.
    std::string expected; // 32 bytes
};
void PrintTo(const TableCase &c, std::ostream *out) { *out << c.name; }

class EngineCardTableBytes : public EngineTest, public ::testing::WithParamInterface<TableCase> {};

TEST_P(EngineCardTableBytes, AsTheMonitorFirstFillsIt)
{
    const TableCase &c = GetParam();
    boot();
    // Pointers let the loop reach each port's optional card by its port number.
    const std::optional<PortCard> *ports[] = {&c.port0, &c.port1};
    for (int port = 0; port < CARD_PORT_COUNT; port++) {
        const std::optional<PortCard> &card = *ports[port];
        if (!card)
            continue;
        // The file extension tells the card kind: .ps2, .mcr, or .pda for anything else.
        const char *extension = card->kind == twk::CardKind::PS2   ? ".ps2"
                                : card->kind == twk::CardKind::PSX ? ".mcr"
                                                                   : ".pda";
        insert(port, blankCard("card" + std::to_string(port) + extension, card->kind),
               card->options);
    }
    // The monitor's first refresh runs before the module's start returns.
    startEngine();
    // table() is read straight after startEngine, so this shows the monitor's first refresh.
    EXPECT_TRUE(sameBytes(hexBytes(c.expected), table()));
}

twk::CardInsertOptions withFlags(int flags)
{
    twk::CardInsertOptions o;
    o.cardFlags = flags;
    return o;
}
twk::CardInsertOptions withType(int type)
{
    twk::CardInsertOptions o;
    o.cardType = type;
    return o;
}
twk::CardInsertOptions failingGeometry()
{
    twk::CardInsertOptions o;
    o.geometryFails = true;
    return o;
}

// The first word is the type, as these cases show: 01 PSX, 02 PS2, 03 PocketStation.
// PsxAndPs2ErasedToZero shows that the flags passed in, 0x3B, land at offset 12 in place of the
// default 2B. A failing geometry or an unknown type leaves the port's entry all zero.
INSTANTIATE_TEST_SUITE_P(
    , EngineCardTableBytes,
    ::testing::Values(
        TableCase{.name = "BothPortsEmpty", .port0 = std::nullopt, .port1 = std::nullopt,
                  .expected = ZERO_ENTRY + " " + ZERO_ENTRY},
        TableCase{.name = "Ps2InPort0", .port0 = PortCard{twk::CardKind::PS2, {}},
                  .port1 = std::nullopt,
                  .expected = "02 00 00 00 00 02 10 00 00 40 00 00 2B 00 00 00 " + ZERO_ENTRY},
        TableCase{.name = "PsxInPort1", .port0 = std::nullopt,
                  .port1 = PortCard{twk::CardKind::PSX, {}},
                  .expected = ZERO_ENTRY + " 01 00 00 00 80 00 80 00 00 04 00 00 00 00 00 00"},
        TableCase{.name = "PocketStationInPort1", .port0 = std::nullopt,
                  .port1 = PortCard{twk::CardKind::PDA, {}},
                  .expected = ZERO_ENTRY + " 03 00 00 00 80 00 80 00 00 04 00 00 00 00 00 00"},
        TableCase{.name = "PsxAndPs2ErasedToZero", .port0 = PortCard{twk::CardKind::PSX, {}},
                  .port1 = PortCard{twk::CardKind::PS2, withFlags(0x3B)},
                  .expected = "01 00 00 00 80 00 80 00 00 04 00 00 00 00 00 00 "
                              "02 00 00 00 00 02 10 00 00 40 00 00 3B 00 00 00"},
        TableCase{.name = "Ps2WhoseGeometryFails",
                  .port0 = PortCard{twk::CardKind::PS2, failingGeometry()}, .port1 = std::nullopt,
                  .expected = ZERO_ENTRY + " " + ZERO_ENTRY},
        TableCase{.name = "CardOfUnknownType", .port0 = PortCard{twk::CardKind::PS2, withType(7)},
                  .port1 = std::nullopt, .expected = ZERO_ENTRY + " " + ZERO_ENTRY}),
    [](const auto &info) { return std::string(info.param.name); });

class EngineStatusBytes : public EngineTest {};

TEST_F(EngineStatusBytes, BeforeAnyOperationSuccessAndRejection)
{
    boot();
    insert(1, blankCard("card.mcr", twk::CardKind::PSX));
    startEngine();

    // Three little-endian words: progress, finished, failed. A rejection reads progress 0,
    // finished 1, failed 1, and so does the status before any operation has run.
    const Bytes rejected = hexBytes("00 00 00 00 01 00 00 00 01 00 00 00");
    EXPECT_TRUE(sameBytes(rejected, bytesOf(status()))) << "before any operation";

    run(unformatPSX_FN, request(1, CARD_TYPE_PSX));
    // E8 03 is 1000, the full progress value, with finished 1 and failed 0.
    EXPECT_TRUE(sameBytes(hexBytes("E8 03 00 00 01 00 00 00 00 00 00 00"), bytesOf(cardOpStatus)))
        << "success";

    // Port 2 is past CARD_PORT_COUNT, so the request is rejected and the status falls back to the
    // rejected bytes, progress included.
    run(unformatPSX_FN, request(2, CARD_TYPE_PSX));
    EXPECT_TRUE(sameBytes(rejected, bytesOf(cardOpStatus))) << "rejected";
}

} // namespace
} // namespace engine_test
