// The skin pictures as the build embeds them: each array is a TGA file's pixel block
// (rows top first; 32-bit pictures B, G, R, A, 24-bit pictures B, G, R), writable and
// aligned to 16 bytes so that loadSkin converts it in place and uploads read it by DMA.
#pragma once

#include "common/types.h"

extern "C" {
extern u8 skinAsset01[]; // #1 640x512 24-bit: background: light field between grey bars over black bands
extern u8 skinAsset02[]; // #2 336x68 32-bit: "Wybierz slot", with a faded mirror image
extern u8 skinAsset03[]; // #3 131x54 32-bit: "slot 1", with a faded mirror image
extern u8 skinAsset04[]; // #4 109x50 32-bit: "slot 2", with a faded mirror image
extern u8 skinAsset05[]; // #5 167x154 32-bit: photograph of a black PS2 memory card (8 MB)
extern u8 skinAsset06[]; // #6 229x157 32-bit: question mark with a faded mirror image (a port without a usable card)
extern u8 skinAsset07[]; // #7 507x22 32-bit: translucent selection bar
extern u8 skinAsset08[]; // #8 149x36 32-bit: translucent highlight behind the chosen answer
extern u8 skinAsset09[]; // #9 153x24 32-bit: translucent highlight behind the chosen slot
extern u8 skinAsset10[]; // #10 346x512 24-bit: side panel: a pale close-up of a PS2 memory card
extern u8 skinAsset11[]; // #11 484x85 32-bit: product banner: "Tarnwick", credit line, "v1.0"
extern u8 skinAsset12[]; // #12 185x20 32-bit: "PS2 Memory Card"
extern u8 skinAsset13[]; // #13 110x12 32-bit: "Formatowanie"
extern u8 skinAsset14[]; // #14 129x13 32-bit: "Odformatowanie"
extern u8 skinAsset15[]; // #15 41x15 32-bit: "pełne"
extern u8 skinAsset16[]; // #16 60x17 32-bit: "szybkie"
extern u8 skinAsset17[]; // #17 183x16 32-bit: "Tworzenie obrazu karty"
extern u8 skinAsset18[]; // #18 192x16 32-bit: "Wgrywanie obrazu karty"
extern u8 skinAsset19[]; // #19 429x311 32-bit: dialog panel with its frame and shadow
extern u8 skinAsset20[]; // #20 237x135 32-bit: red warning triangle with a faded mirror image
extern u8 skinAsset21[]; // #21 288x18 32-bit: "Wybierz wielkość swojej karty"
extern u8 skinAsset22[]; // #22 51x16 32-bit: "8 MB"
extern u8 skinAsset23[]; // #23 64x16 32-bit: "16 MB"
extern u8 skinAsset24[]; // #24 65x16 32-bit: "32 MB"
extern u8 skinAsset25[]; // #25 65x16 32-bit: "64 MB"
extern u8 skinAsset26[]; // #26 77x16 32-bit: "128 MB"
extern u8 skinAsset27[]; // #27 51x23 32-bit: "Tak"
extern u8 skinAsset28[]; // #28 46x23 32-bit: "Nie"
extern u8 skinAsset29[]; // #29 388x69 32-bit: the format question, three lines
extern u8 skinAsset30[]; // #30 326x18 32-bit: "Proszę nie wyjmować karty pamięci"
extern u8 skinAsset31[]; // #31 285x17 32-bit: "Operacja zakończona powodzeniem."
extern u8 skinAsset32[]; // #32 308x17 32-bit: "Operacja zakończona niepowodzeniem."
extern u8 skinAsset33[]; // #33 368x41 32-bit: empty progress-bar frame with a faded mirror image
extern u8 skinAsset34[]; // #34 1x17 24-bit: red end cap strip
extern u8 skinAsset35[]; // #35 1x17 24-bit: red body strip
extern u8 skinAsset36[]; // #36 1x17 24-bit: green end cap strip
extern u8 skinAsset37[]; // #37 1x17 24-bit: green body strip
extern u8 skinAsset38[]; // #38 1x17 24-bit: grey end cap strip
extern u8 skinAsset39[]; // #39 1x17 24-bit: grey body strip
extern u8 skinAsset40[]; // #40 360x82 32-bit: the unformat question, four lines
extern u8 skinAsset41[]; // #41 344x35 32-bit: which device to save the image on, two lines
extern u8 skinAsset42[]; // #42 331x35 32-bit: which device to load the image from, two lines
extern u8 skinAsset43[]; // #43 48x22 32-bit: USB memory stick icon
extern u8 skinAsset44[]; // #44 53x51 32-bit: opened hard-disk drive icon
extern u8 skinAsset45[]; // #45 405x72 32-bit: the question before writing an image to the card, three lines
extern u8 skinAsset46[]; // #46 163x150 32-bit: photograph of a grey PSX memory card
extern u8 skinAsset47[]; // #47 188x22 32-bit: "PSX Memory Card"
extern u8 skinAsset48[]; // #48 200x120 32-bit: green disc with a check mark, with a faded mirror image
extern u8 skinAsset49[]; // #49 200x120 32-bit: red disc with a cross, with a faded mirror image
extern u8 skinAsset50[]; // #50 388x286 32-bit: thanks text on a translucent panel
}
