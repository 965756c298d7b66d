/* The TGA file header: the screenshot writes it, the skin pictures hold it */
#pragma once

/*
 * An uncompressed true-colour TGA file: TGA_HEADER_SIZE bytes of header, then
 * the pixel block (B, G, R and, with 32 bits a pixel, A). The header's fields
 * by their offsets; 16-bit fields are little-endian.
 */
#define TGA_HEADER_SIZE 18
#define TGA_ID_LENGTH_AT 0         /* bytes of image ID after the header */
#define TGA_COLOUR_MAP_TYPE_AT 1   /* 0: no colour map */
#define TGA_IMAGE_TYPE_AT 2
#define TGA_COLOUR_MAP_FIRST_AT 3  /* 16 bits */
#define TGA_COLOUR_MAP_LENGTH_AT 5 /* 16 bits */
#define TGA_COLOUR_MAP_BITS_AT 7
#define TGA_WIDTH_AT 12            /* 16 bits */
#define TGA_HEIGHT_AT 14           /* 16 bits */
#define TGA_BITS_PER_PIXEL_AT 16
#define TGA_DESCRIPTOR_AT 17

/* Image type: uncompressed true colour. */
#define TGA_TRUE_COLOUR 2

/* Descriptor: the alpha bits of a pixel, and where the first pixel lies. */
#define TGA_ALPHA_BITS_MASK 0x0F
#define TGA_RIGHT_FIRST 0x10
#define TGA_TOP_FIRST 0x20
#define TGA_INTERLEAVE_MASK 0xC0
