/* Per-screen texture sets: the eleven lists of pictures and their upload */
#include "ee/ui/texture_sets.h"

#include "ee/core/video.h"
#include "ee/ui/skin.h"

// Counts elements at compile time, so it works only on the arrays themselves, not on pointers to
// them.
#define SET_LENGTH(set) (sizeof(set) / sizeof((set)[0]))

/* The card menus put the selection bar behind the panel, the banner and the
 * heading, where the device dialogs' smaller sets leave it intact. */
static const SkinPicture MAIN_MENU_SET[] = {
    SKIN_SLOT_TITLE, SKIN_SLOT1_LABEL, SKIN_SLOT2_LABEL, SKIN_PS2_CARD,
    SKIN_PSX_CARD,   SKIN_QUESTION_MARK, SKIN_SLOT_HIGHLIGHT,
};
static const SkinPicture PS2_MENU_SET[] = {
    SKIN_SIDE_PANEL,         SKIN_BANNER,            SKIN_PS2_HEADING,      SKIN_SELECTION_BAR,
    SKIN_FORMAT_LABEL,       SKIN_UNFORMAT_LABEL,    SKIN_QUICK_FORMAT_LABEL,
    SKIN_FULL_FORMAT_LABEL,  SKIN_MAKE_IMAGE_LABEL,  SKIN_WRITE_IMAGE_LABEL,
};
// Differs from PS2_MENU_SET only in its third picture, the PSX heading.
static const SkinPicture PSX_MENU_SET[] = {
    SKIN_SIDE_PANEL,         SKIN_BANNER,            SKIN_PSX_HEADING,      SKIN_SELECTION_BAR,
    SKIN_FORMAT_LABEL,       SKIN_UNFORMAT_LABEL,    SKIN_QUICK_FORMAT_LABEL,
    SKIN_FULL_FORMAT_LABEL,  SKIN_MAKE_IMAGE_LABEL,  SKIN_WRITE_IMAGE_LABEL,
};
// Eight pictures; no highlight, since the size choice uses none of the three filtered bars.
static const SkinPicture SIZE_DIALOG_SET[] = {
    SKIN_DIALOG_PANEL, SKIN_WARNING,   SKIN_SIZE_PROMPT, SKIN_SIZE_8MB,
    SKIN_SIZE_16MB,    SKIN_SIZE_32MB, SKIN_SIZE_64MB,   SKIN_SIZE_128MB,
};
// The three confirm sets differ only in the question at index 4; the answer highlight comes last.
static const SkinPicture FORMAT_CONFIRM_SET[] = {
    SKIN_DIALOG_PANEL, SKIN_WARNING, SKIN_YES, SKIN_NO, SKIN_FORMAT_QUESTION, SKIN_ANSWER_HIGHLIGHT,
};
static const SkinPicture UNFORMAT_CONFIRM_SET[] = {
    SKIN_DIALOG_PANEL, SKIN_WARNING, SKIN_YES, SKIN_NO, SKIN_UNFORMAT_QUESTION, SKIN_ANSWER_HIGHLIGHT,
};
// Fourteen pictures: both outcome marks and texts, the bar frame and all six colour strips, so a
// progress layer can draw any bar state.
static const SkinPicture PROGRESS_SET[] = {
    SKIN_DIALOG_PANEL, SKIN_WARNING,    SKIN_CHECK_MARK, SKIN_CROSS,      SKIN_KEEP_CARD_TEXT,
    SKIN_SUCCESS_TEXT, SKIN_FAILURE_TEXT, SKIN_BAR_FRAME, SKIN_RED_CAP,   SKIN_RED_BODY,
    SKIN_GREEN_CAP,    SKIN_GREEN_BODY, SKIN_GREY_CAP,   SKIN_GREY_BODY,
};
// The write and read sets differ only in their prompt.
static const SkinPicture IMAGE_WRITE_SET[] = {
    SKIN_DIALOG_PANEL, SKIN_WARNING, SKIN_USB_ICON, SKIN_HDD_ICON, SKIN_IMAGE_WRITE_PROMPT,
};
static const SkinPicture IMAGE_READ_SET[] = {
    SKIN_DIALOG_PANEL, SKIN_WARNING, SKIN_USB_ICON, SKIN_HDD_ICON, SKIN_IMAGE_READ_PROMPT,
};
static const SkinPicture IMAGE_READ_CONFIRM_SET[] = {
    SKIN_DIALOG_PANEL, SKIN_WARNING, SKIN_YES, SKIN_NO, SKIN_IMAGE_READ_QUESTION, SKIN_ANSWER_HIGHLIGHT,
};
static const SkinPicture THANKS_SET[] = {
    SKIN_DIALOG_PANEL, SKIN_THANKS_TEXT,
};

// Each picture's place in video memory follows from its position in the array, because allocations
// are handed out back to back.
static s32 uploadSet(const SkinPicture *pictures, u32 count)
{
    // Rewinding first makes each set start at the same place; without it, sets would stack up
    // until video memory runs out.
    gkVramClear(gsGlobal);
    for (u32 i = 0; i < count; ++i) {
        // Picture numbers index skinTextures directly, so loadSkin must have filled the records
        // before any set is uploaded.
        SkinTexture *texture = &skinTextures[pictures[i]];
        u32 size = gkTextureSize(texture->width, texture->height, texture->psm);
        // This overwrites the record's address each time; records of pictures left out of this set
        // keep addresses that now hold other pictures.
        texture->vramAddress = gkVramAlloc(gsGlobal, size, GK_ALLOC_TEXTURE);
        gkTextureSetBufferWidth(texture);
        gkTextureUpload(gsGlobal, texture);
    }
    return 1;
}

// Each wrapper passes its own array and length; uploadThxSet is used as the upload step of the
// thanks layer in thanks.cpp.
s32 uploadMainMenuSet(void) { return uploadSet(MAIN_MENU_SET, SET_LENGTH(MAIN_MENU_SET)); }
s32 uploadPS2McMenuSet(void) { return uploadSet(PS2_MENU_SET, SET_LENGTH(PS2_MENU_SET)); }
s32 uploadPSXMcMenuSet(void) { return uploadSet(PSX_MENU_SET, SET_LENGTH(PSX_MENU_SET)); }
s32 uploadSizeDialogSet(void) { return uploadSet(SIZE_DIALOG_SET, SET_LENGTH(SIZE_DIALOG_SET)); }
s32 uploadFormatConfirmSet(void)
{
    return uploadSet(FORMAT_CONFIRM_SET, SET_LENGTH(FORMAT_CONFIRM_SET));
}
s32 uploadUnFormatConfirmSet(void)
{
    return uploadSet(UNFORMAT_CONFIRM_SET, SET_LENGTH(UNFORMAT_CONFIRM_SET));
}
s32 uploadProgressSet(void) { return uploadSet(PROGRESS_SET, SET_LENGTH(PROGRESS_SET)); }
s32 uploadImageWriteSet(void) { return uploadSet(IMAGE_WRITE_SET, SET_LENGTH(IMAGE_WRITE_SET)); }
s32 uploadImageReadSet(void) { return uploadSet(IMAGE_READ_SET, SET_LENGTH(IMAGE_READ_SET)); }
s32 uploadImageReadConfirmSet(void)
{
    return uploadSet(IMAGE_READ_CONFIRM_SET, SET_LENGTH(IMAGE_READ_CONFIRM_SET));
}
s32 uploadThxSet(void) { return uploadSet(THANKS_SET, SET_LENGTH(THANKS_SET)); }
