// The pad library on the EE: the client's binding, the open port and its area, reads of the console's pad.
#include "platform/ee/ee_pad.h"

#include <cstdint>
#include <cstring>

#include "platform/console/iop_core.h"
#include "platform/console/machine.h"
#include "platform/console/pad.h"
#include "platform/console/power.h"

namespace {

constexpr s32 PAD_DONE = 1;
constexpr s32 PAD_REFUSED = 0;
// The one pad of the console.
constexpr s32 PAD_PORT = 0;
constexpr s32 PAD_SLOT = 0;

// The library's client state, as the program's calls leave it. It belongs to
// one IOP boot: after an IOP reset or a new console the library is unbound.
struct PadClient {
    u32 generation = 0;
    bool bound = false;
    u8 *area = nullptr; // the open port's area, or null
};
PadClient client;

u32 iopGeneration()
{
    auto lock = twk::coreLock();
    return twk::coreGeneration(lock);
}

PadClient &currentClient()
{
    u32 generation = iopGeneration();
    if (client.generation != generation)
        client = PadClient{generation, false, nullptr};
    return client;
}

bool isOpen(s32 port, s32 slot)
{
    return currentClient().area && port == PAD_PORT && slot == PAD_SLOT;
}

} // namespace

s32 eePadReset(void)
{
    twk::eeCheckpoint();
    twk::coreLogEeService("eePadReset");
    client = PadClient{iopGeneration(), false, nullptr};
    return PAD_DONE;
}

s32 eePadInit(s32)
{
    twk::eeCheckpoint();
    twk::coreLogEeService("eePadInit");
    currentClient().bound = twk::iopModuleLoaded(twk::IopModule::Padman);
    return client.bound ? PAD_DONE : PAD_REFUSED;
}

s32 eePadPortOpen(s32 port, s32 slot, void *padArea)
{
    twk::eeCheckpoint();
    bool aligned = reinterpret_cast<std::uintptr_t>(padArea) % EE_PAD_AREA_ALIGN == 0;
    if (!currentClient().bound || port != PAD_PORT || slot != PAD_SLOT || !padArea || !aligned ||
        client.area)
        return PAD_REFUSED;
    client.area = static_cast<u8 *>(padArea);
    std::memset(client.area, 0, EE_PAD_AREA_SIZE);
    return PAD_DONE;
}

s32 eePadPortClose(s32 port, s32 slot)
{
    twk::eeCheckpoint();
    if (!isOpen(port, slot))
        return PAD_REFUSED;
    client.area = nullptr;
    return PAD_DONE;
}

s32 eePadGetState(s32 port, s32 slot)
{
    twk::eeCheckpoint();
    return isOpen(port, slot) ? twk::padState() : EE_PAD_STATE_DISCONNECTED;
}

s32 eePadRead(s32 port, s32 slot, EePadButtonStatus *status)
{
    twk::eeCheckpoint();
    u16 buttons = 0;
    if (!isOpen(port, slot) || !status || !twk::padRead(&buttons))
        return PAD_REFUSED;
    // The pad's answer lands in the area, as the console's DMA puts it there,
    // and the read copies the record out of it.
    EePadButtonStatus record{};
    record.ok = EE_PAD_RECORD_OK;
    record.mode = EE_PAD_ID_DIGITAL;
    record.buttons = buttons;
    std::memcpy(client.area, &record, sizeof record);
    std::memcpy(status, client.area, sizeof *status);
    return PAD_DONE;
}

s32 eePadSetMainMode(s32 port, s32 slot, s32 mode, s32 lock)
{
    twk::eeCheckpoint();
    bool known = (mode == EE_PAD_MODE_DIGITAL || mode == EE_PAD_MODE_ANALOG) &&
                 (lock == EE_PAD_MODE_UNLOCKED || lock == EE_PAD_MODE_LOCKED);
    if (!isOpen(port, slot) || !known || !twk::padSetMainMode())
        return PAD_REFUSED;
    return PAD_DONE;
}
