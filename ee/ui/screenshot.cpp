/* Screenshot: the last drawn frame read back from the GS through VIF1 into a TGA file on the host */
#include "ee/ui/screenshot.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ee/core/video.h"
#include "ee/ui/tga.h"
#include "platform/ee/ee_console.h"
#include "platform/ee/ee_fio.h"
#include "platform/ee/ee_hardware.h"
#include "platform/ee/ee_iop.h"

/* The picture: the whole PAL frame, read in strips of 64 rows. */
#define SHOT_WIDTH GK_SCREEN_WIDTH
#define SHOT_HEIGHT GK_SCREEN_HEIGHT
#define STRIP_ROWS 64
#define STRIP_COUNT (SHOT_HEIGHT / STRIP_ROWS)
#define PIXEL_BYTES 4
#define STRIP_PIXELS (SHOT_WIDTH * STRIP_ROWS)
#define STRIP_BYTES (STRIP_PIXELS * PIXEL_BYTES) /* 0x28000 */
#define STRIP_ALIGNMENT 128
#define FRAME_WIDTH_UNITS (SHOT_WIDTH / GK_BUFFER_WIDTH_UNIT)
#define FILE_ALPHA 255

#define SHOT_NAME_SIZE 256
#define SHOT_NAME_FORMAT "host:snap/screenshot%04d.tga"
#define SHOT_OPEN_FLAGS (EE_O_WRONLY | EE_O_CREAT | EE_O_TRUNC) /* 0x602 */

/* The file's TGA header: no image ID, no colour map, uncompressed true
 * colour, 32 bits a pixel, 8 alpha bits, rows top first. */
#define SHOT_BITS_PER_PIXEL 32
#define SHOT_ALPHA_BITS 8

/* The channel's start with its direction; the start bit stays set while the
 * channel runs. */
#define CHCR_SEND (EE_CHCR_FROM_MEMORY | EE_CHCR_START)
#define CHCR_RECEIVE EE_CHCR_START
#define CHCR_BUSY EE_CHCR_START

/* The read-back packet: four VIF codes in the first quadword, then DIRECT's
 * GIF data: a tag and the five A+D writes of its one loop. */
#define GS_WRITES 5
#define DIRECT_QUADWORDS (1 + GS_WRITES)
#define PACKET_QUADWORDS (1 + DIRECT_QUADWORDS)
#define VIF_CODE(command, immediate) (((u32)(command) << EE_VIF_COMMAND_SHIFT) | (u32)(immediate))
#define GIF_TAG_PACKED_AD_LOOPS(loops)                                                           \
    ((u64)(loops) | (1ULL << EE_GIF_EOP_BIT) | ((u64)EE_GIF_FLG_PACKED << EE_GIF_FLG_SHIFT) |  \
     (1ULL << EE_GIF_NREG_SHIFT))
#define PIXELS_PER_QUADWORD (EE_QUADWORD_BYTES / PIXEL_BYTES)

s32 screenshotCounter = 0;
static char screenshotName[SHOT_NAME_SIZE];


/* Lets GIF path 3 run again. */
alignas(EE_QUADWORD_BYTES) static const u32 unmaskPath3[4] = {
    VIF_CODE(EE_VIF_MSKPATH3, 0), VIF_CODE(EE_VIF_NOP, 0), VIF_CODE(EE_VIF_NOP, 0),
    VIF_CODE(EE_VIF_NOP, 0)};

static u32 physicalAddress(const void *memory)
{
    return (u32)(uintptr_t)memory & EE_PHYSICAL_ADDRESS_MASK;
}

static void waitChannelIdle(void)
{
    while (eeRead32(EE_VIF1_CHCR) & CHCR_BUSY) {
    }
}

static void waitVifIdle(void)
{
    while (eeRead32(EE_VIF1_STAT) & EE_VIF1_STAT_BUSY) {
    }
}

/* The read-back packet for a rectangle: VIF1 masks GIF path 3 and waits for
 * it to drain, then passes DIRECT's GIF data to the GS: the source buffer,
 * the rectangle's corner and size, FINISH, and the transfer's direction,
 * local to host. */
static void buildReadBackPacket(void *packet, u32 base, u32 widthUnits, s32 x, s32 y, s32 width,
                                s32 height)
{
    u32 *codes = (u32 *)packet;
    u64 *tag = (u64 *)packet + 2;

    codes[0] = VIF_CODE(EE_VIF_NOP, 0);
    codes[1] = VIF_CODE(EE_VIF_MSKPATH3, EE_VIF_MSKPATH3_MASK_BIT);
    codes[2] = VIF_CODE(EE_VIF_FLUSHA, 0);
    codes[3] = VIF_CODE(EE_VIF_DIRECT, DIRECT_QUADWORDS);
    tag[0] = GIF_TAG_PACKED_AD_LOOPS(GS_WRITES);
    tag[1] = EE_GIF_AD;
    tag[2] = base | ((u64)widthUnits << EE_BITBLTBUF_WIDTH_SHIFT);
    tag[3] = EE_GS_BITBLTBUF;
    tag[4] = (u64)(u32)x | ((u64)(u32)y << EE_TRXPOS_Y_SHIFT);
    tag[5] = EE_GS_TRXPOS;
    tag[6] = (u64)(u32)width | ((u64)(u32)height << EE_TRXREG_HEIGHT_SHIFT);
    tag[7] = EE_GS_TRXREG;
    tag[8] = 0;
    tag[9] = EE_GS_FINISH;
    tag[10] = EE_TRXDIR_LOCAL_TO_HOST;
    tag[11] = EE_GS_TRXDIR;
}

