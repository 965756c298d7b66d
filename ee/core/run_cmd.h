/* Command path: the run of the one command a command line names, and its result */
#pragma once

#include "common/types.h"
#include "ee/core/video.h"

/* What runCommandLine answers, and tarnwick_cmd exits with. */
enum CommandLineResult {
    RUN_SUCCEEDED = 0,  /* the command ran and the card engine reported success */
    RUN_NO_COMMAND = 1, /* the arguments hold no command; nothing was done */
    RUN_FAILED = 2,     /* failed, refused, or the card engine could not be bound */
};

/* Parses the arguments and, when they hold a command, runs it to its end:
 * start-up, time base, video, request, progress. The edition decides the
 * video set-up. Returns a CommandLineResult. */
s32 runCommandLine(int argc, const char *const argv[], Edition edition = EDITION_GUI);
