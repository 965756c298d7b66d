/* PS2 card unformat: erase every block so that every page reads erased */
#include "iop/op_frame.h"
#include "iop/operations.h"
#include "iop/page_io.h"
#include "platform/iop/iop_console.h"

/*
 * Every whole block of the page count is erased; pages behind the last whole
 * block are left as they are. A page count that holds no whole block would
 * erase nothing, and is refused.
 */

void unformatPS2(const CardOpRequest *request)
{
    OpGeometry geometry;
    s32 fds[OP_MAX_FILES];
    if (!beginOperation(OP_UNFORMAT_PS2, request, &geometry, fds))
        return;

    u32 pagesPerBlock = geometry.pagesPerBlock;
    u32 blocks = geometry.pageCount / pagesPerBlock;
    if (blocks == 0) {
        iopPrintf("IOP: unformatPS2 refused: %u pages hold no whole block of %u pages\n",
                  geometry.pageCount, pagesPerBlock);
        refuseOperation(0);
        return;
    }
    EraseFailures failures;
    u32 progress = eraseAllBlocks(request->port, request->slot, blocks, pagesPerBlock, &failures);
    if (opCardLost) {
        abandonOperation(0, nullptr, progress);
        return;
    }
    finishOperation(OP_UNFORMAT_PS2, 0, nullptr, failures.count > 0);
}
