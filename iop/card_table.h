/* The card driver's routines as the engine binds them, the card table, its monitor and the card I/O lock */
#pragma once

#include "common/card_protocol.h"
#include "common/types.h"
#include "platform/iop/card_driver.h"
#include "platform/iop/iop_library.h"

extern "C" {

/* The driver's routines, bound by bindCardDriver; null where the library
 * has none. */
extern CardDetectFn DetectCard;
extern CardTypeFn GetCardType;
extern CardGeometryFn GetCardGeometry;
extern CardIoSemaFn GetIoSema;
extern CardFlushFn FlushCard;
extern CardReadPageFn ReadPage;
extern CardWritePageFn WritePage;
extern CardEraseBlockFn EraseBlock;
extern CardReadFrameFn ReadPSXPage;
extern CardWriteFrameFn WritePSXPage;

/* One CardInfo per port, under cardTableBusy. */
extern u8 cardTable[CARD_TABLE_SIZE];
extern volatile s32 cardTableBusy;

/* The monitor refreshes the table every MONITOR_PERIOD_US until stopMonitor
 * is MONITOR_STOP; MONITOR_STOP_WAIT_US, longer than a period, is long
 * enough for it to see the request and end. */
#define MONITOR_STOP 1
#define MONITOR_PERIOD_US 2000000
#define MONITOR_STOP_WAIT_US 3000000
extern volatile s32 stopMonitor;

/* The routine at `slot` of the resident library's entry table, or null. */
IopRoutine getLibraryEntry(const char *name, u16 version, u32 slot);
void bindCardDriver(void);
/* Describes slot 0 of each port in cardTable, under cardTableBusy. */
void refreshCardTable(void);
void cardMonitorThread(void *arg);
/* The driver's I/O semaphore, when the library has one. */
void lockCardIo(void);
void unlockCardIo(void);

} /* extern "C" */
