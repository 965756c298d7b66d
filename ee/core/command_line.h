/* Command line: the options of one run and the command they name */
#pragma once

#include <cstdint>

#include "common/types.h"

/* Longest image path the command line keeps, without its NUL. */
#define IMAGE_PATH_MAX 259
/* Largest page count "-tpages=" takes, and "-tblocks=" may come to: what the
 * options' signed fields hold. */
#define MAX_PAGE_COUNT_OPTION INT32_MAX

enum Command {
    COMMAND_NONE = 0,
    COMMAND_FULL_FORMAT = 1,   /* "-nformat" */
    COMMAND_QUICK_FORMAT = 2,  /* "-fformat" */
    COMMAND_UNFORMAT = 3,      /* "-unformat" */
    COMMAND_MAKE_IMAGE = 4,    /* "-make_img=": card to image file */
    COMMAND_RESTORE_IMAGE = 5, /* "-restore_img=": image file to card */
    COMMAND_LAST = COMMAND_RESTORE_IMAGE,
};

struct CommandLineOptions {
    s32 commandGiven;
    s32 noIopReset;
    s32 port;
    s32 slot;
    s32 forcePsx;
    s32 forcePs2;
    s32 totalPages;
    s32 totalBlocks;
    s32 pageSize;
    s32 pagesPerBlock;
    s32 cardFlags;
    s32 command;
    /* 1 when the image path given was longer than imagePath holds: the path is
     * not kept and the command is refused rather than run on a cut path. */
    s32 imagePathTooLong;
    /* 1 when a number option's value was refused (not a number, or out of
     * its range): the run ends failed before anything is done. */
    s32 optionRefused;
    char imagePath[IMAGE_PATH_MAX + 1];
};

extern CommandLineOptions commandLineOptions;

/* Fills commandLineOptions from the arguments (argv[0] is not examined). */
void parseCommandLine(int argc, const char *const argv[]);