/* Sends the packet through VIF1 and waits until VIF1 has passed it on.
 * Answers the channel's control as it was before, which restoreChannel puts
 * back. */
static u32 sendReadBackPacket(const void *packet)
{
    u32 savedChcr = eeRead32(EE_VIF1_CHCR);
    if (savedChcr & CHCR_BUSY)
        eePrintf("Problem z VIF1!!\n");
    eeFlushCache(EE_CACHE_WRITEBACK_DATA);

    eeWrite32(EE_VIF1_QWC, PACKET_QUADWORDS);
    eeWrite32(EE_VIF1_MADR, physicalAddress(packet));
    eeWrite32(EE_VIF1_CHCR, CHCR_SEND);
    eeSync();
    waitChannelIdle();
    waitVifIdle();
    return savedChcr;
}

/* Turns VIF1's FIFO and the GS bus towards memory and receives count
 * quadwords of pixels into destination. */
static void receivePixels(void *destination, u32 count)
{
    eeWrite32(EE_VIF1_STAT, EE_VIF1_STAT_FIFO_TO_MEMORY);
    eeWrite64(EE_GS_BUSDIR, EE_BUSDIR_LOCAL_TO_HOST);
    eeFlushCache(EE_CACHE_WRITEBACK_DATA);

    eeWrite32(EE_VIF1_QWC, count);
    eeWrite32(EE_VIF1_MADR, physicalAddress(destination));
    eeWrite32(EE_VIF1_CHCR, CHCR_RECEIVE);
    eeSync();
    waitChannelIdle();
}

/* Gives the channel its control back, turns the FIFO and the bus towards the
 * GS again and lets path 3 run. */
static void restoreChannel(u32 savedChcr)
{
    eeWrite32(EE_VIF1_CHCR, savedChcr);
    eeSync();
    waitVifIdle();

    eeWrite32(EE_VIF1_STAT, 0);
    eeWrite64(EE_GS_BUSDIR, EE_BUSDIR_HOST_TO_LOCAL);
    eeWrite128(EE_VIF1_FIFO, unmaskPath3);
}

void readFrameBufferStrip(void *packet, void *destination, u32 base, u32 widthUnits, s32 x, s32 y,
                          s32 width, s32 height)
{
    buildReadBackPacket(packet, base, widthUnits, x, y, width, height);
    u32 savedChcr = sendReadBackPacket(packet);
    receivePixels(destination, (u32)(width * height) / PIXELS_PER_QUADWORD);
    restoreChannel(savedChcr);
}

/* The file's header: every field not set here is 0 (no image ID, no colour
 * map). */
static void tgaHeaderOfShot(u8 header[TGA_HEADER_SIZE])
{
    memset(header, 0, TGA_HEADER_SIZE);
    header[TGA_IMAGE_TYPE_AT] = TGA_TRUE_COLOUR;
    header[TGA_WIDTH_AT] = (u8)(SHOT_WIDTH & 0xFF);
    header[TGA_WIDTH_AT + 1] = (u8)(SHOT_WIDTH >> 8);
    header[TGA_HEIGHT_AT] = (u8)(SHOT_HEIGHT & 0xFF);
    header[TGA_HEIGHT_AT + 1] = (u8)(SHOT_HEIGHT >> 8);
    header[TGA_BITS_PER_PIXEL_AT] = SHOT_BITS_PER_PIXEL;
    header[TGA_DESCRIPTOR_AT] = TGA_TOP_FIRST | SHOT_ALPHA_BITS;
}

void takeScreenshot(void)
{
    /* Without the strip buffer no picture can be taken: no file, and the
     * number stays for the next one. */
    u8 *strip = (u8 *)eeMemalign(STRIP_ALIGNMENT, STRIP_BYTES);
    if (!strip)
        return;
    memset(strip, 0, STRIP_BYTES);

    snprintf(screenshotName, SHOT_NAME_SIZE, SHOT_NAME_FORMAT, (int)screenshotCounter);
    screenshotCounter++;

    s32 fd = eeFioOpen(screenshotName, SHOT_OPEN_FLAGS);
    u8 header[TGA_HEADER_SIZE];
    tgaHeaderOfShot(header);
    eeFioWrite(fd, header, TGA_HEADER_SIZE);

    u32 frame = gsGlobal->screenBuffer[gsGlobal->activeBuffer];
    for (s32 i = 0; i < STRIP_COUNT; i++) {
        memset(strip, 0, STRIP_BYTES);
        readFrameBufferStrip(strip, strip, frame / EE_BITBLTBUF_BASE_UNIT, FRAME_WIDTH_UNITS, 0,
                             STRIP_ROWS * i, SHOT_WIDTH, STRIP_ROWS);
        for (u8 *pixel = strip; pixel < strip + STRIP_BYTES; pixel += PIXEL_BYTES) {
            u8 red = pixel[0];
            pixel[0] = pixel[2];
            pixel[2] = red;
            pixel[3] = FILE_ALPHA;
        }
        eeFioWrite(fd, strip, STRIP_BYTES);
    }

    eeFioClose(fd);
    eeFree(strip);
}
