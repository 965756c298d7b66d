/* Menu state: its first values and the card-size scale */
#include "ee/ui/menu_state.h"

#include <cstring>

#include "ee/engine/card_engine.h"

#define MIB (1024u * 1024u)

const u32 cardSizeBytes[CARD_SIZE_COUNT] = {8 * MIB, 16 * MIB, 32 * MIB, 64 * MIB, 128 * MIB};

MenuStateRecord MenuState;

void initMenuState(void)
{
    // Starting on no port lets the main menu's auto-selection pick port 0, or port 1 if only that
    // one is usable.
    MenuState.selectedPort = NO_PORT;
    MenuState.quickFormat = 0;
    MenuState.selectedOperation = OPERATION_FORMAT;
    MenuState.confirmChoice = CONFIRM_NO;
    MenuState.storageDevice = STORAGE_HDD;
    memset(&cardOpStatus, 0, sizeof(cardOpStatus));
}

s32 sizeIndexOfCard(const CardInfo *card)
{
    u32 capacity = card->pageCount * (u32)card->pageSize;
    // Scans from the largest step down and stops at the first smaller size the capacity exceeds: a
    // 16 MiB card is not above 16 MiB but is above 8 MiB, so it gets index 1.
    for (s32 index = CARD_SIZE_LARGEST; index > 0; index--) {
        if (capacity > cardSizeBytes[index - 1])
            return index;
    }
    return 0;
}
