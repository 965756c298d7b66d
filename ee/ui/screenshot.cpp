/* Screenshot: the last drawn frame read back from the GS through VIF1 into a TGA file on the host */
#include "ee/ui/screenshot.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ee/core/video.h"
#include "platform/ee/ee_console.h"
#include "platform/ee/ee_fio.h"
#include "platform/ee/ee_hardware.h"
#include "platform/ee/ee_iop.h"

/* The picture: the whole PAL frame, read in strips of 64 rows. */
#define SHOT_WIDTH 640
#define SHOT_HEIGHT 512
#define STRIP_ROWS 64
#define STRIP_COUNT (SHOT_HEIGHT / STRIP_ROWS)
#define PIXEL_BYTES 4
#define STRIP_PIXELS (SHOT_WIDTH * STRIP_ROWS)
#define STRIP_BYTES (STRIP_PIXELS * PIXEL_BYTES) /* 0x28000 */
#define STRIP_ALIGNMENT 128
#define FRAME_WIDTH_UNITS (SHOT_WIDTH / 64)
#define VRAM_BASE_UNIT 256
#define FILE_ALPHA 255

#define SHOT_NAME_SIZE 256
#define SHOT_NAME_FORMAT "host:snap/screenshot%04d.tga"
#define SHOT_OPEN_FLAGS (EE_O_WRONLY | EE_O_CREAT | EE_O_TRUNC) /* 0x602 */

/* TGA header: no image ID, no colour map, uncompressed true colour, 32 bits
 * a pixel, 8 alpha bits, origin at the top left. */
#define TGA_HEADER_SIZE 18
#define TGA_TRUE_COLOUR 2
#define TGA_BITS_PER_PIXEL 32
#define TGA_ALPHA8_TOP_LEFT 0x28

/* Registers. */
#define VIF1_CHCR 0x10009000
#define VIF1_MADR 0x10009010
#define VIF1_QWC 0x10009020
#define VIF1_STAT 0x10003C00
#define VIF1_FIFO 0x10005000
#define GS_BUSDIR 0x12001040
#define CHCR_BUSY 0x100
#define CHCR_SEND 0x101    /* from memory, start */
#define CHCR_RECEIVE 0x100 /* to memory, start */
#define VIF1_STAT_BUSY 0x1F000003 /* FIFO count and VIF state */
#define VIF1_STAT_FIFO_TO_MEMORY 0x00800000
#define BUSDIR_LOCAL_TO_HOST 1
#define BUSDIR_HOST_TO_LOCAL 0
#define PHYSICAL_ADDRESS_MASK 0x0FFFFFFF

/* The read-back packet: VIF codes, then a GIF tag and five A+D writes. */
#define PACKET_QUADWORDS 7
#define QUADWORD_BYTES 16
#define VIF_NOP 0x00000000
#define VIF_MSKPATH3_MASK 0x06008000
#define VIF_MSKPATH3_UNMASK 0x06000000
#define VIF_FLUSHA 0x13000000
#define VIF_DIRECT_6 0x50000006
#define GIF_TAG_NLOOP5_EOP_PACKED_NREG1 0x1000000000008005ULL
#define GIF_DESCRIPTOR_AD 0xEULL
#define GS_BITBLTBUF 0x50
#define GS_TRXPOS 0x51
#define GS_TRXREG 0x52
#define GS_TRXDIR 0x53
#define GS_FINISH 0x61
#define TRXDIR_LOCAL_TO_HOST 1
#define BUFFER_WIDTH_SHIFT 16
#define POSITION_Y_SHIFT 16
#define SIZE_HEIGHT_SHIFT 32
#define PIXELS_PER_QUADWORD 4

s32 screenshotCounter = 0;
static char screenshotName[SHOT_NAME_SIZE];

static const u8 tgaHeader[TGA_HEADER_SIZE] = {
    0, 0, TGA_TRUE_COLOUR, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    SHOT_WIDTH & 0xFF, SHOT_WIDTH >> 8, SHOT_HEIGHT & 0xFF, SHOT_HEIGHT >> 8,
    TGA_BITS_PER_PIXEL, TGA_ALPHA8_TOP_LEFT,
};

