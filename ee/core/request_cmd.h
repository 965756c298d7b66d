/* Command-line request builder: the card-engine request named by the options */
#pragma once

#include "common/card_protocol.h"
#include "common/types.h"
#include "ee/core/command_line.h"
#include "platform/ee/ee_hdd.h"

/* "hdd0:" followed by a whole command-line image path and its NUL. */
#define PARTITION_BUFFER_SIZE (sizeof(EE_HDD_DEVICE) - 1 + IMAGE_PATH_MAX + 1)

/* What fillRequestCmd answers when there is nothing to send. */
#define NO_FUNCTION 0
/* What fillRequestCmd answers when "-tblocks=" comes to more pages than
 * "-tpages=" takes. */
#define PAGE_COUNT_TOO_LARGE (-1)

enum PathRuleResult {
    PATH_OK = 0,
    PATH_NO_SLASH = 1,  /* an HDD path without '/' after the partition */
    PATH_TOO_LONG = 2,  /* the path would not fit the request's field */
    PATH_NOT_AT_START = 3, /* "hdd0:" stands in the path, but not at its start */
};

/* Builds the request for the options and the card table, sends it with the
 * command's function number and returns 1; also 1 when no branch or command
 * applies and nothing was sent. -1 when the request was refused on the EE side
 * (port, path, hard disk): nothing sent, cardOpStatus set to failed. */
s32 prepareOperationIopCmd(void);

/* The first occurrence of c in text, or nullptr (also for an empty text). */
char *findChar(char *text, char c);

/* Fills every field of the request but the two paths from the options and the
 * card table (port must be 0 or 1). Returns the function number to send,
 * NO_FUNCTION when no branch or command applies, or PAGE_COUNT_TOO_LARGE. */
s32 fillRequestCmd(const CommandLineOptions *options, const CardInfo *table,
                   CardOpRequest *request);
/* Splits an HDD image path ("hdd0:part/file" or "hdd0:/part/file") into the
 * partition ("hdd0:part", into a PARTITION_BUFFER_SIZE buffer) and the path
 * the card engine opens ("pfs0:file", into the request's field). A path that
 * names "hdd0:" elsewhere than at its start has no partition to split. */
PathRuleResult splitHddPath(const char *imagePath, char *partition, char *requestPath);
/* The info file's path beside a PS2 image: the file name's extension becomes
 * IMAGE_INFO_EXTENSION, which a name without one gets after a dot. */
PathRuleResult makeInfoPath(const char *requestPath, char *infoPath);
