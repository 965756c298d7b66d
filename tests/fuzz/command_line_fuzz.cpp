// Fuzz target: the command-line parser and the command-line request builder over arbitrary argument vectors.
//
// Input: a 32-byte card table (port 0, then port 1, as the card engine would
// answer it), one byte whose low bit says whether a formatted hard disk is
// present, then the arguments, each ended by a NUL. The builder runs against
// stand-ins for the EE's platform calls defined here (they take the place of
// the platform library's), so the request it would send is caught and checked:
// every field within what it may carry, every path within its field and ended.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/card_protocol.h"
#include "ee/core/command_line.h"
#include "ee/core/request_cmd.h"
#include "ee/engine/card_engine.h"
#include "platform/console/console.h"
#include "platform/ee/ee_hdd.h"
#include "platform/ee/ee_iop.h"
#include "platform/ee/ee_rpc.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

constexpr std::size_t TABLE_BYTES = sizeof(CardInfo) * CARD_PORT_COUNT;
constexpr std::size_t HEADER_BYTES = TABLE_BYTES + 1;
constexpr std::uint8_t HDD_PRESENT = 0x01;
constexpr const char *PROGRAM_NAME = "tarnwick_cmd";
constexpr const char *INFO_SUFFIX = ".mci";

// What the stand-ins answer and what reached them during one input.
struct Stage {
    // This is what eeRpcCall copies back for getCardTable_FN, cut to the receiver's buffer size.
    CardInfo table[CARD_PORT_COUNT];
    bool hddFormatted = false;
    // Counts the operation calls that reach eeRpcCall. One input may send at most one.
    int requestsSent = 0;
    s32 function = 0;
    CardOpRequest request{};
    // The last partition handed to eeFileXioMount. For a hard-disk path, checkRequest requires it
    // to begin with EE_HDD_DEVICE.
    std::string mountedPartition;
};
Stage stage;

// True only when a NUL lies within the first size bytes, so reading the field as a C string stays
// inside it. The pointer from memchr converts to bool.
bool endsWithin(const char *field, std::size_t size) { return std::memchr(field, '\0', size); }

// The functions whose request must name a PS2 card. Every other operation must name a PSX or PDA
// card.
bool isPs2Function(s32 function)
{
    return function == writePS2image_FN || function == readPS2image_FN ||
           function == unformatPS2_FN || function == formatPS2_FN;
}

// The functions that carry an image path. For any other function, both paths in the request must
// be empty.
bool isImageFunction(s32 function)
{
    return function == writePS2image_FN || function == readPS2image_FN ||
           function == writePSXimage_FN || function == readPSXimage_FN;
}

// Checks the parser's output on its own, whatever the arguments were. Sizes must fit 16 bits, card
// flags 8 bits, and each flag must be exactly 0 or 1.
void checkOptions(const CommandLineOptions &o)
{
    FUZZ_CHECK(endsWithin(o.imagePath, sizeof o.imagePath), "the image path runs past its field");
    // A path longer than its field must be dropped rather than kept truncated: imagePathTooLong
    // set implies an empty imagePath.
    FUZZ_CHECK(!o.imagePathTooLong || o.imagePath[0] == '\0', "a too long path was kept: %s",
               o.imagePath);
    FUZZ_CHECK(o.command >= COMMAND_NONE && o.command <= COMMAND_LAST, "command %d", o.command);
    // commandGiven must be true exactly when a command other than COMMAND_NONE was parsed.
    FUZZ_CHECK(o.commandGiven == (o.command != COMMAND_NONE), "command %d given %d", o.command,
               o.commandGiven);
    FUZZ_CHECK(o.totalPages >= 0 && o.totalBlocks >= 0, "negative count: pages %d, blocks %d",
               o.totalPages, o.totalBlocks);
    FUZZ_CHECK(o.pageSize >= 0 && o.pageSize <= UINT16_MAX, "page size %d", o.pageSize);
    FUZZ_CHECK(o.pagesPerBlock >= 0 && o.pagesPerBlock <= UINT16_MAX, "pages per block %d",
               o.pagesPerBlock);
    FUZZ_CHECK(o.cardFlags >= 0 && o.cardFlags <= UINT8_MAX, "card flags %d", o.cardFlags);
    for (s32 flag : {o.noIopReset, o.forcePsx, o.forcePs2, o.optionRefused, o.imagePathTooLong})
        FUZZ_CHECK(flag == 0 || flag == 1, "a flag holds %d", flag);
}

