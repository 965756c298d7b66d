/* The pad library on the EE: binding, opening a pad port, state, reads, mode */
#pragma once

#include "common/types.h"

extern "C" {

/*
 * One pad can be plugged in: port 0, slot 0. The program opens the port with
 * an area of its own (EE_PAD_AREA_SIZE bytes aligned to EE_PAD_AREA_ALIGN),
 * which the library fills at every read and keeps using until the port is
 * closed. A pad that is plugged in (at boot, or later) is looked for first:
 * its state is EE_PAD_STATE_LOOKING for a few vertical blanks, then
 * EE_PAD_STATE_STABLE; setting the main mode makes it busy (a settling state)
 * for a vertical blank. An unplugged pad is EE_PAD_STATE_DISCONNECTED. Any
 * other state is a pad that has not settled yet.
 *
 * A read copies the pad's button status record: the button word is a 16-bit
 * little-endian value at byte 2 in which a bit is 0 while its button is held.
 * Only a stable pad delivers data.
 */

enum {
    EE_PAD_STATE_DISCONNECTED = 0,
    EE_PAD_STATE_LOOKING = 2,
    EE_PAD_STATE_BUSY = 5,
    EE_PAD_STATE_STABLE = 6,
};

enum { EE_PAD_AREA_SIZE = 256, EE_PAD_AREA_ALIGN = 64 };
enum { EE_PAD_MODE_DIGITAL = 0, EE_PAD_MODE_ANALOG = 1 };
enum { EE_PAD_MODE_UNLOCKED = 0, EE_PAD_MODE_LOCKED = 3 };

/* The buttons' bits in the button word (and in the active-high set that is
 * its complement). */
enum {
    EE_PAD_SELECT = 0x0001,
    EE_PAD_L3 = 0x0002,
    EE_PAD_R3 = 0x0004,
    EE_PAD_START = 0x0008,
    EE_PAD_UP = 0x0010,
    EE_PAD_RIGHT = 0x0020,
    EE_PAD_DOWN = 0x0040,
    EE_PAD_LEFT = 0x0080,
    EE_PAD_L2 = 0x0100,
    EE_PAD_R2 = 0x0200,
    EE_PAD_L1 = 0x0400,
    EE_PAD_R1 = 0x0800,
    EE_PAD_TRIANGLE = 0x1000,
    EE_PAD_CIRCLE = 0x2000,
    EE_PAD_CROSS = 0x4000,
    EE_PAD_SQUARE = 0x8000,
};
enum { EE_PAD_BUTTONS_RELEASED = 0xFFFF };

/* The button status record a read delivers. */
struct EePadButtonStatus {
    u8 ok;          /* 0: the record holds the pad's data */
    u8 mode;        /* the pad's kind and mode: EE_PAD_ID_DIGITAL */
    u16 buttons;    /* a bit is 0 while its button is held */
    u8 unused[28];  /* the sticks and pressures of analog pads: not delivered */
};
enum { EE_PAD_RECORD_OK = 0, EE_PAD_ID_DIGITAL = 0x41 };
enum { EE_PAD_BUTTON_WORD_OFFSET = 2, EE_PAD_RECORD_SIZE = 32 };
static_assert(sizeof(EePadButtonStatus) == EE_PAD_RECORD_SIZE);
static_assert(__builtin_offsetof(EePadButtonStatus, buttons) == EE_PAD_BUTTON_WORD_OFFSET);

/* Forgets the library's client state. */
s32 eePadReset(void);
/* Binds the library to the pad servers of XPADMAN; 1 on success. */
s32 eePadInit(s32 mode);
/* Opens a pad port with the program's area: 1 opened, 0 when it cannot be
 * (the library is not bound, no such port or slot, an area that is null or not
 * aligned to EE_PAD_AREA_ALIGN, the port already open). */
s32 eePadPortOpen(s32 port, s32 slot, void *padArea);
/* Closes an open port; 1, or 0 when it was not open. */
s32 eePadPortClose(s32 port, s32 slot);
/* The pad's state (EE_PAD_STATE_*); EE_PAD_STATE_DISCONNECTED on a port that
 * is not open. */
s32 eePadGetState(s32 port, s32 slot);
/* Reads the button status record into *status: 1 when it delivered data, 0
 * when there is none (port not open, pad not stable), *status then as it
 * was. */
s32 eePadRead(s32 port, s32 slot, EePadButtonStatus *status);
/* Asks a stable pad to switch its main mode (EE_PAD_MODE_*, lock
 * EE_PAD_MODE_*LOCKED): 1 when the request was taken, 0 otherwise. */
s32 eePadSetMainMode(s32 port, s32 slot, s32 mode, s32 lock);

} /* extern "C" */
