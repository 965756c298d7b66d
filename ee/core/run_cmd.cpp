/* Command path: start-up, time base, video, the request and its progress, for the command given */
#include "ee/core/run_cmd.h"

#include "ee/core/command_line.h"
#include "ee/core/progress_cmd.h"
#include "ee/core/request_cmd.h"
#include "ee/core/stage_pause.h"
#include "ee/core/startup.h"
#include "ee/core/time_base.h"
#include "ee/engine/card_engine.h"
#include "platform/ee/ee_console.h"

// Number of stagePause loops run after the progress display ends and before the final message is
// printed.
#define PAUSES_AFTER_COMMAND 5

s32 runCommandLine(int argc, const char *const argv[], Edition edition)
{
    parseCommandLine(argc, argv);
    if (commandLineOptions.optionRefused == 1)
        return RUN_FAILED;
    if (commandLineOptions.command == COMMAND_NONE) {
        eePrintf("Brak komendy!\n");
        return RUN_NO_COMMAND;
    }

    // A failed bind returns before the timer and video are set up, so no request is built.
    if (startUpCmd() == 0)
        return RUN_FAILED;
    initTimer();
    initVideo(edition);

    // Its result is not read; a refusal shows only through cardOpStatus.failed, which failRequest
    // sets and the final return tests.
    prepareOperationIopCmd();
    doProgressCmd();

    for (s32 i = 0; i < PAUSES_AFTER_COMMAND; i++)
        stagePause();
    eePrintf("Komenda wykonana!\n");
    return cardOpStatus.failed == 0 ? RUN_SUCCEEDED : RUN_FAILED;
}
