/* Menu state: the user's choices shared by every screen, result codes, fade durations, card sizes */
#pragma once

#include "common/card_protocol.h"
#include "common/types.h"
#include "ee/core/time_base.h"

/* What an input handler answers its screen, and a screen the handler that
 * opened it. */
enum ScreenResult {
    SCREEN_STAY = 1,    /* keep running this screen (handlers only) */
    SCREEN_BACK = 0,    /* leave normally, after the screen's fade-out */
    SCREEN_UNWIND = -1, /* leave at once, no fade, and so must every screen below */
};

/* Fade durations in time-base units (10 microseconds). */
static constexpr u32 FADE_MENU_UNITS = TIME_UNITS_PER_SECOND * 6 / 10;
static constexpr u32 FADE_DIALOG_UNITS = TIME_UNITS_PER_SECOND * 15 / 100;
static_assert(FADE_MENU_UNITS == 60000 && FADE_DIALOG_UNITS == 15000);

/* Card-menu items, the values of selectedOperation. */
enum CardOperation {
    OPERATION_FORMAT = 0,
    OPERATION_UNFORMAT = 1,
    OPERATION_MAKE_IMAGE = 2,    /* card to file */
    OPERATION_RESTORE_IMAGE = 3, /* file to card */
    OPERATION_COUNT = 4,
};

enum ConfirmAnswer { CONFIRM_YES = 0, CONFIRM_NO = 1 };
enum StorageDevice { STORAGE_HDD = 0, STORAGE_USB = 1 };
#define NO_PORT (-1)

/* The card-size scale of sizeChoice and cardSizeIndex: 8, 16, 32, 64, 128 MiB. */
#define CARD_SIZE_COUNT 5
#define CARD_SIZE_LARGEST (CARD_SIZE_COUNT - 1)
extern const u32 cardSizeBytes[CARD_SIZE_COUNT];

struct MenuStateRecord {
    s32 quickFormat;       /* 0 full, 1 quick */
    s32 selectedOperation; /* a CardOperation, kept between visits of the card menus */
    s32 selectedPort;      /* NO_PORT, 0 or 1; written by the main menu only */
    s32 confirmChoice;     /* a ConfirmAnswer; every confirmation opens on CONFIRM_NO */
    s32 padValid;          /* 1 when this frame's pad read delivered data */
    s32 sizeChoice;        /* the size dialog's choice on the card-size scale */
    s32 cardSizeIndex;     /* the selected card's own size on the same scale */
    s32 storageDevice;     /* a StorageDevice */
    s32 padOpened;         /* 1 when the start-up opened and set up the pad */
    u32 prevButtons;       /* buttons held at the last examined pad read, active high */
};

/* The one record of the user's choices, zero at program start. */
extern MenuStateRecord MenuState;

/* Sets the first values of the choices and clears the EE copy of the
 * operation status; padValid, sizes, padOpened and prevButtons stay. */
void initMenuState(void);
/* The card-size index of a card-table entry: its capacity (pages x page size,
 * 32-bit) above 64 MiB gives 4, above 32 MiB 3, above 16 MiB 2, above 8 MiB
 * 1, else 0. */
s32 sizeIndexOfCard(const CardInfo *card);
