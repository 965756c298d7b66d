/* Image files of cards: the PS2 image's info file, and the kinds of PSX image a restore takes */
#pragma once

#include <cstddef>

#include "common/types.h"

extern "C" {

/*
 * A PS2 image is the data area of every page, page 0 first, without spare
 * bytes or header. The geometry it was made with goes to a separate 16-byte
 * info file, little-endian, written whole; nothing reads it back.
 */

#define IMAGE_INFO_MAGIC "MCI2"
#define IMAGE_INFO_MAGIC_SIZE 4

struct ImageInfoHeader {
    char magic[IMAGE_INFO_MAGIC_SIZE]; /* "MCI2", not terminated */
    u16 pageSize;
    u16 pagesPerBlock;
    u32 pageCount;
    u32 cardFlags; /* the 8-bit card flags in the low byte */
};
static_assert(sizeof(ImageInfoHeader) == 16, "the info file is 16 bytes");
static_assert(offsetof(ImageInfoHeader, magic) == 0);
static_assert(offsetof(ImageInfoHeader, pageSize) == 4);
static_assert(offsetof(ImageInfoHeader, pagesPerBlock) == 6);
static_assert(offsetof(ImageInfoHeader, pageCount) == 8);
static_assert(offsetof(ImageInfoHeader, cardFlags) == 12);

/* The info file of an image of this geometry. */
void fillImageInfo(ImageInfoHeader *info, u32 pageSize, u32 pagesPerBlock, u32 pageCount,
                   u32 cardFlags);

/*
 * A raw PSX image is the card's frames one after the other, frame 0 first,
 * with no header; a formatted card's image begins "MC". A restore also takes
 * the images of three other tools: the same run of frames behind a header of
 * their own, told apart by a marker at the start of the file. Only the marker
 * and the header's length matter here. A file that matches no marker is taken
 * as a raw image of an unformatted card.
 */

struct PsxImageKind {
    const char *marker; /* nullptr: matches any file */
    u32 markerLength;
    const char *message; /* what a restore says it found */
    const char *name;    /* in refusals; nullptr for no known kind */
    u32 dataOffset;      /* where the first frame starts */
};

/* The longest marker: the bytes the detection may look at. */
#define PSX_IMAGE_MARKER_MAX 11

/* The kind of an image from the first `length` bytes of its file (a marker
 * longer than them does not match); never null. */
const PsxImageKind *psxImageKindOf(const u8 *start, u32 length);

/* Whether an image file of fileBytes bytes holds the whole card of
 * frameCount frames of frameSize bytes: from its data offset on when its kind
 * is known, exactly one card when it is not. */
s32 psxImageHoldsCard(const PsxImageKind *kind, u64 fileBytes, u32 frameSize, u32 frameCount);

} /* extern "C" */
