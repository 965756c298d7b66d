// Tests of the EE's bus: EE memory at console addresses, registers by address, the
// VIF1 read-back of video memory, and the faults of what is not modelled.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/console/display.h"
#include "platform/console/ee_bus.h"
#include "platform/ee/ee_graphics.h"
#include "platform/ee/ee_hardware.h"
#include "tests/support/test_console.h"

namespace {

// A VIF code: the command in the top byte, the immediate below.
constexpr u32 vifCode(u32 command, u32 immediate = 0)
{
    // Shifts the command into the top bits and ORs the immediate below it, so the immediate must
    // fit under EE_VIF_COMMAND_SHIFT or it spills into the command. For example,
    // vifCode(EE_VIF_DIRECT, 6) carries a count of six quadwords.
    return command << EE_VIF_COMMAND_SHIFT | immediate;
}

// Masks a host pointer into the value that MADR takes. For blocks from eeMemalign,
// EeMemoryLiesAtConsoleAddresses expects the result to equal the pointer itself.
u32 consoleAddress(const void *memory)
{
    return static_cast<u32>(reinterpret_cast<std::uintptr_t>(memory) & EE_PHYSICAL_ADDRESS_MASK);
}

// The read-back of a rectangle as the screenshot sends it, with the parts a
// case may spoil.
struct ReadBack {
    // The defaults describe an 8x2 rectangle at (0, 0). At four bytes a pixel that is 64 bytes, so
    // four quadwords come back.
    u32 base = 0, widthUnits = 10, x = 0, y = 0, width = 8, height = 2;
    // This is DIRECT's count in quadwords: the GIF tag plus the five A+D quadwords, 1 + 5 = 6.
    u32 direct = 6;
    // Five loops, one for each entry of registers.
    u64 nloop = 5;
    // These are the registers that the five A+D quadwords name, in the order the data array in run
    // fills them. FINISH gets a zero value, and TRXDIR comes last.
    u64 registers[5] = {EE_GS_BITBLTBUF, EE_GS_TRXPOS, EE_GS_TRXREG, EE_GS_FINISH, EE_GS_TRXDIR};
    u32 vifCodes[3] = {vifCode(EE_VIF_NOP), vifCode(EE_VIF_MSKPATH3, EE_VIF_MSKPATH3_MASK_BIT),
                       vifCode(EE_VIF_FLUSHA)};
    // The seven quadwords are the first one of VIF codes plus DIRECT's six. This matches the
    // 0x70-byte packet.
    u32 sendQuadwords = 7;
    u32 receiveQuadwords = 0; // 0: the rectangle's
    // reverseFifo decides whether run turns the VIF1 FIFO toward memory before receiving. unmask
    // decides whether run afterwards sends MSKPATH3 with the mask bit clear.
    bool reverseFifo = true;
    bool unmask = true;
};

// SetUp boots a new TestConsole for each test. If boot fails, the ASSERT stops that test before
// any bus access.
class EeBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        console = std::make_unique<twk::test::TestConsole>();
        ASSERT_TRUE(console->booted()) << console->error();
    }

    // Sets up VIF1's channel. AChannelNeverSetUpDoesNotRun leaves this out and expects a fault
    // instead.
    void setUpChannel() { ASSERT_EQ(gkDmaInitChannel(1), 0); }

    // Runs the read-back; the pixels land in the returned bytes.
    std::vector<u8> run(const ReadBack &r)
    {
        const u32 pixelBytes = r.width * r.height * 4;
        // 0x70 bytes are seven quadwords: the VIF-code quadword, then at offset 16 the twelve u64s
        // of GIF data.
        u8 *packet = static_cast<u8 *>(eeMemalign(128, 0x70));
        // The 64 spare bytes past the pixels are filled with 0xEE. The check on pixels[pixelBytes]
        // then catches any write beyond the transfer.
        u8 *pixels = static_cast<u8 *>(eeMemalign(128, pixelBytes + 64));
        EXPECT_NE(packet, nullptr);
        EXPECT_NE(pixels, nullptr);
        // If allocation fails, an empty vector is returned, so callers that check the size fail
        // there.
        if (!packet || !pixels)
            return {};
        std::memset(pixels, 0xEE, pixelBytes + 64);
        u32 codes[4] = {r.vifCodes[0], r.vifCodes[1], r.vifCodes[2],
                        vifCode(EE_VIF_DIRECT, r.direct)};
        std::memcpy(packet, codes, sizeof codes);
        // Each register value packs two fields at their shifts. BITBLTBUF gets the base and width
        // units, TRXPOS gets x and y, TRXREG gets width and height, FINISH gets 0, and TRXDIR gets
        // local-to-host.
        const u64 data[5] = {r.base | (static_cast<u64>(r.widthUnits) << EE_BITBLTBUF_WIDTH_SHIFT),
                             r.x | (static_cast<u64>(r.y) << EE_TRXPOS_Y_SHIFT),
                             r.width | (static_cast<u64>(r.height) << EE_TRXREG_HEIGHT_SHIFT), 0,
                             EE_TRXDIR_LOCAL_TO_HOST};
        // PACKED, one A+D register a loop, the packet's end.
        u64 gif[12] = {1ULL << EE_GIF_NREG_SHIFT | 1ULL << EE_GIF_EOP_BIT | r.nloop, EE_GIF_AD};
        // A+D pair i fills quadword i + 1 of the GIF data: its value in the low u64 and its
        // register in the high one.
        for (int i = 0; i < 5; ++i) {
            gif[2 + 2 * i] = data[i];
            gif[3 + 2 * i] = r.registers[i];
        }
        std::memcpy(packet + 16, gif, sizeof gif);

        // QWC and MADR are written before CHCR, whose START bit begins the transfer. The
        // expectations that follow require the transfer to have finished by the time the write
        // returns.
        eeWrite32(EE_VIF1_QWC, r.sendQuadwords);
        eeWrite32(EE_VIF1_MADR, consoleAddress(packet));
        eeWrite32(EE_VIF1_CHCR, EE_CHCR_FROM_MEMORY | EE_CHCR_START);
        EXPECT_EQ(eeRead32(EE_VIF1_CHCR) & EE_CHCR_START, 0u);
        EXPECT_EQ(eeRead32(EE_VIF1_STAT) & EE_VIF1_STAT_BUSY, 0u);
        // The "FIFO not turned toward memory" case skips this write and expects a fault from the
        // receive.
        if (r.reverseFifo)
            eeWrite32(EE_VIF1_STAT, EE_VIF1_STAT_FIFO_TO_MEMORY);
        eeWrite64(EE_GS_BUSDIR, EE_BUSDIR_LOCAL_TO_HOST);
        // By default the count comes from the rectangle, 64 / 16 = 4. The case that asks for 5
        // expects "the GS holds 4".
        eeWrite32(EE_VIF1_QWC, r.receiveQuadwords ? r.receiveQuadwords : pixelBytes / 16);
        eeWrite32(EE_VIF1_MADR, consoleAddress(pixels));
        eeWrite32(EE_VIF1_CHCR, EE_CHCR_START);
        EXPECT_EQ(eeRead32(EE_VIF1_CHCR) & EE_CHCR_START, 0u);
        // QWC must read 0 afterwards, which shows the whole count was used.
        EXPECT_EQ(eeRead32(EE_VIF1_QWC), 0u);
        // STAT and BUSDIR go back to host-to-local before returning.
        // AReadBackCopiesTheRectangleOutOfVideoMemory checks that BUSDIR then reads 0.
        eeWrite32(EE_VIF1_STAT, 0);
        eeWrite64(EE_GS_BUSDIR, EE_BUSDIR_HOST_TO_LOCAL);
        if (r.unmask) {
            // MSKPATH3 with immediate 0 clears the mask that the packet set. It is written
            // straight to the FIFO as one 16-byte-aligned quadword.
            alignas(16) const u32 unmask[4] = {vifCode(EE_VIF_MSKPATH3), 0, 0, 0};
            eeWrite128(EE_VIF1_FIFO, unmask);
        }
        // The pixels are copied out before the block is freed.
        std::vector<u8> out(pixels, pixels + pixelBytes);
        EXPECT_EQ(pixels[pixelBytes], 0xEE) << "written past the transfer";
        eeFree(pixels);
        eeFree(packet);
        return out;
    }

    // Joins the recorded faults one per line, for failure messages and substring searches.
    static std::string faultsText()
    {
        std::string text;
        for (const std::string &fault : twk::eeHardwareFaults())
            text += fault + "\n";
        return text;
    }

    std::unique_ptr<twk::test::TestConsole> console;
};

