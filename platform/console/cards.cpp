// Card ports: inserting and pulling card files, blank card files, the driver's test controls.
//
// An inserted card file is read and written in place (card_io.cpp) and locked
// (lockHostFile: alone, or shared when write-protected; the lock dies with the
// process) so that no second user writes it while it is in a port. A file
// this program may only read, or one without any write bit (which root could
// still write), is inserted write-protected: the mode bits decide, whoever
// runs the program. Pulling the card or powering off writes what is pending,
// syncs it to the disk and releases the file.
#include "platform/console/cards_internal.h"
#include "platform/console/host_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/console/machine.h"

namespace twk {
namespace {

// Bytes written at a time when a blank card file is made.
constexpr std::size_t BLANK_WRITE_CHUNK = std::size_t{1} << 20;

int cardTypeOf(CardKind kind)
{
    switch (kind) {
    case CardKind::PS2:
        return CARD_TYPE_PS2;
    case CardKind::PSX:
        return CARD_TYPE_PSX;
    case CardKind::PDA:
        return CARD_TYPE_PDA;
    }
    return CARD_TYPE_NONE;
}

std::string portPrefix(int port) { return "port " + std::to_string(port) + ": "; }

bool fail(std::string *error, const std::string &text)
{
    if (error)
        *error = text;
    return false;
}

bool validPort(int port) { return port >= 0 && port < CARD_PORT_COUNT; }

template <typename T> void sortList(std::vector<T> &list) { std::sort(list.begin(), list.end()); }

} // namespace

CardState &cardState()
{
    static CardState state;
    return state;
}

namespace {

// "mcman: port N: " and the card file, for a line about the port's card.
std::string cardLineStart(const CardPort &port)
{
    long index = &port - cardState().ports;
    return "mcman: " + portPrefix(static_cast<int>(index)) +
           (port.path.empty() ? "" : port.path + ": ");
}

} // namespace

bool logCardFailure(CardPort &port, const std::string &reason)
{
    if (!port.failureLogged) {
        port.failureLogged = true;
        consoleLineIop(cardLineStart(port) + reason +
                       (port.inserted() ? " (further failures of this card are not logged)"
                                        : " (further failures at this port are not logged)"));
    }
    return false;
}

void refuseCardWrites(CardPort &port, const std::string &reason)
{
    ++port.refusals;
    port.runLength = 0;
    port.erasedLength = 0;
    port.windowLength = 0;
    consoleLineIop(cardLineStart(port) + "not written: " + reason);
}

void releaseCardLocked(CardPort &port)
{
    if (port.fd >= 0) {
        // What the card took reaches the disk as it leaves; the host's
        // refusal of it, here too, is said on the console.
        flushCardWrites(port);
        syncCardFile(port);
        if (::close(port.fd) != 0) // also releases the lock
            refuseCardWrites(port, std::string("closing the file failed: ") + std::strerror(errno));
        port.fd = -1;
    }
    port.buffers = HostPages();
    port.runLength = 0;
    port.erasedLength = 0;
    port.windowLength = 0;
    port.fileSizeSeen = 0;
    port.unsynced = false;
    port.path.clear();
    port.writeProtected = false;
    port.failureLogged = false;
    port.fresh = false;
    port.insertion = 0;
}

int cardPortOfFile(std::uint64_t device, std::uint64_t inode)
{
    CardState &state = cardState();
    std::lock_guard lock(state.mutex);
    for (int port = 0; port < CARD_PORT_COUNT; ++port) {
        struct stat info {};
        const CardPort &held = state.ports[port];
        if (held.inserted() && ::fstat(held.fd, &info) == 0 &&
            static_cast<std::uint64_t>(info.st_dev) == device &&
            static_cast<std::uint64_t>(info.st_ino) == inode)
            return port;
    }
    return -1;
}

bool insertCard(int port, const std::string &path, std::string *error,
                const CardInsertOptions &options)
{
    CardState &state = cardState();
    std::lock_guard lock(state.mutex);
    return insertCardLocked(state, port, path, error, options);
}

bool insertCardLocked(CardState &state, int port, const std::string &path, std::string *error,
                      const CardInsertOptions &options)
{
    if (!validPort(port))
        return fail(error, portPrefix(port) + "no such port (ports are 0 and 1)");
    const std::string prefix = portPrefix(port);
    CardPort &target = state.ports[port];
    if (target.inserted())
        return fail(error, prefix + "already holds " + target.path);

    // Without waiting: a FIFO named as a card would wait for a writer.
    bool writeProtected = false;
    int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        writeProtected = fd >= 0;
    }
    if (fd < 0)
        return fail(error, prefix + path + ": " + std::strerror(errno));
    auto refuse = [&](const std::string &text) {
        ::close(fd);
        return fail(error, prefix + text);
    };
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return refuse(path + ": " + std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        return refuse(path + ": not a regular file");
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        writeProtected = true;
    CardGeometry geometry;
    std::string geometryError;
    if (!cardGeometryFromFile(path, static_cast<std::uint64_t>(info.st_size), &geometry,
                              &geometryError))
        return refuse(geometryError);
    for (int other = 0; other < CARD_PORT_COUNT; ++other) {
        const CardPort &held = state.ports[other];
        struct stat heldInfo {};
        if (other != port && held.inserted() && ::fstat(held.fd, &heldInfo) == 0 &&
            heldInfo.st_dev == info.st_dev && heldInfo.st_ino == info.st_ino)
            return refuse(path + ": already in port " + std::to_string(other));
    }
    // A read-only descriptor can hold a shared lock only: a write-protected
    // card is never written, and the shared lock still keeps writers out.
    if (int locked = lockHostFile(fd, !writeProtected); locked != 0) {
        if (locked == -EAGAIN)
            return refuse(path + ": in use by another program");
        return refuse(path + ": cannot lock: " + std::strerror(-locked));
    }
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        return refuse(path + ": " + std::strerror(errno));

    target.path = path;
    target.lastPath = path;
    target.fd = fd;
    target.writeProtected = writeProtected;
    target.failureLogged = false;
    target.geometry = geometry;
    target.cardFlags =
        options.cardFlags >= 0 ? static_cast<std::uint8_t>(options.cardFlags) : geometry.cardFlags;
    target.cardType = options.cardType >= 0 ? options.cardType : cardTypeOf(geometry.kind);
    target.geometryFails = options.geometryFails;
    target.fresh = true;
    target.insertion = ++state.insertions;
    if (writeProtected)
        consoleLineIop("mcman: " + prefix + path + ": a read-only file, inserted write-protected");
    return true;
}

void pullCard(int port)
{
    if (!validPort(port))
        return;
    CardState &state = cardState();
    std::lock_guard lock(state.mutex);
    releaseCardLocked(state.ports[port]);
}

std::string cardFileOfPort(int port)
{
    if (!validPort(port))
        return {};
    CardState &state = cardState();
    std::lock_guard lock(state.mutex);
    return state.ports[port].lastPath;
}

bool cardInserted(int port)
{
    if (!validPort(port))
        return false;
    CardState &state = cardState();
    std::lock_guard lock(state.mutex);
    return state.ports[port].inserted();
}

bool createCardFile(const std::string &path, CardKind kind, std::uint32_t pageCount,
                    std::string *error)
{
    CardKind named;
    if (!cardKindFromName(path, &named) || named != kind)
        return fail(error, path + ": a " + cardKindName(kind) + " file must end in " +
                               (kind == CardKind::PS2   ? ".ps2"
                                : kind == CardKind::PSX ? ".mcr"
                                                        : ".pda"));
    CardGeometry geometry;
    std::string geometryError;
    if (!blankCardGeometry(kind, pageCount, &geometry, &geometryError))
        return fail(error, path + ": " + geometryError);

    // A link is not followed: the new card is made where the path says.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return fail(error, path + ": " + std::strerror(errno));
    auto refuse = [&](const std::string &text) {
        ::close(fd);
        return fail(error, path + ": " + text);
    };
    // A card file in a port (here or in another program) is not overwritten.
    if (int locked = lockHostFile(fd, true); locked != 0)
        return refuse(locked == -EAGAIN ? "in use by another program"
                                        : std::string("cannot lock: ") + std::strerror(-locked));
    if (::ftruncate(fd, 0) != 0)
        return refuse(std::strerror(errno));
    std::vector<std::uint8_t> chunk(std::min<std::uint64_t>(geometry.fileSize, BLANK_WRITE_CHUNK),
                                    blankFileByte(kind));
    for (std::uint64_t left = geometry.fileSize; left > 0;) {
        std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
        if (!writeWholeBuffer(fd, chunk.data(), size))
            return refuse(std::string("cannot write: ") + std::strerror(errno));
        left -= size;
    }
    if (::close(fd) != 0)
        return fail(error, path + ": " + std::strerror(errno));
    return true;
}

void scriptDetection(int port, const std::vector<int> &results)
{
    if (!validPort(port))
        return;
    CardState &state = cardState();
    std::lock_guard lock(state.mutex);
    CardPort &target = state.ports[port];
    target.detectionScript = results;
    target.detectionScriptNext = 0;
}

void setCardFaults(int port, const CardFaults &faults)
{
    if (!validPort(port))
        return;
    CardState &state = cardState();
    std::lock_guard lock(state.mutex);
    CardPort &target = state.ports[port];
    target.faults = faults;
    sortList(target.faults.unreadablePages);
    sortList(target.faults.failingWritePages);
    sortList(target.faults.failingEraseBlocks);
    sortList(target.faults.failingFrameReads);
    sortList(target.faults.failingFrameWrites);
    target.failingReadsLeft = faults.failingReadCount;
    target.transfers = 0;
}

std::vector<CardCallRecord> cardCallLog()
{
    CardState &state = cardState();
    std::lock_guard lock(state.mutex);
    return state.callLog;
}

void clearCardCallLog()
{
    CardState &state = cardState();
    std::lock_guard lock(state.mutex);
    state.callLog.clear();
    if (!state.callLogKept) {
        state.callLogKept = true;
        state.callLog.reserve(CARD_CALL_LOG_RESERVE);
    }
}

void setCardDriverConfig(const CardDriverConfig &config)
{
    CardState &state = cardState();
    std::lock_guard lock(state.mutex);
    state.config = config;
}

std::vector<std::uint8_t> cardBytes(int port)
{
    if (!validPort(port))
        return {};
    CardState &state = cardState();
    std::lock_guard lock(state.mutex);
    CardPort &source = state.ports[port];
    if (!source.inserted())
        return {};
    std::vector<std::uint8_t> bytes(source.geometry.fileSize);
    if (!loadCardBytes(source, 0, bytes.data(), bytes.size()))
        return {};
    return bytes;
}

void cardsBoot()
{
    // A file-size limit (ulimit -f) is the host refusing writes past it: the
    // write answers EFBIG, a refusal like any other, instead of the signal
    // ending the program with the card half-written.
    ::signal(SIGXFSZ, SIG_IGN);
    CardState &state = cardState();
    std::lock_guard lock(state.mutex);
    state.callLogKept = false;
    state.callLog = {};
    state.ioSema = -1;
    for (CardPort &port : state.ports)
        port.viewOfThread.clear();
}

void cardsShutdown()
{
    CardState &state = cardState();
    std::lock_guard lock(state.mutex);
    for (CardPort &port : state.ports) {
        releaseCardLocked(port);
        port = CardPort{};
    }
    state.config = CardDriverConfig{};
    state.ioSema = -1;
    state.writesThrough = false;
}

void cardsIopReset()
{
    CardState &state = cardState();
    std::lock_guard lock(state.mutex);
    state.ioSema = -1;
    // Erases a thread ended mid-sequence held back reach the file now.
    for (CardPort &port : state.ports) {
        if (port.inserted())
            flushCardWrites(port);
        port.viewOfThread.clear();
    }
}

} // namespace twk