/* Lets GIF path 3 run again. */
alignas(QUADWORD_BYTES) static const u32 unmaskPath3[4] = {VIF_MSKPATH3_UNMASK, VIF_NOP, VIF_NOP,
                                                            VIF_NOP};

static u32 physicalAddress(const void *memory)
{
    return (u32)(uintptr_t)memory & PHYSICAL_ADDRESS_MASK;
}

static void waitChannelIdle(void)
{
    while (eeRead32(VIF1_CHCR) & CHCR_BUSY) {
    }
}

static void waitVifIdle(void)
{
    while (eeRead32(VIF1_STAT) & VIF1_STAT_BUSY) {
    }
}

void readFrameBufferStrip(void *packet, void *destination, u32 base, u32 widthUnits, s32 x, s32 y,
                          s32 width, s32 height)
{
    u32 count = (u32)(width * height) / PIXELS_PER_QUADWORD;
    u32 *codes = (u32 *)packet;
    u64 *tag = (u64 *)packet + 2;

    codes[0] = VIF_NOP;
    codes[1] = VIF_MSKPATH3_MASK;
    codes[2] = VIF_FLUSHA;
    codes[3] = VIF_DIRECT_6;
    tag[0] = GIF_TAG_NLOOP5_EOP_PACKED_NREG1;
    tag[1] = GIF_DESCRIPTOR_AD;
    tag[2] = base | ((u64)widthUnits << BUFFER_WIDTH_SHIFT);
    tag[3] = GS_BITBLTBUF;
    tag[4] = (u64)(u32)x | ((u64)(u32)y << POSITION_Y_SHIFT);
    tag[5] = GS_TRXPOS;
    tag[6] = (u64)(u32)width | ((u64)(u32)height << SIZE_HEIGHT_SHIFT);
    tag[7] = GS_TRXREG;
    tag[8] = 0;
    tag[9] = GS_FINISH;
    tag[10] = TRXDIR_LOCAL_TO_HOST;
    tag[11] = GS_TRXDIR;

    u32 savedChcr = eeRead32(VIF1_CHCR);
    if (savedChcr & CHCR_BUSY)
        eePrintf("Problem z VIF1!!\n");
    eeFlushCache(EE_CACHE_WRITEBACK_DATA);

    eeWrite32(VIF1_QWC, PACKET_QUADWORDS);
    eeWrite32(VIF1_MADR, physicalAddress(packet));
    eeWrite32(VIF1_CHCR, CHCR_SEND);
    eeSync();
    waitChannelIdle();
    waitVifIdle();

    eeWrite32(VIF1_STAT, VIF1_STAT_FIFO_TO_MEMORY);
    eeWrite64(GS_BUSDIR, BUSDIR_LOCAL_TO_HOST);
    eeFlushCache(EE_CACHE_WRITEBACK_DATA);

    eeWrite32(VIF1_QWC, count);
    eeWrite32(VIF1_MADR, physicalAddress(destination));
    eeWrite32(VIF1_CHCR, CHCR_RECEIVE);
    eeSync();
    waitChannelIdle();

    eeWrite32(VIF1_CHCR, savedChcr);
    eeSync();
    waitVifIdle();

    eeWrite32(VIF1_STAT, 0);
    eeWrite64(GS_BUSDIR, BUSDIR_HOST_TO_LOCAL);
    eeWrite128(VIF1_FIFO, unmaskPath3);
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
    eeFioWrite(fd, tgaHeader, TGA_HEADER_SIZE);

    u32 frame = gsGlobal->screenBuffer[gsGlobal->activeBuffer];
    for (s32 i = 0; i < STRIP_COUNT; i++) {
        memset(strip, 0, STRIP_BYTES);
        readFrameBufferStrip(strip, strip, frame / VRAM_BASE_UNIT, FRAME_WIDTH_UNITS, 0,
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