TEST_F(EeBusTest, EeMemoryLiesAtConsoleAddresses)
{
    void *a = eeMemalign(128, 0x28000);
    void *b = eeMemalign(16, 100);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    for (void *p : {a, b}) {
        const auto address = reinterpret_cast<std::uintptr_t>(p);
        // Both blocks must lie below EE_MEMORY_END.
        EXPECT_LT(address + 100, EE_MEMORY_END);
        EXPECT_EQ(consoleAddress(p), address) << "MADR names the memory itself";
    }
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % 128, 0u);
    // b, allocated second, lies past all 0x28000 bytes of a.
    EXPECT_GE(reinterpret_cast<std::uintptr_t>(b), reinterpret_cast<std::uintptr_t>(a) + 0x28000);
    // Writes the whole block to show that every byte of it is usable.
    std::memset(a, 0x5A, 0x28000);
    eeFree(a);
    EXPECT_EQ(eeMemalign(128, 0x28000), a) << "freed memory is given again";
    // 32u << 20 is 32 MiB.
    EXPECT_EQ(eeMemalign(64, 32u << 20), nullptr) << "more than the console has";
    EXPECT_EQ(eeMemalign(3, 16), nullptr) << "alignment not a power of two";
    // The two refused allocations above must not record a fault.
    EXPECT_TRUE(twk::eeHardwareFaults().empty()) << faultsText();
    int local = 0;
    // Freeing a stack address records a fault instead of being acted on.
    eeFree(&local);
    EXPECT_NE(faultsText().find("not an EE memory block"), std::string::npos);
}

