// The card files' host I/O: writes merged into runs, reads through a window that moves with them.
//
// The card engine moves a card a page (or a block's erase) at a time; one
// host call per page would make the host, not the disk, set the pace. So
// adjacent writes gather in a run of up to CARD_WRITE_RUN_LIMIT bytes that
// reaches the file in one pwrite, and reads are served from a window of
// CARD_READ_WINDOW_SIZE bytes read in one pread. Erases are held back as a
// range of bytes that read erased, written over by the writes that follow
// them. Nothing maps the card, so the memory a card costs does not grow with
// it; the run and the window live in one block of host pages (host_pages.h).
// When a run and the erases must reach the file is told in cards_internal.h.
//
// A host write that fails - no space, an I/O error, the file cut short or
// read-only - is a refusal (refuseCardWrites): what was pending is dropped and
// every caller up to the driver answers it, so that no gathered write is lost
// without the card's threads learning of it. The disk may still refuse what
// the file took when it writes it back (a full file system under a sparse
// card file, NFS, an I/O error): the sync at the driver's flush and at the
// card's release meets that refusal, once for every write since the last.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>

#include "platform/console/cards_internal.h"
#include "platform/console/faults.h"
#include "platform/console/machine.h"

namespace twk {
namespace {

constexpr char SHORT_FILE[] = "the file is shorter than the card (cut by another program?)";
constexpr char WRITE_PROTECTED[] = "the card is write-protected (a read-only file)";

bool overlaps(std::uint64_t aStart, std::uint64_t aLength, std::uint64_t bStart,
              std::uint64_t bLength)
{
    return aStart < bStart + bLength && bStart < aStart + aLength;
}

// The file's size now; 0 when it cannot be told.
std::uint64_t fileSizeOf(const CardPort &port)
{
    struct stat info {};
    return ::fstat(port.fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

// Reads up to size bytes at offset; the count read (short at the end of the
// file), or -1 with errno set.
ssize_t readAt(int fd, std::uint64_t offset, std::uint8_t *to, std::size_t size)
{
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = ::pread(fd, to + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// Reads exactly size bytes at offset straight from the file.
bool readExactly(CardPort &port, std::uint64_t offset, std::uint8_t *to, std::size_t size)
{
    ssize_t got = readAt(port.fd, offset, to, size);
    if (got < 0)
        return logCardFailure(port, std::string("not read: ") + std::strerror(errno));
    if (static_cast<std::size_t>(got) < size)
        return logCardFailure(port, std::string("not read: ") + SHORT_FILE);
    return true;
}

// The port's buffers, allocated at their first use; false (logged) when the
// host has no memory for them.
bool haveBuffers(CardPort &port)
{
    if (!port.buffers)
        port.buffers = HostPages(CARD_WRITE_RUN_LIMIT + CARD_READ_WINDOW_SIZE);
    return port.buffers ? true : logCardFailure(port, "no memory for the card's buffers");
}
std::uint8_t *runBytes(CardPort &port) { return port.buffers.data(); }
std::uint8_t *windowBytes(CardPort &port) { return port.buffers.data() + CARD_WRITE_RUN_LIMIT; }

bool runOverlaps(const CardPort &port, std::uint64_t offset, std::size_t size)
{
    return port.runLength > 0 && overlaps(offset, size, port.runStart, port.runLength);
}

bool erasesOverlap(const CardPort &port, std::uint64_t offset, std::size_t size)
{
    return port.erasedLength > 0 && overlaps(offset, size, port.erasedStart, port.erasedLength);
}

// One pwrite, or the refusal a test set in the card's faults: the bytes
// before hostWritesFailFrom are written, a write that begins there fails.
ssize_t writeAt(CardPort &port, const std::uint8_t *from, std::size_t size, std::uint64_t offset)
{
    const std::uint64_t failFrom = port.faults.hostWritesFailFrom;
    if (offset + size > failFrom) {
        if (offset >= failFrom) {
            errno = port.faults.hostWriteError;
            return -1;
        }
        size = static_cast<std::size_t>(failFrom - offset);
    }
    return ::pwrite(port.fd, from, size, static_cast<off_t>(offset));
}

bool refused(CardPort &port, const std::string &reason)
{
    refuseCardWrites(port, reason);
    return false;
}

// Writes size bytes at offset to the file; false when the host refused them.
// A file cut short since the bytes were accepted is not grown back: only what
// it still holds is written, and the rest is refused.
bool writeToFile(CardPort &port, const std::uint8_t *from, std::uint64_t offset, std::size_t size)
{
    std::uint64_t fileSize = fileSizeOf(port);
    bool cut = offset + size > fileSize;
    if (cut)
        size = fileSize > offset ? static_cast<std::size_t>(fileSize - offset) : 0;
    while (size > 0) {
        ssize_t written = writeAt(port, from, size, offset);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return refused(port, written < 0 ? std::strerror(errno) : "nothing written");
        port.unsynced = true;
        from += written;
        offset += static_cast<std::uint64_t>(written);
        size -= static_cast<std::size_t>(written);
    }
    return cut ? refused(port, SHORT_FILE) : true;
}

bool flushRun(CardPort &port)
{
    if (port.runLength == 0)
        return true;
    std::size_t size = port.runLength;
    port.runLength = 0;
    return writeToFile(port, runBytes(port), port.runStart, size);
}

// Writes the held-back erases, from the window's buffer filled with the
// erased byte (the window is dropped).
bool flushErases(CardPort &port)
{
    if (port.erasedLength == 0)
        return true;
    std::uint64_t offset = port.erasedStart;
    std::uint64_t left = port.erasedLength;
    port.erasedLength = 0;
    port.windowLength = 0;
    const std::size_t filled =
        static_cast<std::size_t>(std::min<std::uint64_t>(CARD_READ_WINDOW_SIZE, left));
    std::uint8_t *fill = windowBytes(port);
    std::memset(fill, port.eraseFill, filled);
    while (left > 0) {
        const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(filled, left));
        if (!writeToFile(port, fill, offset, size))
            return false;
        offset += size;
        left -= size;
    }
    return true;
}

// A write takes the bytes it covers from the held-back erases: the range
// gives up its head or its tail, or goes to the file first when the write
// lands strictly inside it. False when the host refused the erases.
bool takeFromErases(CardPort &port, std::uint64_t offset, std::size_t size)
{
    if (!erasesOverlap(port, offset, size))
        return true;
    const std::uint64_t end = offset + size;
    const std::uint64_t erasedEnd = port.erasedStart + port.erasedLength;
    if (offset <= port.erasedStart) {
        port.erasedStart = std::min(erasedEnd, end);
        port.erasedLength = erasedEnd - port.erasedStart;
    } else if (end >= erasedEnd) {
        port.erasedLength = offset - port.erasedStart;
    } else {
        return flushErases(port);
    }
    return true;
}

// Whether the file still reaches end; refused when it does not (cut short by
// another program: writing past its end would make a sparse card).
bool fileReaches(CardPort &port, std::uint64_t end)
{
    if (end > port.fileSizeSeen) {
        port.fileSizeSeen = fileSizeOf(port);
        if (end > port.fileSizeSeen)
            return refused(port, SHORT_FILE);
    }
    return true;
}

// Moves the window to begin at offset, holding what the file has of the
// card from there. The window never holds bytes of the pending run: a run it
// would cover goes to the file first, and a write into it drops it. Held-back
// erases reach the file before any read.
bool moveWindow(CardPort &port, std::uint64_t offset)
{
    port.windowLength = 0;
    if (!haveBuffers(port))
        return false;
    std::uint64_t cardLeft = port.geometry.fileSize > offset ? port.geometry.fileSize - offset : 0;
    std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(CARD_READ_WINDOW_SIZE, cardLeft));
    if (runOverlaps(port, offset, wanted) && !flushRun(port))
        return false;
    ssize_t got = readAt(port.fd, offset, windowBytes(port), wanted);
    if (got < 0)
        return logCardFailure(port, std::string("not read: ") + std::strerror(errno));
    port.windowStart = offset;
    port.windowLength = static_cast<std::size_t>(got);
    return true;
}

bool windowHolds(const CardPort &port, std::uint64_t offset, std::size_t size)
{
    return offset >= port.windowStart && offset + size <= port.windowStart + port.windowLength;
}

} // namespace

bool flushCardWrites(CardPort &port, bool keepErases)
{
    bool written = flushRun(port);
    if (!keepErases)
        written = flushErases(port) && written;
    return written;
}

bool syncCardFile(CardPort &port)
{
    if (!port.unsynced)
        return true;
    port.unsynced = false;
    int synced;
    if (faultStrikes(FaultKind::CardSync)) {
        synced = -1;
        errno = EIO;
    } else {
        do {
            synced = ::fdatasync(port.fd);
        } while (synced != 0 && errno == EINTR);
    }
    return synced == 0 ||
           refused(port, std::string("the sync to the disk failed: ") + std::strerror(errno));
}

std::uint8_t *cardWriteSpan(CardPort &port, std::uint64_t offset, std::size_t size)
{
    assert(size <= CARD_WRITE_RUN_LIMIT);
    if (port.writeProtected) {
        refuseCardWrites(port, WRITE_PROTECTED);
        return nullptr;
    }
    const std::uint64_t end = offset + size;
    const bool joins = port.runLength > 0 && offset >= port.runStart &&
                       offset <= port.runStart + port.runLength &&
                       end - port.runStart <= CARD_WRITE_RUN_LIMIT;
    if (!joins) {
        if (!flushRun(port) || !haveBuffers(port))
            return nullptr;
        port.runStart = offset;
        port.fileSizeSeen = fileSizeOf(port);
    }
    if (!fileReaches(port, end) || !takeFromErases(port, offset, size))
        return nullptr;
    if (port.windowLength > 0 && overlaps(offset, size, port.windowStart, port.windowLength))
        port.windowLength = 0;
    port.runLength = static_cast<std::size_t>(std::max<std::uint64_t>(port.runLength, end - port.runStart));
    return runBytes(port) + (offset - port.runStart);
}

bool eraseCardBytes(CardPort &port, std::uint64_t offset, std::size_t size, std::uint8_t fill)
{
    if (runOverlaps(port, offset, size)) {
        // Over pending writes an erase is one more write into the run.
        std::uint8_t *raw = cardWriteSpan(port, offset, size);
        if (raw)
            std::memset(raw, fill, size);
        return raw != nullptr;
    }
    if (port.writeProtected)
        return refused(port, WRITE_PROTECTED);
    if (!haveBuffers(port) || !fileReaches(port, offset + size))
        return false;
    const bool extends = port.erasedLength > 0 && port.eraseFill == fill &&
                         offset >= port.erasedStart &&
                         offset <= port.erasedStart + port.erasedLength;
    if (!extends) {
        if (!flushErases(port))
            return false;
        port.erasedStart = offset;
        port.eraseFill = fill;
    }
    port.erasedLength = std::max(port.erasedLength, offset + size - port.erasedStart);
    if (port.windowLength > 0 && overlaps(offset, size, port.windowStart, port.windowLength))
        port.windowLength = 0;
    return true;
}

bool loadCardBytes(CardPort &port, std::uint64_t offset, void *buffer, std::size_t size)
{
    auto *to = static_cast<std::uint8_t *>(buffer);
    // Any read first sees the held-back erases in the file, as it sees the run
    // it covers: a reader on the console may go on to look at the file itself.
    if (!flushErases(port))
        return false;
    if (size > CARD_READ_WINDOW_SIZE) {
        if (runOverlaps(port, offset, size) && !flushRun(port))
            return false;
        return readExactly(port, offset, to, size);
    }
    if (!windowHolds(port, offset, size) && !moveWindow(port, offset))
        return false;
    if (!windowHolds(port, offset, size))
        return logCardFailure(port, std::string("not read: ") + SHORT_FILE);
    std::memcpy(to, windowBytes(port) + (offset - port.windowStart), size);
    return true;
}

void cardsFlushWrites(bool keepErases)
{
    CardState &state = cardState();
    std::lock_guard lock(state.mutex);
    for (CardPort &port : state.ports)
        if (port.inserted())
            flushCardWrites(port, keepErases);
}

} // namespace twk
