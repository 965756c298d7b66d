/* Card driver binding, the card table, the card monitor and the card I/O lock */
#include "iop/card_table.h"

#include <cstring>

#include "iop/busy_flags.h"
#include "platform/iop/iop_console.h"
#include "platform/iop/iop_kernel.h"

/*
 * The card driver "mcman" is a resident library; its routines are found by
 * slot in its entry table. The newer library (0x200) has every routine the
 * engine uses; the older one (0x100) has the detection routine at another
 * slot and neither the geometry query nor the I/O semaphore. The flush, which
 * makes the card hold every write it has taken, is bound when the library
 * offers it; a driver whose writes are done when they return has none.
 *
 * The card table describes slot 0 of each port: a PS2 card with the geometry
 * the driver reports, a PSX card or PocketStation with the fixed PSX
 * geometry, or all zero.
 */

CardDetectFn DetectCard;
CardTypeFn GetCardType;
CardGeometryFn GetCardGeometry;
CardIoSemaFn GetIoSema;
CardFlushFn FlushCard;
CardReadPageFn ReadPage;
CardWritePageFn WritePage;
CardEraseBlockFn EraseBlock;
CardReadFrameFn ReadPSXPage;
CardWriteFrameFn WritePSXPage;

u8 cardTable[CARD_TABLE_SIZE];
volatile s32 cardTableBusy;
volatile s32 stopMonitor;

#define LIBRARY_NAME_SIZE sizeof(((IopLibraryDescriptor *)nullptr)->name)


/* Fixed geometry of PSX cards and PocketStations in the table. */
#define PSX_TABLE_PAGES_PER_BLOCK 128

IopRoutine getLibraryEntry(const char *name, u16 version, u32 slot)
{
    if (!name)
        return nullptr;

    IopLibraryDescriptor descriptor;
    memset(&descriptor, 0, sizeof(descriptor));
    descriptor.version = version;
    for (u32 i = 0; i < LIBRARY_NAME_SIZE && name[i] != '\0'; i++)
        descriptor.name[i] = name[i];

    IopRoutine *entries = iopFindLibraryEntries(&descriptor);
    if (!entries)
        return nullptr;

    u32 count = 0;
    while (entries[count])
        count++;
    return slot < count ? entries[slot] : nullptr;
}

void bindCardDriver(void)
{
    DetectCard = (CardDetectFn)getLibraryEntry(CARD_DRIVER_LIBRARY, CARD_DRIVER_VERSION, CARD_SLOT_DETECT);
    GetCardGeometry =
        (CardGeometryFn)getLibraryEntry(CARD_DRIVER_LIBRARY, CARD_DRIVER_VERSION, CARD_SLOT_GEOMETRY);
    GetIoSema = (CardIoSemaFn)getLibraryEntry(CARD_DRIVER_LIBRARY, CARD_DRIVER_VERSION, CARD_SLOT_IO_SEMA);
    FlushCard = (CardFlushFn)getLibraryEntry(CARD_DRIVER_LIBRARY, CARD_DRIVER_VERSION, CARD_SLOT_FLUSH);

    u16 version = CARD_DRIVER_VERSION;
    if (!DetectCard || !GetCardGeometry) {
        version = CARD_DRIVER_VERSION_OLD;
        DetectCard = (CardDetectFn)getLibraryEntry(CARD_DRIVER_LIBRARY, version, CARD_SLOT_DETECT_OLD);
    }

    GetCardType = (CardTypeFn)getLibraryEntry(CARD_DRIVER_LIBRARY, version, CARD_SLOT_CARD_TYPE);
    ReadPage = (CardReadPageFn)getLibraryEntry(CARD_DRIVER_LIBRARY, version, CARD_SLOT_READ_PAGE);
    ReadPSXPage = (CardReadFrameFn)getLibraryEntry(CARD_DRIVER_LIBRARY, version, CARD_SLOT_READ_FRAME);
    WritePage = (CardWritePageFn)getLibraryEntry(CARD_DRIVER_LIBRARY, version, CARD_SLOT_WRITE_PAGE);
    WritePSXPage =
        (CardWriteFrameFn)getLibraryEntry(CARD_DRIVER_LIBRARY, version, CARD_SLOT_WRITE_FRAME);
    EraseBlock = (CardEraseBlockFn)getLibraryEntry(CARD_DRIVER_LIBRARY, version, CARD_SLOT_ERASE_BLOCK);
}

void lockCardIo(void)
{
    if (GetIoSema)
        iopWaitSema(GetIoSema());
}

void unlockCardIo(void)
{
    if (GetIoSema)
        iopSignalSema(GetIoSema());
}

static s32 detectSlot0(s32 port)
{
    s32 result = DetectCard(port, 0);
    if (result != CARD_DETECT_PRESENT && result >= CARD_DETECT_RETRY_LOWEST)
        result = DetectCard(port, 0);
    return result;
}

static void describePort(s32 port, CardInfo *entry)
{
    if (detectSlot0(port) != CARD_DETECT_PRESENT)
        return;

    entry->cardType = GetCardType(port, 0);
    switch (entry->cardType) {
    case CARD_TYPE_PS2:
        if (!GetCardGeometry || GetCardGeometry(port, 0, &entry->pageSize, &entry->pagesPerBlock,
                                                &entry->pageCount, &entry->cardFlags) != CARD_DRIVER_OK)
            memset(entry, 0, sizeof(*entry));
        break;
    case CARD_TYPE_PSX:
    case CARD_TYPE_PDA:
        entry->pageSize = PSX_FRAME_SIZE;
        entry->pagesPerBlock = PSX_TABLE_PAGES_PER_BLOCK;
        entry->pageCount = PSX_CARD_FRAMES;
        entry->cardFlags = 0;
        break;
    default:
        memset(entry, 0, sizeof(*entry));
        break;
    }
}

void refreshCardTable(void)
{
    takeBusyFlag(&cardTableBusy, REFRESH_WAIT_US);
    memset(cardTable, 0, sizeof(cardTable));

    if (!DetectCard || !GetCardType) {
        releaseBusyFlag(&cardTableBusy);
        iopPrintf("twkIOP: Function problem!\n");
        return;
    }

    for (s32 port = 0; port < CARD_PORT_COUNT; port++) {
        CardInfo entry;
        memset(&entry, 0, sizeof(entry));
        describePort(port, &entry);
        memcpy(cardTable + (u32)port * sizeof(CardInfo), &entry, sizeof(entry));
    }
    releaseBusyFlag(&cardTableBusy);
}

void cardMonitorThread(void *arg)
{
    (void)arg;
    while (stopMonitor != MONITOR_STOP) {
        lockCardIo();
        refreshCardTable();
        unlockCardIo();
        iopDelayThread(MONITOR_PERIOD_US);
    }
    iopExitDeleteThread();
}
