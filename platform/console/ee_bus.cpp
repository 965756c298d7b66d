// The EE's bus: registers by address, the VIF1 channel, VIF1, the GIF, the GS's host transfers, EE memory.
#include "platform/console/ee_bus.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/console/display.h"
#include "platform/console/machine.h"
#include "platform/ee/ee_graphics.h"
#include "platform/ee/ee_hardware.h"

namespace twk {
namespace {

// What the bus does not share with the programs: the channel's mode bits and
// scratchpad flag, the count's width, the number meaning "all" in a count.
constexpr u32 CHCR_MODE_MASK = 0xC; // 0: normal; chain and interleave are not modelled
// A MADR with this bit set is refused when the channel starts rather than treated as an EE memory
// address.
constexpr u32 MADR_SCRATCHPAD = 0x80000000;
// QWC keeps only its low 16 bits, so a count is at most 65535 quadwords: writing 0x10002 leaves
// qwc at 2.
constexpr u32 QWC_MASK = 0xFFFF;
// The number of 32-bit VIF codes that vifQuadwordLocked decodes from each quadword outside DIRECT
// data.
constexpr int WORDS_PER_QUADWORD = static_cast<int>(EE_QUADWORD_BYTES / sizeof(u32));
constexpr s32 VIF1_CHANNEL = GK_DMA_CHANNEL_VIF1;
// A DIRECT code whose immediate is 0 routes 65536 quadwords to the GIF, not none.
constexpr u32 DIRECT_ZERO_MEANS = 65536;
// A GIF tag with NREG 0 describes 16 registers per loop.
constexpr u32 GIF_NREG_ZERO_MEANS = 16;
// Bytes per 32-bit pixel: a readback of width by height pixels holds width * height * 4 bytes, so
// 2x2 pixels give 16 bytes.
constexpr u32 CT32_BYTES = 4;

// EE main memory: the console's 32 MiB less the kernel's first 1 MiB, mapped
// at the same addresses here.
constexpr u32 EE_MEMORY_START = 0x00100000;

// Progress through one PACKED GIF packet, kept between quadwords, FIFO writes and DMAs. While
// inPacket is false the next quadword is read as a tag. loopsLeft counts NLOOP down, registers is
// NREG (1 to 16), descriptors is the tag's high doubleword and index selects the current
// descriptor.
struct GifState {
    bool inPacket = false;
    u64 loopsLeft = 0;
    u32 registers = 0;
    u64 descriptors = 0;
    u32 index = 0;
};

// Everything here is read and written only under busMutex. eeBusBoot and eeBusShutdown reset all
// of it, the allocator's blocks included.
struct Bus {
    u32 chcr = 0, madr = 0, qwc = 0;
    bool fifoToMemory = false;
    u64 busdir = 0;
    u32 directLeft = 0;
    GifState gif;
    u64 bitbltbuf = 0, trxpos = 0, trxreg = 0;
    // Filled whole by TRXDIR, then drained in order by DMAs toward memory; transferRead is the
    // offset of the next unread byte.
    std::vector<u8> transfer; // a local-to-host transfer's pixels
    size_t transferRead = 0;
    // Ordered by start address, so the allocator walks the gaps between blocks from low to high.
    std::map<u32, u32> blocks; // EE memory in use: address -> size
};

// The functions named ...Locked expect busMutex held. reportEeFault takes only faultMutex, so
// those functions can report faults without locking busMutex twice.
std::mutex busMutex;
Bus bus;
std::mutex faultMutex;
std::vector<std::string> faults;

// The buffer fits "0x", 16 hex digits and the terminator.
std::string hex(std::uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// EE memory, mapped once for the process at its console addresses.
u8 *eeMemory()
{
    // Mapped once, under thread-safe static initialisation. MAP_FIXED_NOREPLACE fails rather than
    // replace an existing mapping, and a kernel that ignores the flag may place the memory
    // elsewhere, which is unmapped. A failure caches null, so every later DMA and allocation is
    // refused.
    static u8 *const memory = [] {
        void *wanted = reinterpret_cast<void *>(static_cast<std::uintptr_t>(EE_MEMORY_START));
        void *got = ::mmap(wanted, EE_MEMORY_END - EE_MEMORY_START, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (got == wanted)
            return static_cast<u8 *>(got);
        if (got != MAP_FAILED)
            ::munmap(got, EE_MEMORY_END - EE_MEMORY_START);
        std::fprintf(stderr, "tarnwick: EE memory cannot be placed at its console addresses: "
                             "no DMA buffers\n");
        return static_cast<u8 *>(nullptr);
    }();
    return memory;
}

// The EE memory a DMA of `bytes` at a physical address reaches, or null.
u8 *dmaMemory(u32 address, std::uint64_t bytes)
{
    // EE memory sits at its own console addresses, so a valid physical address is already the host
    // pointer. address + bytes is computed in 64 bits and cannot wrap: with 16-byte quadwords,
    // 0x100000 with 65535 quadwords ends at 0x10FFFF0.
    if (!eeMemory() || address % EE_QUADWORD_BYTES != 0 || address < EE_MEMORY_START ||
        address + bytes > EE_MEMORY_END)
        return nullptr;
    return reinterpret_cast<u8 *>(static_cast<std::uintptr_t>(address));
}

// memcpy reads a word at any alignment without breaking aliasing rules.
u32 wordAt(const u8 *quadword, int index)
{
    u32 word;
    std::memcpy(&word, quadword + index * sizeof word, sizeof word);
    return word;
}

u64 doubleAt(const u8 *quadword, int index)
{
    u64 value;
    std::memcpy(&value, quadword + index * sizeof value, sizeof value);
    return value;
}

// Reports a fault only if unread bytes remain; the pending readback is dropped either way.
void abandonTransferLocked(const char *why)
{
    if (bus.transferRead < bus.transfer.size())
        reportEeFault(std::string("local-to-host transfer abandoned with ") +
                      std::to_string(bus.transfer.size() - bus.transferRead) +
                      " bytes unread: " + why);
    bus.transfer.clear();
    bus.transferRead = 0;
}

// The GS starts a local-to-host transfer: its pixels are taken now, after
// everything drawn before (the queue is executed at once).
bool startLocalToHostLocked()
{
    // A new TRXDIR replaces any readback still unread.
    abandonTransferLocked("a new transfer started");
    const u64 psm = (bus.bitbltbuf >> EE_BITBLTBUF_PSM_SHIFT) & EE_BITBLTBUF_PSM_MASK;
    if (psm != GK_PSM_CT32) {
        reportEeFault("GS transfer of pixel format " + std::to_string(psm) +
                      ": only 32-bit pixels are read back");
        return false;
    }
    const u32 base =
        static_cast<u32>(bus.bitbltbuf & EE_BITBLTBUF_BASE_MASK) * EE_BITBLTBUF_BASE_UNIT;
    const u32 rowPixels =
        static_cast<u32>((bus.bitbltbuf >> EE_BITBLTBUF_WIDTH_SHIFT) & EE_BITBLTBUF_WIDTH_MASK) *
        GK_BUFFER_WIDTH_UNIT;
    const u32 x = static_cast<u32>(bus.trxpos & EE_TRXPOS_MASK);
    const u32 y = static_cast<u32>((bus.trxpos >> EE_TRXPOS_Y_SHIFT) & EE_TRXPOS_MASK);
    const u32 width = static_cast<u32>(bus.trxreg & EE_TRXREG_MASK);
    const u32 height = static_cast<u32>((bus.trxreg >> EE_TRXREG_HEIGHT_SHIFT) & EE_TRXREG_MASK);
    // Computed in size_t, so the product does not wrap. With 16-byte quadwords, 3x1 pixels (12
    // bytes) are refused while 4x1 pixels (16 bytes) pass.
    const size_t bytes = static_cast<size_t>(width) * height * CT32_BYTES;
    if (bytes % EE_QUADWORD_BYTES != 0) {
        reportEeFault("GS transfer of " + std::to_string(width) + "x" + std::to_string(height) +
                      " pixels is not a whole number of quadwords");
        return false;
    }
    bus.transfer.resize(bytes);
    if (!displayReadRect(base, rowPixels, x, y, width, height, bus.transfer.data())) {
        // Cleared so that a failed read leaves no pixels for a DMA to take.
        bus.transfer.clear();
        reportEeFault("GS transfer rectangle lies outside its buffer or video memory");
        return false;
    }
    bus.transferRead = 0;
    return true;
}

bool gsWriteLocked(u64 address, u64 value)
{
    // BITBLTBUF, TRXPOS and TRXREG are only stored, so they must be written before TRXDIR, which
    // reads them. A false return stops the packet that carried the write.
    switch (address) {
    case EE_GS_BITBLTBUF:
        bus.bitbltbuf = value;
        return true;
    case EE_GS_TRXPOS:
        bus.trxpos = value;
        return true;
    case EE_GS_TRXREG:
        bus.trxreg = value;
        return true;
    case EE_GS_FINISH:
        return true;
    case EE_GS_TRXDIR:
        if ((value & EE_TRXDIR_MASK) != EE_TRXDIR_LOCAL_TO_HOST) {
            reportEeFault("GS TRXDIR " + std::to_string(value & EE_TRXDIR_MASK) +
                          ": only local-to-host transfers are modelled");
            return false;
        }
        return startLocalToHostLocked();
    default:
        reportEeFault("GS register " + hex(address) + " is not modelled");
        return false;
    }
}

bool gifQuadwordLocked(const u8 *quadword)
{
    GifState &gif = bus.gif;
    const u64 low = doubleAt(quadword, 0), high = doubleAt(quadword, 1);
    // Only PACKED tags with PRE clear are taken. A tag with NLOOP 0 leaves inPacket false, so the
    // next quadword is read as another tag.
    if (!gif.inPacket) {
        if (((low >> EE_GIF_FLG_SHIFT) & EE_GIF_FLG_MASK) != EE_GIF_FLG_PACKED ||
            ((low >> EE_GIF_PRE_BIT) & 1)) {
            reportEeFault("GIF tag " + hex(low) + ": only PACKED mode without PRIM is modelled");
            return false;
        }
        const u64 registers = (low >> EE_GIF_NREG_SHIFT) & EE_GIF_NREG_MASK;
        gif.registers = registers ? static_cast<u32>(registers) : GIF_NREG_ZERO_MEANS;
        gif.loopsLeft = low & EE_GIF_NLOOP_MASK;
        gif.descriptors = high;
        gif.index = 0;
        gif.inPacket = gif.loopsLeft > 0;
        return true;
    }
    // Selects the descriptor at position index within the tag's high doubleword.
    const u64 descriptor = (gif.descriptors >> (EE_GIF_DESCRIPTOR_BITS * gif.index)) &
                           EE_GIF_DESCRIPTOR_MASK;
    if (descriptor != EE_GIF_AD) {
        reportEeFault("GIF register descriptor " + hex(descriptor) +
                      ": only A+D is modelled");
        return false;
    }
    // In A+D the GS register address is in the high doubleword and its value in the low.
    if (!gsWriteLocked(high & EE_GIF_AD_REGISTER_MASK, low))
        return false;
    // After NREG registers one loop is done; a tag with NREG 2 and NLOOP 3 takes six data
    // quadwords.
    if (++gif.index == gif.registers) {
        gif.index = 0;
        gif.inPacket = --gif.loopsLeft > 0;
    }
    return true;
}

// Inside a DIRECT block each whole quadword goes to the GIF. Otherwise each word is a VIF code;
// after DIRECT, the rest of the quadword is not decoded.
bool vifQuadwordLocked(const u8 *quadword)
{
    if (bus.directLeft > 0) {
        --bus.directLeft;
        return gifQuadwordLocked(quadword);
    }
    for (int i = 0; i < WORDS_PER_QUADWORD; ++i) {
        const u32 code = wordAt(quadword, i);
        const u32 immediate = code & EE_VIF_IMMEDIATE_MASK;
        switch ((code >> EE_VIF_COMMAND_SHIFT) & EE_VIF_COMMAND_MASK) {
        case EE_VIF_NOP:
            break;
        case EE_VIF_MSKPATH3:
            displaySetPath3Masked((immediate & EE_VIF_MSKPATH3_MASK_BIT) != 0);
            break;
        case EE_VIF_FLUSHA:
            break; // the GIF paths are idle: drawing runs when the queue is executed
        case EE_VIF_DIRECT:
            // The data begins with the next quadword.
            bus.directLeft = immediate ? immediate : DIRECT_ZERO_MEANS;
            return true;
        default:
            reportEeFault("VIF code " + hex(code) + " is not modelled");
            return false;
        }
    }
    return true;
}

// After a fault, both the DIRECT count and the GIF packet are dropped, so the next quadword is
// decoded as VIF codes.
void resetPathsLocked()
{
    bus.directLeft = 0;
    bus.gif = GifState{};
}

void runFromMemoryLocked()
{
    const std::uint64_t bytes = static_cast<std::uint64_t>(bus.qwc) * EE_QUADWORD_BYTES;
    const u8 *data = dmaMemory(bus.madr, bytes);
    if (!data) {
        reportEeFault("VIF1 DMA from " + hex(bus.madr) + " (" + std::to_string(bus.qwc) +
                      " quadwords) outside EE memory");
        return;
    }
    // Stops at the first quadword that faults and discards the partial DIRECT block or packet.
    for (u32 q = 0; q < bus.qwc; ++q)
        if (!vifQuadwordLocked(data + static_cast<size_t>(q) * EE_QUADWORD_BYTES)) {
            resetPathsLocked();
            return;
        }
    // A DMA from memory must hold whole DIRECT blocks and packets: one cut short is reported and
    // its state reset, so it never continues into the next transfer.
    if (bus.directLeft > 0)
        reportEeFault("VIF1 DIRECT ended " + std::to_string(bus.directLeft) +
                      " quadwords short of its count");
    else if (bus.gif.inPacket)
        reportEeFault("GIF packet ended short of its NLOOP");
    if (bus.directLeft > 0 || bus.gif.inPacket)
        resetPathsLocked();
}

// Copies qwc quadwords of the pending readback into EE memory. This needs the FIFO turned toward
// memory and BUSDIR set to local-to-host. A request larger than what remains copies nothing. For a
// 4x4 readback (64 bytes), two DMAs of 2 quadwords each drain it, and the buffer is then released.
void runToMemoryLocked()
{
    if (!bus.fifoToMemory) {
        reportEeFault("VIF1 DMA toward memory while the FIFO runs toward VIF1");
        return;
    }
    if (bus.busdir != EE_BUSDIR_LOCAL_TO_HOST) {
        reportEeFault("VIF1 DMA toward memory while BUSDIR is not local to host");
        return;
    }
    const size_t left = bus.transfer.size() - bus.transferRead;
    const std::uint64_t bytes = static_cast<std::uint64_t>(bus.qwc) * EE_QUADWORD_BYTES;
    if (bytes > left) {
        reportEeFault("VIF1 DMA asks " + std::to_string(bus.qwc) + " quadwords; the GS holds " +
                      std::to_string(left / EE_QUADWORD_BYTES));
        return;
    }
    u8 *data = dmaMemory(bus.madr, bytes);
    if (!data) {
        reportEeFault("VIF1 DMA to " + hex(bus.madr) + " (" + std::to_string(bus.qwc) +
                      " quadwords) outside EE memory");
        return;
    }
    std::memcpy(data, bus.transfer.data() + bus.transferRead, bytes);
    bus.transferRead += bytes;
    if (bus.transferRead == bus.transfer.size()) {
        bus.transfer.clear();
        bus.transferRead = 0;
    }
}

void writeChcrLocked(u32 value)
{
    // START is never stored, so a read of CHCR shows the channel idle: each transfer has already
    // run by the time the write returns.
    bus.chcr = value & ~u32{EE_CHCR_START};
    if (!(value & EE_CHCR_START))
        return;
    if (!displayDmaChannelSetUp(VIF1_CHANNEL))
        reportEeFault("VIF1 DMA started, but the channel was never set up");
    else if (value & CHCR_MODE_MASK)
        reportEeFault("VIF1 DMA mode " + hex(value & CHCR_MODE_MASK) +
                      ": only normal transfers are modelled");
    else if (bus.madr & MADR_SCRATCHPAD)
        reportEeFault("VIF1 DMA from the scratchpad is not modelled");
    else if (value & EE_CHCR_FROM_MEMORY)
        runFromMemoryLocked();
    else
        runToMemoryLocked();
    // MADR and QWC advance as after a finished transfer even when the start was refused: madr
    // 0x200000 with qwc 4 becomes 0x200040.
    bus.madr += bus.qwc * EE_QUADWORD_BYTES;
    bus.qwc = 0;
}

void badAccess(const char *kind, u32 address)
{
    reportEeFault(std::string(kind) + " at " + hex(address) + ": no such register");
}

} // namespace

// Each fault is printed, written to the console's EE log and kept for eeHardwareFaults.
void reportEeFault(const std::string &what)
{
    const std::string line = "ee: hardware fault: " + what + "\n";
    std::fputs(line.c_str(), stderr);
    consoleLogEe(line);
    std::lock_guard lock(faultMutex);
    faults.push_back(what);
}

// Returns a copy, so the caller's list does not change as new faults arrive.
std::vector<std::string> eeHardwareFaults()
{
    std::lock_guard lock(faultMutex);
    return faults;
}

// Boot clears the faults too; shutdown leaves them, so they can still be read after the console
// stops.
void eeBusBoot()
{
    {
        std::lock_guard lock(busMutex);
        bus = Bus{};
    }
    std::lock_guard lock(faultMutex);
    faults.clear();
}

void eeBusShutdown()
{
    std::lock_guard lock(busMutex);
    bus = Bus{};
}

u32 eeBusRead32(u32 address)
{
    std::lock_guard lock(busMutex);
    switch (address) {
    case EE_VIF1_CHCR:
        return bus.chcr;
    case EE_VIF1_MADR:
        return bus.madr;
    case EE_VIF1_QWC:
        return bus.qwc;
    // Only the FIFO direction bit is ever set in the value returned.
    case EE_VIF1_STAT:
        // Transfers run at once: the FIFO is empty and VIF1 idle.
        return bus.fifoToMemory ? EE_VIF1_STAT_FIFO_TO_MEMORY : 0;
    default:
        badAccess("32-bit read", address);
        return 0;
    }
}

void eeBusWrite32(u32 address, u32 value)
{
    std::lock_guard lock(busMutex);
    switch (address) {
    case EE_VIF1_CHCR:
        writeChcrLocked(value);
        return;
    case EE_VIF1_MADR:
        bus.madr = value;
        return;
    case EE_VIF1_QWC:
        bus.qwc = value & QWC_MASK;
        return;
    case EE_VIF1_STAT:
        // Turning the FIFO back toward VIF1 drops any unread readback.
        bus.fifoToMemory = (value & EE_VIF1_STAT_FIFO_TO_MEMORY) != 0;
        if (!bus.fifoToMemory)
            abandonTransferLocked("the FIFO was turned toward VIF1");
        return;
    default:
        badAccess("32-bit write", address);
    }
}

u64 eeBusRead64(u32 address)
{
    std::lock_guard lock(busMutex);
    if (address == EE_GS_BUSDIR)
        return bus.busdir;
    badAccess("64-bit read", address);
    return 0;
}

void eeBusWrite64(u32 address, u64 value)
{
    std::lock_guard lock(busMutex);
    if (address != EE_GS_BUSDIR) {
        badAccess("64-bit write", address);
        return;
    }
    bus.busdir = value;
    // Any BUSDIR value other than local-to-host drops the pending readback.
    if (value != EE_BUSDIR_LOCAL_TO_HOST)
        abandonTransferLocked("BUSDIR went back to host to local");
}

void eeBusWrite128(u32 address, const void *quadword)
{
    std::lock_guard lock(busMutex);
    if (address != EE_VIF1_FIFO) {
        badAccess("128-bit write", address);
        return;
    }
    if (bus.fifoToMemory) {
        reportEeFault("VIF1 FIFO written while it runs toward memory");
        return;
    }
    // A quadword that faults discards the DIRECT block or GIF packet it was part of.
    if (!vifQuadwordLocked(static_cast<const u8 *>(quadword)))
        resetPathsLocked();
}

// A first-fit search through the gaps between blocks in address order. Each candidate is rounded
// up to the alignment, which must be a power of two, and must end by the next block's start or by
// EE_MEMORY_END. For example, with one 16-byte block at 0x100000, a request of 100 bytes at
// alignment 64 moves to 0x100010, rounds up to 0x100040 and fits.
void *eeMemoryAllocate(u32 alignment, u32 size)
{
    if (size == 0 || alignment == 0 || (alignment & (alignment - 1)) != 0 || !eeMemory())
        return nullptr;
    std::lock_guard lock(busMutex);
    std::uint64_t candidate = EE_MEMORY_START;
    for (auto block = bus.blocks.begin();; ++block) {
        candidate = (candidate + alignment - 1) / alignment * alignment;
        const std::uint64_t limit = block == bus.blocks.end() ? u32{EE_MEMORY_END} : block->first;
        if (candidate + size <= limit) {
            bus.blocks.emplace(static_cast<u32>(candidate), size);
            return reinterpret_cast<void *>(static_cast<std::uintptr_t>(candidate));
        }
        if (block == bus.blocks.end())
            return nullptr;
        candidate = static_cast<std::uint64_t>(block->first) + block->second;
    }
}

void eeMemoryFree(void *memory)
{
    if (!memory)
        return;
    const auto address = reinterpret_cast<std::uintptr_t>(memory);
    std::lock_guard lock(busMutex);
    // Only an address that starts a block is accepted; an address at or past EE_MEMORY_END cannot
    // be one.
    auto block = address < EE_MEMORY_END ? bus.blocks.find(static_cast<u32>(address))
                                         : bus.blocks.end();
    if (block == bus.blocks.end()) {
        // An unknown pointer is reported and nothing is freed.
        reportEeFault("freeing " + hex(address) + ", which is not an EE memory block");
        return;
    }
    bus.blocks.erase(block);
}

} // namespace twk
