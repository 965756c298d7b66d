/* IOP resident-library registry: finding a loaded library's entry table */
#pragma once

#include <cstddef>

#include "common/types.h"

extern "C" {

/*
 * A resident library exports an entry table: a list of routine addresses
 * ending with an empty (null) entry. A routine is addressed by its index in
 * the list, its slot. A lookup names the library by an 8-character name and a
 * version: it matches a registered library of the same name whose major
 * version (high byte) is equal and whose minor version is the same or newer.
 */

typedef void (*IopRoutine)(void);

struct IopLibraryDescriptor {
    u32 reserved0;
    u32 reserved1;
    u16 version;
    u16 reserved2;
    char name[8]; /* not terminated when all 8 are used */
};
static_assert(sizeof(IopLibraryDescriptor) == 20);
static_assert(offsetof(IopLibraryDescriptor, version) == 8);
static_assert(offsetof(IopLibraryDescriptor, name) == 12);

/* The entry table of the resident library that the descriptor names, or
 * nullptr when none is registered. */
IopRoutine *iopFindLibraryEntries(const IopLibraryDescriptor *descriptor);

} /* extern "C" */
