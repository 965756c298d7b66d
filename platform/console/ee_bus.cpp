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

namespace twk {
namespace {

// Registers.
constexpr u32 VIF1_CHCR = 0x10009000;
constexpr u32 VIF1_MADR = 0x10009010;
constexpr u32 VIF1_QWC = 0x10009020;
constexpr u32 VIF1_STAT = 0x10003C00;
constexpr u32 VIF1_FIFO = 0x10005000;
constexpr u32 GS_BUSDIR = 0x12001040;

constexpr u32 CHCR_FROM_MEMORY = 0x1;
constexpr u32 CHCR_MODE_MASK = 0xC; // 0: normal; chain and interleave are not modelled
constexpr u32 CHCR_START = 0x100;
constexpr u32 MADR_SCRATCHPAD = 0x80000000;
constexpr u32 QWC_MASK = 0xFFFF;
constexpr u32 STAT_FIFO_TO_MEMORY = 0x00800000;
constexpr u64 BUSDIR_LOCAL_TO_HOST = 1;
constexpr u32 QUADWORD_BYTES = 16;
constexpr int WORDS_PER_QUADWORD = 4;
constexpr s32 VIF1_CHANNEL = 1;

// EE main memory: the console's 32 MiB less the kernel's first 1 MiB, mapped
// at the same addresses here.
constexpr u32 EE_MEMORY_START = 0x00100000;
constexpr u32 EE_MEMORY_END = 0x02000000;

// VIF codes: command in bits 24-30 (bit 31 asks for an interrupt), immediate in 0-15.
constexpr int VIF_COMMAND_SHIFT = 24;
constexpr u32 VIF_COMMAND_MASK = 0x7F;
constexpr u32 VIF_IMMEDIATE_MASK = 0xFFFF;
constexpr u32 VIF_NOP = 0x00;
constexpr u32 VIF_MSKPATH3 = 0x06;
constexpr u32 VIF_FLUSHA = 0x13;
constexpr u32 VIF_DIRECT = 0x50;
constexpr u32 MSKPATH3_MASK_BIT = 0x8000;
constexpr u32 DIRECT_ZERO_MEANS = 65536;

// GIF tags.
constexpr u64 GIF_NLOOP_MASK = 0x7FFF;
constexpr int GIF_PRE_BIT = 46;
constexpr int GIF_FLG_SHIFT = 58;
constexpr u64 GIF_FLG_MASK = 3;
constexpr u64 GIF_FLG_PACKED = 0;
constexpr int GIF_NREG_SHIFT = 60;
constexpr u64 GIF_NREG_MASK = 0xF;
constexpr u32 GIF_NREG_ZERO_MEANS = 16;
constexpr int GIF_DESCRIPTOR_BITS = 4;
constexpr u64 GIF_DESCRIPTOR_MASK = 0xF;
constexpr u64 GIF_AD = 0xE;
constexpr u64 AD_REGISTER_MASK = 0xFF;

// GS registers and fields.
constexpr u32 GS_BITBLTBUF = 0x50;
constexpr u32 GS_TRXPOS = 0x51;
constexpr u32 GS_TRXREG = 0x52;
constexpr u32 GS_TRXDIR = 0x53;
constexpr u32 GS_FINISH = 0x61;
constexpr u64 TRXDIR_MASK = 3;
constexpr u64 TRXDIR_LOCAL_TO_HOST = 1;
constexpr u64 BUFFER_BASE_MASK = 0x3FFF;
constexpr u32 BUFFER_BASE_UNIT = 256;
constexpr int BUFFER_WIDTH_SHIFT = 16;
constexpr u64 BUFFER_WIDTH_MASK = 0x3F;
constexpr int BUFFER_PSM_SHIFT = 24;
constexpr u64 BUFFER_PSM_MASK = 0x3F;
constexpr u64 PSM_CT32 = 0;
constexpr u32 BUFFER_WIDTH_UNIT = 64;
constexpr u64 POSITION_MASK = 0x7FF;
constexpr int POSITION_Y_SHIFT = 16;
constexpr u64 SIZE_MASK = 0xFFF;
constexpr int SIZE_HEIGHT_SHIFT = 32;
constexpr u32 CT32_BYTES = 4;

struct GifState {
    bool inPacket = false;
    u64 loopsLeft = 0;
    u32 registers = 0;
    u64 descriptors = 0;
    u32 index = 0;
};

struct Bus {
    u32 chcr = 0, madr = 0, qwc = 0;
    bool fifoToMemory = false;
    u64 busdir = 0;
    u32 directLeft = 0;
    GifState gif;
    u64 bitbltbuf = 0, trxpos = 0, trxreg = 0;
    std::vector<u8> transfer; // a local-to-host transfer's pixels
    size_t transferRead = 0;
    std::map<u32, u32> blocks; // EE memory in use: address -> size
};

std::mutex busMutex;
Bus bus;
std::mutex faultMutex;
std::vector<std::string> faults;

std::string hex(std::uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// EE memory, mapped once for the process at its console addresses.
u8 *eeMemory()
{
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
    if (!eeMemory() || address % QUADWORD_BYTES != 0 || address < EE_MEMORY_START ||
        address + bytes > EE_MEMORY_END)
        return nullptr;
    return reinterpret_cast<u8 *>(static_cast<std::uintptr_t>(address));
}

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
    abandonTransferLocked("a new transfer started");
    const u64 psm = (bus.bitbltbuf >> BUFFER_PSM_SHIFT) & BUFFER_PSM_MASK;
    if (psm != PSM_CT32) {
        reportEeFault("GS transfer of pixel format " + std::to_string(psm) +
                      ": only 32-bit pixels are read back");
        return false;
    }
    const u32 base = static_cast<u32>(bus.bitbltbuf & BUFFER_BASE_MASK) * BUFFER_BASE_UNIT;
    const u32 rowPixels =
        static_cast<u32>((bus.bitbltbuf >> BUFFER_WIDTH_SHIFT) & BUFFER_WIDTH_MASK) *
        BUFFER_WIDTH_UNIT;
    const u32 x = static_cast<u32>(bus.trxpos & POSITION_MASK);
    const u32 y = static_cast<u32>((bus.trxpos >> POSITION_Y_SHIFT) & POSITION_MASK);
    const u32 width = static_cast<u32>(bus.trxreg & SIZE_MASK);
    const u32 height = static_cast<u32>((bus.trxreg >> SIZE_HEIGHT_SHIFT) & SIZE_MASK);
    const size_t bytes = static_cast<size_t>(width) * height * CT32_BYTES;
    if (bytes % QUADWORD_BYTES != 0) {
        reportEeFault("GS transfer of " + std::to_string(width) + "x" + std::to_string(height) +
                      " pixels is not a whole number of quadwords");
        return false;
    }
    bus.transfer.resize(bytes);
    if (!displayReadRect(base, rowPixels, x, y, width, height, bus.transfer.data())) {
        bus.transfer.clear();
        reportEeFault("GS transfer rectangle lies outside its buffer or video memory");
        return false;
    }
    bus.transferRead = 0;
    return true;
}

bool gsWriteLocked(u64 address, u64 value)
{
    switch (address) {
    case GS_BITBLTBUF:
        bus.bitbltbuf = value;
        return true;
    case GS_TRXPOS:
        bus.trxpos = value;
        return true;
    case GS_TRXREG:
        bus.trxreg = value;
        return true;
    case GS_FINISH:
        return true;
    case GS_TRXDIR:
        if ((value & TRXDIR_MASK) != TRXDIR_LOCAL_TO_HOST) {
            reportEeFault("GS TRXDIR " + std::to_string(value & TRXDIR_MASK) +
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
    if (!gif.inPacket) {
        if (((low >> GIF_FLG_SHIFT) & GIF_FLG_MASK) != GIF_FLG_PACKED ||
            ((low >> GIF_PRE_BIT) & 1)) {
            reportEeFault("GIF tag " + hex(low) + ": only PACKED mode without PRIM is modelled");
            return false;
        }
        const u64 registers = (low >> GIF_NREG_SHIFT) & GIF_NREG_MASK;
        gif.registers = registers ? static_cast<u32>(registers) : GIF_NREG_ZERO_MEANS;
        gif.loopsLeft = low & GIF_NLOOP_MASK;
        gif.descriptors = high;
        gif.index = 0;
        gif.inPacket = gif.loopsLeft > 0;
        return true;
    }
    const u64 descriptor = (gif.descriptors >> (GIF_DESCRIPTOR_BITS * gif.index)) &
                           GIF_DESCRIPTOR_MASK;
    if (descriptor != GIF_AD) {
        reportEeFault("GIF register descriptor " + hex(descriptor) +
                      ": only A+D is modelled");
        return false;
    }
    if (!gsWriteLocked(high & AD_REGISTER_MASK, low))
        return false;
    if (++gif.index == gif.registers) {
        gif.index = 0;
        gif.inPacket = --gif.loopsLeft > 0;
    }
    return true;
}

bool vifQuadwordLocked(const u8 *quadword)
{
    if (bus.directLeft > 0) {
        --bus.directLeft;
        return gifQuadwordLocked(quadword);
    }
    for (int i = 0; i < WORDS_PER_QUADWORD; ++i) {
        const u32 code = wordAt(quadword, i);
        const u32 immediate = code & VIF_IMMEDIATE_MASK;
        switch ((code >> VIF_COMMAND_SHIFT) & VIF_COMMAND_MASK) {
        case VIF_NOP:
            break;
        case VIF_MSKPATH3:
            displaySetPath3Masked((immediate & MSKPATH3_MASK_BIT) != 0);
            break;
        case VIF_FLUSHA:
            break; // the GIF paths are idle: drawing runs when the queue is executed
        case VIF_DIRECT:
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

void resetPathsLocked()
{
    bus.directLeft = 0;
    bus.gif = GifState{};
}

void runFromMemoryLocked()
{
    const std::uint64_t bytes = static_cast<std::uint64_t>(bus.qwc) * QUADWORD_BYTES;
    const u8 *data = dmaMemory(bus.madr, bytes);
    if (!data) {
        reportEeFault("VIF1 DMA from " + hex(bus.madr) + " (" + std::to_string(bus.qwc) +
                      " quadwords) outside EE memory");
        return;
    }
    for (u32 q = 0; q < bus.qwc; ++q)
        if (!vifQuadwordLocked(data + static_cast<size_t>(q) * QUADWORD_BYTES)) {
            resetPathsLocked();
            return;
        }
    if (bus.directLeft > 0)
        reportEeFault("VIF1 DIRECT ended " + std::to_string(bus.directLeft) +
                      " quadwords short of its count");
    else if (bus.gif.inPacket)
        reportEeFault("GIF packet ended short of its NLOOP");
    if (bus.directLeft > 0 || bus.gif.inPacket)
        resetPathsLocked();
}

void runToMemoryLocked()
{
    if (!bus.fifoToMemory) {
        reportEeFault("VIF1 DMA toward memory while the FIFO runs toward VIF1");
        return;
    }
    if (bus.busdir != BUSDIR_LOCAL_TO_HOST) {
        reportEeFault("VIF1 DMA toward memory while BUSDIR is not local to host");
        return;
    }
    const size_t left = bus.transfer.size() - bus.transferRead;
    const std::uint64_t bytes = static_cast<std::uint64_t>(bus.qwc) * QUADWORD_BYTES;
    if (bytes > left) {
        reportEeFault("VIF1 DMA asks " + std::to_string(bus.qwc) + " quadwords; the GS holds " +
                      std::to_string(left / QUADWORD_BYTES));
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
    bus.chcr = value & ~CHCR_START;
    if (!(value & CHCR_START))
        return;
    if (!displayDmaChannelSetUp(VIF1_CHANNEL))
        reportEeFault("VIF1 DMA started, but the channel was never set up");
    else if (value & CHCR_MODE_MASK)
        reportEeFault("VIF1 DMA mode " + hex(value & CHCR_MODE_MASK) +
                      ": only normal transfers are modelled");
    else if (bus.madr & MADR_SCRATCHPAD)
        reportEeFault("VIF1 DMA from the scratchpad is not modelled");
    else if (value & CHCR_FROM_MEMORY)
        runFromMemoryLocked();
    else
        runToMemoryLocked();
    bus.madr += bus.qwc * QUADWORD_BYTES;
    bus.qwc = 0;
}

void badAccess(const char *kind, u32 address)
{
    reportEeFault(std::string(kind) + " at " + hex(address) + ": no such register");
}

} // namespace

void reportEeFault(const std::string &what)
{
    const std::string line = "ee: hardware fault: " + what + "\n";
    std::fputs(line.c_str(), stderr);
    consoleLogEe(line);
    std::lock_guard lock(faultMutex);
    faults.push_back(what);
}

std::vector<std::string> eeHardwareFaults()
{
    std::lock_guard lock(faultMutex);
    return faults;
}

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
    case VIF1_CHCR:
        return bus.chcr;
    case VIF1_MADR:
        return bus.madr;
    case VIF1_QWC:
        return bus.qwc;
    case VIF1_STAT:
        // Transfers run at once: the FIFO is empty and VIF1 idle.
        return bus.fifoToMemory ? STAT_FIFO_TO_MEMORY : 0;
    default:
        badAccess("32-bit read", address);
        return 0;
    }
}

void eeBusWrite32(u32 address, u32 value)
{
    std::lock_guard lock(busMutex);
    switch (address) {
    case VIF1_CHCR:
        writeChcrLocked(value);
        return;
    case VIF1_MADR:
        bus.madr = value;
        return;
    case VIF1_QWC:
        bus.qwc = value & QWC_MASK;
        return;
    case VIF1_STAT:
        bus.fifoToMemory = (value & STAT_FIFO_TO_MEMORY) != 0;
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
    if (address == GS_BUSDIR)
        return bus.busdir;
    badAccess("64-bit read", address);
    return 0;
}

void eeBusWrite64(u32 address, u64 value)
{
    std::lock_guard lock(busMutex);
    if (address != GS_BUSDIR) {
        badAccess("64-bit write", address);
        return;
    }
    bus.busdir = value;
    if (value != BUSDIR_LOCAL_TO_HOST)
        abandonTransferLocked("BUSDIR went back to host to local");
}

void eeBusWrite128(u32 address, const void *quadword)
{
    std::lock_guard lock(busMutex);
    if (address != VIF1_FIFO) {
        badAccess("128-bit write", address);
        return;
    }
    if (bus.fifoToMemory) {
        reportEeFault("VIF1 FIFO written while it runs toward memory");
        return;
    }
    if (!vifQuadwordLocked(static_cast<const u8 *>(quadword)))
        resetPathsLocked();
}

void *eeMemoryAllocate(u32 alignment, u32 size)
{
    if (size == 0 || alignment == 0 || (alignment & (alignment - 1)) != 0 || !eeMemory())
        return nullptr;
    std::lock_guard lock(busMutex);
    std::uint64_t candidate = EE_MEMORY_START;
    for (auto block = bus.blocks.begin();; ++block) {
        candidate = (candidate + alignment - 1) / alignment * alignment;
        const std::uint64_t limit = block == bus.blocks.end() ? EE_MEMORY_END : block->first;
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
    auto block = address < EE_MEMORY_END ? bus.blocks.find(static_cast<u32>(address))
                                         : bus.blocks.end();
    if (block == bus.blocks.end()) {
        reportEeFault("freeing " + hex(address) + ", which is not an EE memory block");
        return;
    }
    bus.blocks.erase(block);
}

} // namespace twk