// Checks the single request the builder sent against the options it was built from. Port and slot
// are copied through, and the card type follows the function.
void checkRequest(const CommandLineOptions &o, s32 function, const CardOpRequest &r)
{
    FUZZ_CHECK(isCardOperationFunction(function), "function %d sent as an operation", function);
    FUZZ_CHECK(r.port == o.port && (r.port == 0 || r.port == 1), "port %d (option %d)", r.port,
               o.port);
    FUZZ_CHECK(r.slot == o.slot, "slot %d (option %d)", r.slot, o.slot);
    FUZZ_CHECK(isPs2Function(function) ? r.cardType == CARD_TYPE_PS2
                                       : r.cardType == CARD_TYPE_PSX || r.cardType == CARD_TYPE_PDA,
               "card type %d for function %d", r.cardType, function);
    FUZZ_CHECK(r.pageCount <= (u32)INT32_MAX, "page count %u", r.pageCount);
    // quick is 1 only for COMMAND_QUICK_FORMAT and 0 for every other command.
    FUZZ_CHECK(r.quick == (o.command == COMMAND_QUICK_FORMAT ? 1 : 0), "quick %d", r.quick);
    FUZZ_CHECK(r.forceGeometry == CARD_FORCE_NONE || r.forceGeometry == CARD_FORCE_GEOMETRY,
               "forceGeometry %d", r.forceGeometry);
    FUZZ_CHECK(r.pageSize >= 0 && r.pageSize <= UINT16_MAX, "page size %d", r.pageSize);
    FUZZ_CHECK(r.pagesPerBlock >= 0 && r.pagesPerBlock <= UINT16_MAX, "pages per block %d",
               r.pagesPerBlock);
    FUZZ_CHECK(r.cardFlags >= 0 && r.cardFlags <= UINT8_MAX, "card flags %d", r.cardFlags);
    FUZZ_CHECK(endsWithin(r.imagePath, CARD_PATH_SIZE), "the image path runs past its field");
    FUZZ_CHECK(endsWithin(r.infoPath, CARD_PATH_SIZE), "the info path runs past its field");

    if (!isImageFunction(function)) {
        FUZZ_CHECK(r.imagePath[0] == '\0' && r.infoPath[0] == '\0',
                   "paths in a request without files: '%s' '%s'", r.imagePath, r.infoPath);
        return;
    }
    // The path goes as given, or, on the hard disk, as the file in the
    // mounted partition: never cut.
    std::string given = o.imagePath;
    std::string sent = r.imagePath;
    // A path counts as a hard-disk path when it contains EE_HDD_DEVICE anywhere. The sent path
    // must then be PFS_MOUNT_POINT followed by a tail of the given path, so the file name is never
    // cut.
    if (given.find(EE_HDD_DEVICE) == std::string::npos) {
        FUZZ_CHECK(sent == given, "path '%s' sent as '%s'", given.c_str(), sent.c_str());
    } else {
        FUZZ_CHECK(sent.rfind(PFS_MOUNT_POINT, 0) == 0, "HDD path sent as '%s'", sent.c_str());
        std::string file = sent.substr(std::strlen(PFS_MOUNT_POINT));
        FUZZ_CHECK(given.size() >= file.size() &&
                       given.compare(given.size() - file.size(), file.size(), file) == 0,
                   "HDD path '%s' sent as '%s'", given.c_str(), sent.c_str());
        FUZZ_CHECK(stage.mountedPartition.rfind(EE_HDD_DEVICE, 0) == 0,
                   "partition '%s' mounted for '%s'", stage.mountedPartition.c_str(),
                   given.c_str());
    }
    std::string info = r.infoPath;
    // Only a PS2 image write carries an info file, whose path must end in ".mci". The other image
    // functions leave the info path empty.
    if (function == writePS2image_FN) {
        FUZZ_CHECK(info.size() >= std::strlen(INFO_SUFFIX) &&
                       info.compare(info.size() - std::strlen(INFO_SUFFIX), std::string::npos,
                                    INFO_SUFFIX) == 0,
                   "info path '%s' for '%s'", info.c_str(), sent.c_str());
    } else {
        FUZZ_CHECK(info.empty(), "info path '%s' for function %d", info.c_str(), function);
    }
}

} // namespace

// ---- stand-ins for the EE's platform calls the builder makes ----------------

