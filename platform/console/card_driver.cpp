// The stand-in card driver "mcman": its routines over the cards in the ports, and its entry table.
//
// Each routine that talks to a card is a transfer: it first lets the IOP run
// any ready thread of a higher priority (iopTransferPoint), then does its work
// under the port mutex, recording the call in the call log when a test keeps
// one. Its bytes move through card_io.cpp, which gathers writes into runs
// that the flush writes and syncs; a table without the flush has no one to
// ask for them, so each write then reaches the file before it returns.
// Nothing here allocates per call except the call log's occasional growth.
//
// A write the host refuses (card_io.cpp counts it in the port's refusals)
// answers CARD_DRIVER_HOST_REFUSED to the call that meets it, and to every
// later transfer of a thread whose view of the card predates it, until the
// thread detects the port again: the engine stops at the first one.
//
// The library comes in the two versions of platform/iop/card_driver.h; the
// older one has neither geometry, semaphore nor flush. Every slot the table
// does not fill holds a placeholder that answers -1, because an entry table
// ends at its first empty entry.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/console/cards_internal.h"
#include "platform/console/console.h"
#include "platform/console/faults.h"
#include "platform/console/iop_core.h"
#include "platform/console/machine.h"
#include "platform/iop/card_driver.h"

namespace twk {
namespace {

constexpr s32 DRIVER_FAILED = -1;
// An empty port's answer: any below CARD_DETECT_RETRY_LOWEST means no card.
constexpr s32 DETECT_NO_CARD = -10;
static_assert(DETECT_NO_CARD < CARD_DETECT_RETRY_LOWEST);
// No multitap: only slot 0 of a port holds a card.
constexpr s32 ONLY_SLOT = 0;

constexpr int TABLE_LENGTH = CARD_SLOT_FLUSH + 1;
constexpr int OLD_TABLE_LENGTH = CARD_SLOT_CARD_TYPE + 1;
constexpr std::uint16_t OLD_VERSION_MAJOR = CARD_DRIVER_VERSION_OLD >> 8;

bool validPort(s32 port) { return port >= 0 && port < CARD_PORT_COUNT; }

template <typename T> bool listed(const std::vector<T> &sorted, T value)
{
    return std::binary_search(sorted.begin(), sorted.end(), value);
}

void logCall(CardState &state, CardCall call, s32 port, s32 slot, u32 index)
{
    if (state.callLogKept && state.callLog.size() < CARD_CALL_LOG_LIMIT)
        state.callLog.push_back(CardCallRecord{call, port, slot, index, consoleClockMicros()});
}

// The view of a host thread (a test calling the driver directly): it is not
// held to one card, only to the host's refusals of the card's writes.
constexpr s32 HOST_CALLER = -1;

// The calling thread's view of the port; a thread without one takes the card
// in the port as it is now.
CardPort::ThreadView &viewOfCaller(CardPort &target, bool *iopThread)
{
    const IopThread *caller = coreCurrentThread();
    *iopThread = caller != nullptr;
    CardPort::ThreadView &view =
        target.viewOfThread
            .try_emplace(caller ? caller->id : HOST_CALLER,
                         CardPort::ThreadView{target.insertion, target.refusals})
            .first->second;
    if (!caller && view.insertion != target.insertion)
        view = {target.insertion, target.refusals};
    return view;
}

// A detection: from now on the calling thread's transfers go to the card in
// the port (or find the port empty), and to no refusal before.
void noteDetection(CardPort &target)
{
    bool iopThread;
    viewOfCaller(target, &iopThread) = {target.insertion, target.refusals};
}

// Whether the calling thread's transfers may reach the port's card: it is the
// card the thread last detected there, or the thread never detected the port
// and takes this card now. Logs a change once.
bool sameCardAsDetected(CardPort &target, const CardPort::ThreadView &view, bool iopThread)
{
    if (!iopThread || view.insertion == target.insertion)
        return true;
    logCardFailure(target, view.insertion == 0 ? "a card put into the port after it was found empty"
                           : target.inserted()
                               ? "another card than the one detected, which was pulled out"
                               : "the port is empty: the card detected in it was pulled out");
    return false;
}

// Whether the calling thread may still reach the port's card: CARD_DRIVER_OK,
// CARD_DRIVER_CARD_CHANGED when it is not the card the thread detected, or
// CARD_DRIVER_HOST_REFUSED when the host refused a write of the card since
// the thread's view of it began. *view: the thread's view.
s32 standingOfCaller(CardPort &target, const CardPort::ThreadView **view)
{
    bool iopThread;
    *view = &viewOfCaller(target, &iopThread);
    if (!sameCardAsDetected(target, **view, iopThread))
        return CARD_DRIVER_CARD_CHANGED;
    if ((*view)->refusals != target.refusals)
        return CARD_DRIVER_HOST_REFUSED;
    return CARD_DRIVER_OK;
}

// A data transfer as it begins: the port whose card takes it, or null and
// the transfer's answer.
struct Transfer {
    CardPort *port = nullptr;
    s32 result = DRIVER_FAILED;
    const CardPort::ThreadView *view = nullptr;

