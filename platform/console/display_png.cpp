// A small PNG writer for saved frames, needing no library.
//
// 8-bit RGB, no filtering, the picture data in stored (uncompressed) deflate
// blocks.
//
// A picture goes only into a new file or over a regular file, and never over
// a card file: not one in a port of this console (by whatever name: its path,
// a symbolic or a hard link), nor one another program holds locked as its
// card. The file is opened without truncating and without waiting (a FIFO
// would wait for a reader), checked on the descriptor, locked as a card file
// is, and only then cut and written: a name swapped for another file between
// a check and the write cannot lead the picture onto a card. A file without
// a write bit (mode 0444) is left as it is, whoever runs the program.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/console/host_io.h"
#include "platform/console/display.h"

namespace twk {
namespace {

constexpr u8 PNG_SIGNATURE[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr u8 BIT_DEPTH = 8;
constexpr mode_t ANY_WRITE_BITS = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr u8 COLOUR_TYPE_RGB = 2;
constexpr u8 FILTER_NONE = 0;
// zlib header: deflate with a 32 KiB window, no preset dictionary, fastest
// level; (0x78 << 8 | 0x01) is a multiple of 31 as the format asks.
constexpr u8 ZLIB_HEADER[] = {0x78, 0x01};
constexpr size_t STORED_BLOCK_MAX = 0xFFFF;
constexpr u32 CRC_POLYNOMIAL = 0xEDB88320;
constexpr u32 ADLER_MODULUS = 65521;

std::array<u32, 256> makeCrcTable()
{
    std::array<u32, 256> table{};
    for (u32 n = 0; n < table.size(); ++n) {
        u32 c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? CRC_POLYNOMIAL ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

u32 crc32(const std::vector<u8> &bytes, size_t begin)
{
    static const std::array<u32, 256> table = makeCrcTable();
    u32 c = 0xFFFFFFFF;
    for (size_t i = begin; i < bytes.size(); ++i)
        c = table[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFF;
}

void putBigEndian(std::vector<u8> &out, u32 value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<u8>(value >> shift));
}

void putChunk(std::vector<u8> &file, const char type[4], const std::vector<u8> &data)
{
    putBigEndian(file, static_cast<u32>(data.size()));
    size_t crcStart = file.size();
    file.insert(file.end(), type, type + 4);
    file.insert(file.end(), data.begin(), data.end());
    putBigEndian(file, crc32(file, crcStart));
}

std::vector<u8> zlibStored(const std::vector<u8> &raw)
{
    std::vector<u8> out(ZLIB_HEADER, ZLIB_HEADER + sizeof ZLIB_HEADER);
    u32 a = 1, b = 0;
    for (u8 byte : raw) {
        a = (a + byte) % ADLER_MODULUS;
        b = (b + a) % ADLER_MODULUS;
    }
    size_t offset = 0;
    do {
        size_t length = std::min(STORED_BLOCK_MAX, raw.size() - offset);
        bool last = offset + length == raw.size();
        out.push_back(last ? 1 : 0); // BFINAL, BTYPE 00 (stored)
        out.push_back(static_cast<u8>(length));
        out.push_back(static_cast<u8>(length >> 8));
        out.push_back(static_cast<u8>(~length));
        out.push_back(static_cast<u8>(~length >> 8));
        out.insert(out.end(), raw.begin() + static_cast<long>(offset),
                   raw.begin() + static_cast<long>(offset + length));
        offset += length;
    } while (offset < raw.size());
    putBigEndian(out, (b << 16) | a);
    return out;
}

// Why a file that would not open cannot take a picture: what it is, when it
// is there and no regular file (a FIFO without a reader, a folder), else the
// error.
std::string openFailure(const std::string &path, int error)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        return "not a regular file";
    return std::string("cannot be written: ") + std::strerror(error);
}

} // namespace

bool writePng(const std::string &path, int width, int height, const std::vector<u8> &rgb,
              std::string *error)
{
    size_t rowBytes = static_cast<size_t>(width) * RGB_BYTES;
    if (width <= 0 || height <= 0 || rgb.size() != rowBytes * static_cast<size_t>(height)) {
        if (error)
            *error = path + ": no picture to save";
        return false;
    }
    std::vector<u8> raw;
    raw.reserve((rowBytes + 1) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        raw.push_back(FILTER_NONE);
        auto row = rgb.begin() + static_cast<long>(rowBytes * static_cast<size_t>(y));
        raw.insert(raw.end(), row, row + static_cast<long>(rowBytes));
    }

    std::vector<u8> header;
    putBigEndian(header, static_cast<u32>(width));
    putBigEndian(header, static_cast<u32>(height));
    header.insert(header.end(), {BIT_DEPTH, COLOUR_TYPE_RGB, 0, 0, 0}); // no interlace

    std::vector<u8> file(PNG_SIGNATURE, PNG_SIGNATURE + sizeof PNG_SIGNATURE);
    putChunk(file, "IHDR", header);
    putChunk(file, "IDAT", zlibStored(raw));
    putChunk(file, "IEND", {});

    auto fail = [&](const std::string &why) {
        if (error)
            *error = path + ": " + why;
        return false;
    };
    // A file made here is told from one that was there, whose mode bits
    // decide whether it is written.
    bool created = false;
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, 0666);
        created = fd >= 0;
    }
    if (fd < 0)
        return fail(openFailure(path, errno));
    // Locked as a card file is, from here until it is closed.
    std::string refusal;
    if (holdHostFile(fd, true, ", never written as a picture", &refusal) != 0) {
        ::close(fd);
        return fail(refusal);
    }
    // Root's open passes over a file without a write bit: it is looked at here.
    struct stat info {};
    if (!created && ::fstat(fd, &info) == 0 && (info.st_mode & ANY_WRITE_BITS) == 0) {
        ::close(fd);
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        return fail(std::string("Permission denied: read-only (mode ") + mode +
                    "), never written as a picture");
    }
    if (::ftruncate(fd, 0) != 0 || !writeWholeBuffer(fd, file.data(), file.size())) {
        int cause = errno;
        ::close(fd);
        return fail(std::string("cannot be written: ") + std::strerror(cause));
    }
    if (::close(fd) != 0)
        return fail(std::string("cannot be written: ") + std::strerror(errno));
    return true;
}

} // namespace twk
