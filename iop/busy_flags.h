/* The busy flags that guard the engine's shared records, and how long their users sleep between tries */
#pragma once

#include "common/types.h"

extern "C" {

/*
 * A flag is 0 when free. The IOP runs one thread at a time and a thread gives
 * the core up only where it waits, so a test and a set with no wait between
 * them cannot be split.
 *
 * The sleeps between tries are a few microseconds off the round figures
 * (100 011 rather than 100 000, the refresh's 103 003, the status query's
 * 10 011): threads that poll with different periods then do not wake in step,
 * finding the flag taken by each other time after time.
 */

/* A new request waiting for the last worker to end, and every wait for
 * cardTableBusy but the refresh's. */
#define BUSY_WAIT_US 100011
/* The card-table refresh waiting for cardTableBusy. */
#define REFRESH_WAIT_US 103003
/* The status query waiting for statusBusy. */
#define STATUS_QUERY_WAIT_US 10011
/* A worker's status writes waiting for statusBusy. */
#define STATUS_WRITE_WAIT_US 10000
/* The final status of an operation that opens no file (the formats and
 * unformats) waits less. */
#define FINAL_STATUS_WAIT_US 1000

/* Waits, sleeping sleepUs between tries, until the flag is 0, then sets it. */
void takeBusyFlag(volatile s32 *flag, u32 sleepUs);
void releaseBusyFlag(volatile s32 *flag);

} /* extern "C" */
