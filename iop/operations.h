/* The eight card operations, each run by its worker inside the operation frame */
#pragma once

#include "common/card_protocol.h"

extern "C" {

/* A make-image gathers pages in a chunk of this many bytes and writes the
 * image file a chunk at a time: no page may be larger. */
#define PS2_IMAGE_CHUNK_SIZE 0x8000

void formatPS2(const CardOpRequest *request);     /* ps2_format.cpp */
void unformatPS2(const CardOpRequest *request);   /* ps2_unformat.cpp */
void writePS2image(const CardOpRequest *request); /* ps2_image.cpp */
void readPS2image(const CardOpRequest *request);
void writePSXimage(const CardOpRequest *request); /* psx_image.cpp */
void readPSXimage(const CardOpRequest *request);
void formatPSX(const CardOpRequest *request);     /* psx_format.cpp */
void unformatPSX(const CardOpRequest *request);

} /* extern "C" */