TEST_F(EeBusTest, AReadBackCopiesTheRectangleOutOfVideoMemory)
{
    setUpChannel();
    // A pattern in the second frame buffer: row y, column x -> (x, y, 7, 9).
    const u32 base = 640 * 512 * 4;
    for (u32 y = 0; y < 4; ++y)
        for (u32 x = 0; x < 16; ++x) {
            const u8 pixel[4] = {static_cast<u8>(x), static_cast<u8>(y), 7, 9};
            twk::displayWriteVram(base + (y * 640 + x) * 4, pixel, 4);
        }
    ReadBack r;
    // BITBLTBUF takes the base in 256-byte units: 1310720 / 256 = 5120.
    r.base = base / 256;
    // The 8x2 rectangle at (3, 1) stays inside the 16x4 pattern. Its pixel (col, row) should read
    // (3 + col, 1 + row, 7, 9); for example, the first pixel is (3, 1, 7, 9).
    r.x = 3;
    r.y = 1;
    std::vector<u8> pixels = run(r);
    ASSERT_EQ(pixels.size(), 8u * 2 * 4);
    for (u32 row = 0; row < 2; ++row)
        for (u32 col = 0; col < 8; ++col) {
            const u8 *p = &pixels[(row * 8 + col) * 4];
            EXPECT_EQ(p[0], 3 + col);
            EXPECT_EQ(p[1], 1 + row);
            EXPECT_EQ(p[2], 7);
            EXPECT_EQ(p[3], 9);
        }
    EXPECT_TRUE(twk::eeHardwareFaults().empty()) << faultsText();
    EXPECT_EQ(eeRead64(EE_GS_BUSDIR), 0u);
}

