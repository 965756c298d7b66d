// Tests of the texture sets: where each places its pictures in video memory, and what survives.
#include <gtest/gtest.h>

#include <vector>

#include "ee/core/video.h"
#include "ee/ui/skin.h"
#include "ee/ui/texture_sets.h"
#include "platform/console/display.h"
#include "tests/skin/skin_fixture.h"

namespace {

using twk::skintest::SkinTest;

// One picture of a set and where the set must put it.
struct Placed {
    SkinPicture picture;
    u32 offset; // bytes behind the frame buffers
};

// One texture set: its upload function, its pictures in the order their uploads must be queued,
// and the bytes it uses in all.
struct SetCase {
    const char *name;
    s32 (*upload)();
    std::vector<Placed> pictures;
    // Bytes from the end of the frame buffers to the video-memory pointer once the set is
    // uploaded.
    u32 total;
};

// Every offset and total listed is a multiple of 8192 bytes, and each picture's offset is the
// previous one's plus the space that picture takes.
const SetCase SETS[] = {
    {.name = "main menu", .upload = uploadMainMenuSet,
     .pictures = {{SKIN_SLOT_TITLE, 0}, {SKIN_SLOT1_LABEL, 196608}, {SKIN_SLOT2_LABEL, 245760},
                  {SKIN_PS2_CARD, 278528}, {SKIN_PSX_CARD, 425984}, {SKIN_QUESTION_MARK, 573440},
                  {SKIN_SLOT_HIGHLIGHT, 770048}},
     .total = 819200},
    {.name = "PS2 card menu", .upload = uploadPS2McMenuSet,
     .pictures = {{SKIN_SIDE_PANEL, 0}, {SKIN_BANNER, 786432}, {SKIN_PS2_HEADING, 1048576},
                  {SKIN_SELECTION_BAR, 1097728}, {SKIN_FORMAT_LABEL, 1228800},
                  {SKIN_UNFORMAT_LABEL, 1261568}, {SKIN_QUICK_FORMAT_LABEL, 1310720},
                  {SKIN_FULL_FORMAT_LABEL, 1327104}, {SKIN_MAKE_IMAGE_LABEL, 1343488},
                  {SKIN_WRITE_IMAGE_LABEL, 1392640}},
     .total = 1441792},
    {.name = "PSX card menu", .upload = uploadPSXMcMenuSet,
     .pictures = {{SKIN_SIDE_PANEL, 0}, {SKIN_BANNER, 786432}, {SKIN_PSX_HEADING, 1048576},
                  {SKIN_SELECTION_BAR, 1097728}, {SKIN_FORMAT_LABEL, 1228800},
                  {SKIN_UNFORMAT_LABEL, 1261568}, {SKIN_QUICK_FORMAT_LABEL, 1310720},
                  {SKIN_FULL_FORMAT_LABEL, 1327104}, {SKIN_MAKE_IMAGE_LABEL, 1343488},
                  {SKIN_WRITE_IMAGE_LABEL, 1392640}},
     .total = 1441792},
    {.name = "size dialog", .upload = uploadSizeDialogSet,
     .pictures = {{SKIN_DIALOG_PANEL, 0}, {SKIN_WARNING, 573440}, {SKIN_SIZE_PROMPT, 770048},
                  {SKIN_SIZE_8MB, 851968}, {SKIN_SIZE_16MB, 868352}, {SKIN_SIZE_32MB, 884736},
                  {SKIN_SIZE_64MB, 917504}, {SKIN_SIZE_128MB, 950272}},
     .total = 983040},
    {.name = "format confirmation", .upload = uploadFormatConfirmSet,
     .pictures = {{SKIN_DIALOG_PANEL, 0}, {SKIN_WARNING, 573440}, {SKIN_YES, 770048},
                  {SKIN_NO, 786432}, {SKIN_FORMAT_QUESTION, 802816},
                  {SKIN_ANSWER_HIGHLIGHT, 1032192}},
     .total = 1081344},
    {.name = "unformat confirmation", .upload = uploadUnFormatConfirmSet,
     .pictures = {{SKIN_DIALOG_PANEL, 0}, {SKIN_WARNING, 573440}, {SKIN_YES, 770048},
                  {SKIN_NO, 786432}, {SKIN_UNFORMAT_QUESTION, 802816},
                  {SKIN_ANSWER_HIGHLIGHT, 999424}},
     .total = 1048576},
    {.name = "progress dialog", .upload = uploadProgressSet,
     .pictures = {{SKIN_DIALOG_PANEL, 0}, {SKIN_WARNING, 573440}, {SKIN_CHECK_MARK, 770048},
                  {SKIN_CROSS, 901120}, {SKIN_KEEP_CARD_TEXT, 1032192},
                  {SKIN_SUCCESS_TEXT, 1130496}, {SKIN_FAILURE_TEXT, 1212416},
                  {SKIN_BAR_FRAME, 1294336}, {SKIN_RED_CAP, 1392640}, {SKIN_RED_BODY, 1409024},
                  {SKIN_GREEN_CAP, 1425408}, {SKIN_GREEN_BODY, 1441792}, {SKIN_GREY_CAP, 1458176},
                  {SKIN_GREY_BODY, 1474560}},
     .total = 1490944},
    {.name = "image-write dialog", .upload = uploadImageWriteSet,
     .pictures = {{SKIN_DIALOG_PANEL, 0}, {SKIN_WARNING, 573440}, {SKIN_USB_ICON, 770048},
                  {SKIN_HDD_ICON, 786432}, {SKIN_IMAGE_WRITE_PROMPT, 802816}},
     .total = 901120},
    {.name = "image-read dialog", .upload = uploadImageReadSet,
     .pictures = {{SKIN_DIALOG_PANEL, 0}, {SKIN_WARNING, 573440}, {SKIN_USB_ICON, 770048},
                  {SKIN_HDD_ICON, 786432}, {SKIN_IMAGE_READ_PROMPT, 802816}},
     .total = 901120},
    {.name = "image-restore confirmation", .upload = uploadImageReadConfirmSet,
     .pictures = {{SKIN_DIALOG_PANEL, 0}, {SKIN_WARNING, 573440}, {SKIN_YES, 770048},
                  {SKIN_NO, 786432}, {SKIN_IMAGE_READ_QUESTION, 802816},
                  {SKIN_ANSWER_HIGHLIGHT, 1032192}},
     .total = 1081344},
    {.name = "thanks panel", .upload = uploadThxSet,
     .pictures = {{SKIN_DIALOG_PANEL, 0}, {SKIN_THANKS_TEXT, 573440}}, .total = 1146880},
};

// Two 640x512 frame buffers of 4 bytes a pixel lie ahead of every set.
constexpr u32 FRAME_BUFFERS_BYTES = 2 * 640 * 512 * 4;
// 4 MiB is 4194304 bytes; after the frame buffers' 2621440, 1572864 bytes remain, and the largest
// total, 1490944, fits.
constexpr u32 VIDEO_MEMORY_BYTES = 4u << 20;

class TextureSetTest : public SkinTest {
protected:
    // Sets place their pictures starting right behind the two frame buffers.
    u32 start() const { return FRAME_BUFFERS_BYTES; }
    u32 offsetOf(SkinPicture picture) const { return skinTextures[picture].vramAddress - start(); }
    // How far the upload has moved gsGlobal's video-memory pointer past the frame buffers.
    u32 used() const { return gsGlobal->vramPointer - start(); }
};

TEST_F(TextureSetTest, EverySetPlacesItsPicturesBackToBackBehindTheFrameBuffers)
{
    // Only the background's drawer sets its address.
    constexpr u32 BACKGROUND_MARK = 0x1234;
    // A value no set would compute, so the check below shows that no set writes the background's
    // address.
    skinTextures[SKIN_BACKGROUND].vramAddress = BACKGROUND_MARK;
    for (const SetCase &set : SETS) {
        SCOPED_TRACE(set.name);
        // Something else in video memory first: every set starts afresh.
        uploadProgressSet();
        // Every set reports 1 on success.
        EXPECT_EQ(set.upload(), 1);
        for (const Placed &placed : set.pictures) {
            EXPECT_EQ(offsetOf(placed.picture), placed.offset) << "picture #" << placed.picture;
            // Buffer width is the picture's width in units of 64 pixels, rounded up: 167 gives
            // (167 + 63) / 64 = 3.
            EXPECT_EQ(skinTextures[placed.picture].bufferWidth,
                      (skinTextures[placed.picture].width + 63) / 64);
        }
        EXPECT_EQ(used(), set.total);
        EXPECT_LE(start() + used(), VIDEO_MEMORY_BYTES);
        EXPECT_EQ(skinTextures[SKIN_BACKGROUND].vramAddress, BACKGROUND_MARK)
            << "no set names the background";

        // Each picture's upload is queued, in the set's order, as placed.
        gkQueueExecute(gsGlobal);
        set.upload();
        const std::vector<twk::QueuedCommand> queued = twk::displayQueuedCommands(gsGlobal);
        // Exactly one command per picture, each an upload, with nothing else queued.
        ASSERT_EQ(queued.size(), set.pictures.size());
        for (size_t i = 0; i < queued.size(); ++i) {
            const SkinTexture &texture = skinTextures[set.pictures[i].picture];
            EXPECT_EQ(queued[i].kind, twk::QueuedCommand::UPLOAD);
            EXPECT_EQ(queued[i].pixels, texture.pixels);
            EXPECT_EQ(queued[i].texture.address, texture.vramAddress);
            EXPECT_EQ(queued[i].texture.bufferWidth, texture.bufferWidth);
            EXPECT_EQ(queued[i].texture.psm, texture.psm);
        }

        // The same set again, in the same frame: the same places.
        set.upload();
        for (const Placed &placed : set.pictures)
            EXPECT_EQ(offsetOf(placed.picture), placed.offset) << "picture #" << placed.picture;
    }
}

TEST_F(TextureSetTest, TheDeviceDialogsLeaveTheCardMenusSelectionBarWhereItWas)
{
    // All four pairs of card menu and device dialog.
    for (s32 (*cardMenu)() : {uploadPS2McMenuSet, uploadPSXMcMenuSet})
        for (s32 (*deviceDialog)() : {uploadImageWriteSet, uploadImageReadSet}) {
            cardMenu();
            EXPECT_EQ(offsetOf(SKIN_SIDE_PANEL), 0u);
            EXPECT_EQ(offsetOf(SKIN_SELECTION_BAR), 1097728u);
            deviceDialog();
            // Both device dialogs end 901120 bytes in, before the selection bar's 1097728, so
            // their pictures cannot overlap it.
            EXPECT_EQ(used(), 901120u);
            EXPECT_EQ(offsetOf(SKIN_SELECTION_BAR), 1097728u);
            // The dialog's end never passes the bar's start, and the bar's address stays as the
            // card menu set it.
            EXPECT_LE(used(), offsetOf(SKIN_SELECTION_BAR));
        }
}

} // namespace