extern "C" s32 eeRpcCall(EeRpcClient *client, s32 function, u32 mode, const void *send,
                         s32 sendSize, void *receive, s32 receiveSize)
{
    (void)client;
    (void)mode;
    // The card-table query is answered from the input and returns before the request checks, so it
    // never counts as a sent request.
    if (function == getCardTable_FN) {
        // min keeps the copy within the caller's buffer when that buffer is smaller than the
        // table.
        std::memcpy(receive, stage.table, std::min<std::size_t>(TABLE_BYTES, (std::size_t)receiveSize));
        return 0;
    }
    // Any other function must send a whole CardOpRequest. It is copied out so that checkRequest
    // sees exactly what was sent.
    FUZZ_CHECK(send != nullptr && sendSize == (s32)sizeof(CardOpRequest),
               "function %d sent with %d bytes", function, sendSize);
    stage.requestsSent++;
    stage.function = function;
    std::memcpy(&stage.request, send, sizeof stage.request);
    return 0;
}

// Reports a formatted disk only when the input's hard-disk bit is set; otherwise it answers -1.
extern "C" s32 eeHddCheckFormatted(void) { return stage.hddFormatted ? EE_HDD_FORMATTED : -1; }

extern "C" s32 eeFileXioMount(const char *mountPoint, const char *partition, s32 flags)
{
    (void)flags;
    FUZZ_CHECK(std::strcmp(mountPoint, PFS_MOUNT_POINT) == 0, "mounted at '%s'", mountPoint);
    // The partition must end within PARTITION_BUFFER_SIZE before it is copied into a std::string.
    FUZZ_CHECK(endsWithin(partition, PARTITION_BUFFER_SIZE), "the partition runs past its buffer");
    stage.mountedPartition = partition;
    return 0;
}

extern "C" s32 eeFileXioUmount(const char *mountPoint)
{
    (void)mountPoint;
    return 0;
}

// Module loading always succeeds with a module result of 0, so the builder's IOP preparation does
// not fail on it here.
extern "C" s32 eeLoadModuleBuffer(const void *image, u32 size, s32 argLength, const char *args,
                                  s32 *moduleResult)
{
    (void)image;
    (void)size;
    (void)argLength;
    (void)args;
    if (moduleResult)
        *moduleResult = 0;
    return 1;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Inputs shorter than the table plus the hard-disk byte are ignored.
    if (size < HEADER_BYTES)
        return 0;
    stage = Stage{};
    std::memcpy(stage.table, data, TABLE_BYTES);
    stage.hddFormatted = (data[TABLE_BYTES] & HDD_PRESENT) != 0;

    // Arguments as the process gets them: each ends at a NUL (the last one at
    // the input's end).
    std::vector<std::string> arguments{PROGRAM_NAME};
    std::string current;
    // For example, the bytes "-a", NUL, NUL, "b" after the header give the arguments "-a", "" and
    // "b". An empty argument between two NULs is kept, while a trailing NUL adds nothing.
    for (std::size_t i = HEADER_BYTES; i < size; i++) {
        if (data[i] == '\0') {
            arguments.push_back(current);
            current.clear();
        } else {
            current.push_back(char(data[i]));
        }
    }
    if (!current.empty())
        arguments.push_back(current);
    // argv points into the strings held by arguments, which stay alive through parsing. It ends
    // with nullptr, as a process's argv does.
    std::vector<const char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);

    twk::clearConsoleText();
    parseCommandLine(int(arguments.size()), argv.data());
    // A copy of the parser's global result, taken before the builder runs.
    const CommandLineOptions options = commandLineOptions;
    checkOptions(options);
    // A refused option or a missing command leaves nothing to build.
    if (options.optionRefused || options.command == COMMAND_NONE)
        return 0;

    // cardOpStatus is zeroed so that a failure status set by the builder cannot be confused with
    // one left over from an earlier input.
    std::memset(&cardOpStatus, 0, sizeof cardOpStatus);
    s32 result = prepareOperationIopCmd();
    FUZZ_CHECK(stage.requestsSent <= 1, "%d requests sent", stage.requestsSent);
    // When nothing was sent, the builder must either return 1 or return -1 with the status marked
    // both finished and failed.
    if (stage.requestsSent == 0) {
        FUZZ_CHECK(result == 1 || (result == -1 && cardOpStatus.finished == 1 &&
                                   cardOpStatus.failed == 1),
                   "nothing sent, result %d, status {%u, %u, %u}", result, cardOpStatus.progress,
                   cardOpStatus.finished, cardOpStatus.failed);
        return 0;
    }
    // Once a request has been sent, the result must be 1, and the request itself is checked next.
    FUZZ_CHECK(result == 1, "sent, result %d", result);
    checkRequest(options, stage.function, stage.request);
    return 0;
}
