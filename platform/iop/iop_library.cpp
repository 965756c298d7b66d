// The resident-library lookup for modules.
#include "platform/iop/iop_library.h"

#include "platform/console/iop_core.h"

IopRoutine *iopFindLibraryEntries(const IopLibraryDescriptor *descriptor)
{
    return twk::coreFindLibraryEntries(descriptor);
}