TEST_F(EeBusTest, WhatIsNotModelledIsAFault)
{
    setUpChannel();
    // Each case changes one part of the default ReadBack and names text that the first new fault
    // must contain.
    struct Case {
        const char *name;
        void (*spoil)(ReadBack &);
        const char *fault;
    };
    // x = 636 with width 8 reaches column 643. DIRECT 7 asks for eight quadwords from a
    // seven-quadword send.
    const Case cases[] = {
        {.name = "a GS register the read-back does not use",
         .spoil = [](ReadBack &r) { r.registers[1] = 0x54; }, .fault = "GS register 0x54"},
        {.name = "DIRECT one quadword short", .spoil = [](ReadBack &r) { r.direct = 5; },
         .fault = "GIF packet ended short"},
        {.name = "DIRECT past the packet", .spoil = [](ReadBack &r) { r.direct = 7; },
         .fault = "quadwords short"},
        {.name = "NLOOP past the data", .spoil = [](ReadBack &r) { r.nloop = 6; },
         .fault = "GIF packet ended short"},
        {.name = "an unknown VIF code", .spoil = [](ReadBack &r) { r.vifCodes[2] = 0x20000000; },
         .fault = "VIF code"},
        {.name = "more quadwords asked than the GS holds",
         .spoil = [](ReadBack &r) { r.receiveQuadwords = 5; }, .fault = "the GS holds 4"},
        {.name = "the FIFO not turned toward memory",
         .spoil = [](ReadBack &r) { r.reverseFifo = false; }, .fault = "FIFO runs toward VIF1"},
        {.name = "a rectangle past its buffer's width", .spoil = [](ReadBack &r) { r.x = 636; },
         .fault = "outside its buffer"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ReadBack r;
        c.spoil(r);
        // The console text is cleared so that the search for the fault prefix sees only this
        // case's output.
        twk::clearConsoleText();
        // Faults build up across cases, so only those added after this count are checked.
        const size_t before = twk::eeHardwareFaults().size();
        run(r);
        const std::vector<std::string> faults = twk::eeHardwareFaults();
        ASSERT_GT(faults.size(), before);
        EXPECT_NE(faults[before].find(c.fault), std::string::npos) << faults[before];
        EXPECT_NE(twk::eeConsoleText().find("ee: hardware fault: "), std::string::npos);
    }

    // Addresses and widths the bus does not have.
    const size_t before = twk::eeHardwareFaults().size();
    // Reads from an address the bus lacks return 0. Each of the four accesses below adds one
    // fault.
    EXPECT_EQ(eeRead32(0x10009030), 0u);
    eeWrite32(EE_GS_BUSDIR, 1);               // BUSDIR is 64-bit
    EXPECT_EQ(eeRead64(EE_VIF1_CHCR), 0u);    // CHCR is 32-bit
    alignas(16) const u32 quadword[4] = {};
    eeWrite128(0x10004000, quadword);         // VIF0's FIFO
    EXPECT_EQ(twk::eeHardwareFaults().size(), before + 4);
    EXPECT_NE(faultsText().find("no such register"), std::string::npos);
}

TEST_F(EeBusTest, AChannelNeverSetUpDoesNotRun)
{
    // The command-line edition sets up no VIF1 channel.
    std::vector<u8> pixels = run(ReadBack{});
    // Every byte is still 0xEE, so the receive wrote nothing.
    EXPECT_NE(faultsText().find("channel was never set up"), std::string::npos) << faultsText();
    for (u8 byte : pixels)
        EXPECT_EQ(byte, 0xEE);
}

TEST_F(EeBusTest, MaskedPath3HoldsTheDrawingQueueOff)
{
    setUpChannel();
    GkGlobal *global = gkInitGlobal(GK_MODE_PAL, 0x100000, 0x40000);
    ASSERT_NE(global, nullptr);
    // These are the programs' settings: 24-bit colour and no Z buffer.
    global->zBuffering = 0;
    global->psm = GK_PSM_CT24;
    gkInitScreen(global);
    gkSetQueueMode(global, GK_QUEUE_ONESHOT);
    // This is the buffer that the next clear draws into.
    const u32 target = global->screenBuffer[global->activeBuffer];

    ReadBack r;
    // Path 3 stays masked after the read-back, so the queued clear is held off.
    r.unmask = false;
    run(r);
    gkClear(global, gkColour(200, 0, 0, 0x80));
    gkQueueExecute(global);
    // The first byte at the target is the clear's red channel.
    EXPECT_EQ(twk::displayReadVram(target, 1)[0], 0) << "drawn while path 3 was masked";
    EXPECT_NE(faultsText().find("path 3 is masked"), std::string::npos);

    // Unmasking through the FIFO lets the same clear through, so red reads 200.
    alignas(16) const u32 unmask[4] = {vifCode(EE_VIF_MSKPATH3), 0, 0, 0};
    eeWrite128(EE_VIF1_FIFO, unmask);
    gkClear(global, gkColour(200, 0, 0, 0x80));
    gkQueueExecute(global);
    EXPECT_EQ(twk::displayReadVram(target, 1)[0], 200);
}

} // namespace
