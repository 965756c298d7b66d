/* Command line: the option table and the parsing of one run's arguments */
#include "ee/core/command_line.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/memory_card.h"
#include "platform/ee/ee_console.h"

/* "-forceps2" without a size: a standard 8 MB card. */
#define FORCED_PS2_BLOCKS 1024
#define FORCED_PS2_PAGES (FORCED_PS2_BLOCKS * PS2_PAGES_PER_BLOCK)
#define NUMBER_AUTOMATIC_BASE 0

enum OptionKind {
    OPTION_COMMAND, /* names the command; with a path for the image commands */
    OPTION_NUMBER,  /* sets a field to the number that follows */
    OPTION_FLAG,    /* sets a field to 1 */
};

struct CommandLineOption {
    const char *text; /* an argument that begins with this text matches */
    OptionKind kind;
    s32 command;      /* OPTION_COMMAND */
    s32 *field;       /* OPTION_NUMBER, OPTION_FLAG */
    /* OPTION_NUMBER: the values the request can carry unchanged. */
    s64 lowest;
    s64 highest;
};

/* Ranges of the number options: what the request's field (or the card
 * engine's use of it) holds without wrapping. Counts are never negative. */
#define ANY_S32 INT32_MIN, INT32_MAX
#define COUNT_RANGE 0, MAX_PAGE_COUNT_OPTION
#define U16_RANGE 0, UINT16_MAX
#define U8_RANGE 0, UINT8_MAX
#define NOT_A_NUMBER 0, 0

CommandLineOptions commandLineOptions;

/* Tried in this order; the first option an argument begins with is taken. */
static const CommandLineOption options[] = {
    {"-make_img=", OPTION_COMMAND, COMMAND_MAKE_IMAGE, nullptr, NOT_A_NUMBER},
    {"-restore_img=", OPTION_COMMAND, COMMAND_RESTORE_IMAGE, nullptr, NOT_A_NUMBER},
    {"-nformat", OPTION_COMMAND, COMMAND_FULL_FORMAT, nullptr, NOT_A_NUMBER},
    {"-fformat", OPTION_COMMAND, COMMAND_QUICK_FORMAT, nullptr, NOT_A_NUMBER},
    {"-unformat", OPTION_COMMAND, COMMAND_UNFORMAT, nullptr, NOT_A_NUMBER},
    {"-port=", OPTION_NUMBER, COMMAND_NONE, &commandLineOptions.port, ANY_S32},
    {"-slot=", OPTION_NUMBER, COMMAND_NONE, &commandLineOptions.slot, ANY_S32},
    {"-no_iopreset", OPTION_FLAG, COMMAND_NONE, &commandLineOptions.noIopReset, NOT_A_NUMBER},
    {"-forcepsx", OPTION_FLAG, COMMAND_NONE, &commandLineOptions.forcePsx, NOT_A_NUMBER},
    {"-forceps2", OPTION_FLAG, COMMAND_NONE, &commandLineOptions.forcePs2, NOT_A_NUMBER},
    {"-tpages=", OPTION_NUMBER, COMMAND_NONE, &commandLineOptions.totalPages, COUNT_RANGE},
    {"-bsize=", OPTION_NUMBER, COMMAND_NONE, &commandLineOptions.pagesPerBlock, U16_RANGE},
    {"-psize=", OPTION_NUMBER, COMMAND_NONE, &commandLineOptions.pageSize, U16_RANGE},
    {"-mcflags=", OPTION_NUMBER, COMMAND_NONE, &commandLineOptions.cardFlags, U8_RANGE},
    {"-tblocks=", OPTION_NUMBER, COMMAND_NONE, &commandLineOptions.totalBlocks, COUNT_RANGE},
};

/* A signed number in decimal, 0x hexadecimal or 0 octal, and nothing else.
 * A value outside the option's range or text that is not such a number is
 * refused with a message that names the option: a wrapped or half-read value
 * would name another card or geometry. The field keeps its value then. */
static void takeNumber(const CommandLineOption *option, const char *rest)
{
    char *end = nullptr;
    errno = 0;
    long long value = strtoll(rest, &end, NUMBER_AUTOMATIC_BASE);
    if (end == rest || *end != '\0') {
        eePrintf("Nieprawidlowa liczba w opcji %s%s\n", option->text, rest);
        commandLineOptions.optionRefused = 1;
        return;
    }
    if (errno == ERANGE || value < option->lowest || value > option->highest) {
        eePrintf("Liczba poza zakresem w opcji %s%s (od %lld do %lld)\n", option->text, rest,
                 (long long)option->lowest, (long long)option->highest);
        commandLineOptions.optionRefused = 1;
        return;
    }
    *option->field = (s32)value;
}

static void takeCommand(const CommandLineOption *option, const char *rest)
{
    CommandLineOptions *o = &commandLineOptions;
    if (o->commandGiven == 1) {
        eePrintf("Wiecej niz jedna komenda. Ignorowanie pozostalych!\n");
        return;
    }
    o->commandGiven = 1;
    o->command = option->command;
    if (option->command != COMMAND_MAKE_IMAGE && option->command != COMMAND_RESTORE_IMAGE)
        return;
    /* A path longer than the field is not kept at all: a shortened path would
     * name another file. The request builder refuses the command. */
    if (strlen(rest) > IMAGE_PATH_MAX) {
        o->imagePathTooLong = 1;
        return;
    }
    strcpy(o->imagePath, rest);
}

static void takeArgument(const char *argument)
{
    for (const CommandLineOption &option : options) {
        size_t length = strlen(option.text);
        if (strncmp(argument, option.text, length) != 0)
            continue;
        const char *rest = argument + length;
        switch (option.kind) {
        case OPTION_COMMAND:
            takeCommand(&option, rest);
            break;
        case OPTION_NUMBER:
            takeNumber(&option, rest);
            break;
        case OPTION_FLAG:
            *option.field = 1;
            break;
        }
        return;
    }
}

void parseCommandLine(int argc, const char *const argv[])
{
    CommandLineOptions *o = &commandLineOptions;
    memset(o, 0, sizeof(*o));
    o->pageSize = PS2_PAGE_SIZE;
    o->pagesPerBlock = PS2_PAGES_PER_BLOCK;
    o->cardFlags = PS2_CARD_FLAGS;

    for (int i = 1; i < argc; i++) {
        if (argv[i][0] == '-')
            takeArgument(argv[i]);
    }

    if (o->forcePs2 == 1 && o->totalPages == 0 && o->totalBlocks == 0) {
        o->totalBlocks = FORCED_PS2_BLOCKS;
        o->totalPages = FORCED_PS2_PAGES;
    }
}