    // The answer of a transfer the card file did not serve: the host's
    // refusal when it refused a write of the card on the way.
    s32 failed() const
    {
        return view->refusals != port->refusals ? CARD_DRIVER_HOST_REFUSED : DRIVER_FAILED;
    }
};

// The end of a write or erase the card file took: with a driver that has no
// flush the bytes go to the file now, so that the transfer meets a refusal.
s32 wrote(CardState &state, const Transfer &transfer)
{
    if (state.writesThrough && !flushCardWrites(*transfer.port))
        return transfer.failed();
    return CARD_DRIVER_OK;
}

// Begins a data transfer on a card of the wanted kind: counts it and pulls
// the card first when a test asked for it here; refuses it when the card is
// not the one the calling thread detected, or the host refused a write of the
// card since the thread's view of it began.
Transfer beginTransfer(CardState &state, s32 port, s32 slot, bool wantPs2)
{
    Transfer transfer;
    if (!validPort(port))
        return transfer;
    CardPort &target = state.ports[port];
    if (target.transfers == target.faults.pullAtTransfer) {
        releaseCardLocked(target);
        target.faults.pullAtTransfer = UINT64_MAX;
        std::string error;
        if (!target.faults.swapInAtPull.empty() &&
            !insertCardLocked(state, port, target.faults.swapInAtPull, &error, {}))
            consoleLineIop("mcman: " + error);
    }
    ++target.transfers;
    const CardPort::ThreadView *view;
    if (s32 standing = standingOfCaller(target, &view)) {
        transfer.result = standing;
        return transfer;
    }
    if (slot != ONLY_SLOT) {
        logCardFailure(target, "slot " + std::to_string(slot) +
                                   ": no card (no multitap: only slot 0 holds one)");
        return transfer;
    }
    if (!target.inserted()) {
        logCardFailure(target, "no card");
        return transfer;
    }
    if ((target.geometry.kind == CardKind::PS2) != wantPs2) {
        logCardFailure(target, std::string("a ") + cardKindName(target.geometry.kind) +
                                   (wantPs2 ? ", not a PS2 card" : ", not a PSX card"));
        return transfer;
    }
    transfer.port = &target;
    transfer.view = view;
    return transfer;
}

// A port whose card answers queries (detection aside), or null.
CardPort *queryPort(CardState &state, s32 port, s32 slot)
{
    if (!validPort(port) || slot != ONLY_SLOT || !state.ports[port].inserted())
        return nullptr;
    return &state.ports[port];
}

s32 detectCard(s32 port, s32 slot)
{
    iopTransferPoint();
    CardState &state = cardState();
    std::lock_guard lock(state.mutex);
    logCall(state, CardCall::Detect, port, slot, 0);
    if (!validPort(port))
        return DETECT_NO_CARD;
    CardPort &target = state.ports[port];
    noteDetection(target);
    if (target.detectionScriptNext < target.detectionScript.size())
        return target.detectionScript[target.detectionScriptNext++];
    if (slot != ONLY_SLOT || !target.inserted())
        return DETECT_NO_CARD;
    if (target.fresh) {
        target.fresh = false;
        return CARD_DETECT_FRESH;
    }
    return CARD_DETECT_PRESENT;
}

s32 getCardType(s32 port, s32 slot)
{
    iopTransferPoint();
    CardState &state = cardState();
    std::lock_guard lock(state.mutex);
    logCall(state, CardCall::Type, port, slot, 0);
    CardPort *target = queryPort(state, port, slot);
    return target ? target->cardType : CARD_TYPE_NONE;
}

s32 getCardGeometry(s32 port, s32 slot, u16 *pageSize, u16 *pagesPerBlock, u32 *pageCount,
                    u8 *cardFlags)
{
    iopTransferPoint();
    CardState &state = cardState();
    std::lock_guard lock(state.mutex);
    logCall(state, CardCall::Geometry, port, slot, 0);
    CardPort *target = queryPort(state, port, slot);
    if (!target || target->geometry.kind != CardKind::PS2 || target->geometryFails || !pageSize ||
        !pagesPerBlock || !pageCount || !cardFlags)
        return DRIVER_FAILED;
    *pageSize = target->geometry.pageSize;
    *pagesPerBlock = target->geometry.pagesPerBlock;
    *pageCount = target->geometry.pageCount;
    *cardFlags = target->cardFlags;
    return CARD_DRIVER_OK;
}

s32 getIoSema(void)
{
    CardState &state = cardState();
    std::lock_guard lock(state.mutex);
    return state.ioSema;
}

s32 readPage(s32 port, s32 slot, u32 page, void *buffer)
{
    iopTransferPoint();
    CardState &state = cardState();
    std::lock_guard lock(state.mutex);
    logCall(state, CardCall::ReadPage, port, slot, page);
    Transfer transfer = beginTransfer(state, port, slot, true);
    CardPort *target = transfer.port;
    if (!target)
        return transfer.result;
    if (faultStrikes(FaultKind::CardRead))
        return DRIVER_FAILED;
    if (!buffer || page >= target->geometry.pageCount)
        return DRIVER_FAILED;
    const CardFaults &faults = target->faults;
    if (listed(faults.unreadablePages, page))
        return DRIVER_FAILED;
    if (page == faults.failingReadPage && target->failingReadsLeft > 0) {
        --target->failingReadsLeft;
        return DRIVER_FAILED;
    }
    if (!loadCardBytes(*target, target->geometry.pageOffset(page), buffer,
                       target->geometry.pageSize))
        return transfer.failed();
    return CARD_DRIVER_OK;
}

s32 writePage(s32 port, s32 slot, u32 page, const void *data, const void *spare)
{
    iopTransferPoint();
    CardState &state = cardState();
    std::lock_guard lock(state.mutex);
    logCall(state, CardCall::WritePage, port, slot, page);
    Transfer transfer = beginTransfer(state, port, slot, true);
    CardPort *target = transfer.port;
    if (!target)
        return transfer.result;
    if (faultStrikes(FaultKind::CardWrite))
        return DRIVER_FAILED;
    if (!data || page >= target->geometry.pageCount ||
        listed(target->faults.failingWritePages, page))
        return DRIVER_FAILED;
    const CardGeometry &geometry = target->geometry;
    // Without spare data the page's spare bytes stay as they are.
    std::uint8_t *raw = cardWriteSpan(*target, geometry.pageOffset(page),
                                      spare ? geometry.rawPageSize() : geometry.pageSize);
    if (!raw)
        return transfer.failed();
    std::memcpy(raw, data, geometry.pageSize);
    if (spare)
        std::memcpy(raw + geometry.pageSize, spare, geometry.spareSize);
    return wrote(state, transfer);
}

s32 eraseBlock(s32 port, s32 slot, u32 block, void *)
{
    iopTransferPoint();
    CardState &state = cardState();
    std::lock_guard lock(state.mutex);
    logCall(state, CardCall::EraseBlock, port, slot, block);
    Transfer transfer = beginTransfer(state, port, slot, true);
    CardPort *target = transfer.port;
    if (!target)
        return transfer.result;
    if (faultStrikes(FaultKind::CardErase))
        return DRIVER_FAILED;
    if (block >= target->geometry.blockCount() ||
        listed(target->faults.failingEraseBlocks, block))
        return DRIVER_FAILED;
    const CardGeometry &geometry = target->geometry;
    const std::size_t blockSize = std::size_t{geometry.pagesPerBlock} * geometry.rawPageSize();
    if (!eraseCardBytes(*target, geometry.pageOffset(block * geometry.pagesPerBlock), blockSize,
                        erasedByte(target->cardFlags)))
        return transfer.failed();
    return wrote(state, transfer);
}

s32 readFrame(s32 port, s32 slot, u32 frame, void *buffer)
{
    iopTransferPoint();
    CardState &state = cardState();
    std::lock_guard lock(state.mutex);
    logCall(state, CardCall::ReadFrame, port, slot, frame);
    Transfer transfer = beginTransfer(state, port, slot, false);
    CardPort *target = transfer.port;
    if (!target)
        return transfer.result;
    if (faultStrikes(FaultKind::FrameRead))
        return DRIVER_FAILED;
    if (!buffer || frame >= target->geometry.pageCount ||
        listed(target->faults.failingFrameReads, frame))
        return DRIVER_FAILED;
    if (!loadCardBytes(*target, target->geometry.pageOffset(frame), buffer, PSX_FRAME_SIZE))
        return transfer.failed();
    return CARD_DRIVER_OK;
}

s32 writeFrame(s32 port, s32 slot, u32 frame, const void *buffer, s32)
{
    iopTransferPoint();
    CardState &state = cardState();
    std::lock_guard lock(state.mutex);
    logCall(state, CardCall::WriteFrame, port, slot, frame);
    Transfer transfer = beginTransfer(state, port, slot, false);
    CardPort *target = transfer.port;
    if (!target)
        return transfer.result;
    if (faultStrikes(FaultKind::FrameWrite))
        return DRIVER_FAILED;
    if (!buffer || frame >= target->geometry.pageCount ||
        listed(target->faults.failingFrameWrites, frame))
        return DRIVER_FAILED;
    std::uint8_t *raw = cardWriteSpan(*target, target->geometry.pageOffset(frame), PSX_FRAME_SIZE);
    if (!raw)
        return transfer.failed();
    std::memcpy(raw, buffer, PSX_FRAME_SIZE);
    return wrote(state, transfer);
}

// Makes every write the port's card has taken reach its file, and the file
// the disk: one sync for the operation that ends with it. Not a transfer: a
// test's pull at a transfer does not count it.
s32 flushCard(s32 port, s32 slot)
{
    iopTransferPoint();
    CardState &state = cardState();
    std::lock_guard lock(state.mutex);
    logCall(state, CardCall::Flush, port, slot, 0);
    if (!validPort(port))
        return DRIVER_FAILED;
    CardPort &target = state.ports[port];
    const CardPort::ThreadView *view;
    if (s32 standing = standingOfCaller(target, &view))
        return standing;
    // An empty port, or a slot with no card, has taken no write.
    if (slot == ONLY_SLOT && target.inserted() &&
        !(flushCardWrites(target) && syncCardFile(target)))
        return CARD_DRIVER_HOST_REFUSED;
    return CARD_DRIVER_OK;
}

// Stands in every slot the card engine never calls.
s32 unusedEntry(void) { return DRIVER_FAILED; }

template <typename Fn> IopRoutine routine(Fn fn) { return reinterpret_cast<IopRoutine>(fn); }

static_assert(CARD_DRIVER_SPARE_SIZE >= PS2_PAGE_SIZE / PAGE_BYTES_PER_SPARE_BYTE);

} // namespace

void cardDriverInstall()
{
    CardDriverConfig config;
    {
        CardState &state = cardState();
        std::lock_guard lock(state.mutex);
        config = state.config;
    }
    const bool old = (config.version >> 8) == OLD_VERSION_MAJOR;
    std::vector<IopRoutine> entries(old ? OLD_TABLE_LENGTH : TABLE_LENGTH, routine(unusedEntry));
    entries[old ? CARD_SLOT_DETECT_OLD : CARD_SLOT_DETECT] = routine(detectCard);
    entries[CARD_SLOT_CARD_TYPE] = routine(getCardType);
    entries[CARD_SLOT_READ_PAGE] = routine(readPage);
    entries[CARD_SLOT_WRITE_PAGE] = routine(writePage);
    entries[CARD_SLOT_ERASE_BLOCK] = routine(eraseBlock);
    entries[CARD_SLOT_READ_FRAME] = routine(readFrame);
    entries[CARD_SLOT_WRITE_FRAME] = routine(writeFrame);
    if (!old) {
        entries[CARD_SLOT_GEOMETRY] = routine(getCardGeometry);
        entries[CARD_SLOT_IO_SEMA] = routine(getIoSema);
        entries[CARD_SLOT_FLUSH] = routine(flushCard);
    }
    if (config.tableLength > 0 && static_cast<std::size_t>(config.tableLength) < entries.size())
        entries.resize(static_cast<std::size_t>(config.tableLength));

    // Kernel calls are made without the port mutex held.
    s32 sema = old ? -1 : coreCreateSema(1, 1);
    if (sema >= 0)
        coreMarkCardIoSema(sema);
    {
        CardState &state = cardState();
        std::lock_guard lock(state.mutex);
        state.ioSema = sema;
        state.writesThrough = entries.size() <= static_cast<std::size_t>(CARD_SLOT_FLUSH);
    }
    iopRegisterLibrary(CARD_DRIVER_LIBRARY, config.version, entries);
}

} // namespace twk
