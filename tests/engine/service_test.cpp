// The service: the status rule, rejected requests, one worker at a time, the
// stop and unknown functions, failures to start or to allocate.
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "ee/engine/card_engine.h"
#include "platform/console/faults.h"
#include "platform/console/machine.h"
#include "platform/ee/ee_iop.h"
#include "platform/ee/ee_rpc.h"
#include "tests/engine/engine_harness.h"

namespace engine_test {
namespace {

using twk::CardCall;

constexpr std::uint64_t STOP_MONITOR_PAUSE_US = 3000000;
constexpr std::uint64_t MONITOR_PERIOD_US = 2000000;
// A 1 MB PS2 card, where the card's size plays no part.
constexpr std::uint32_t SMALL_PAGES = 2048;
// The engine's server thread's priority (iop/service.cpp); its workers' is lower.
constexpr s32 SERVER_PRIORITY = 39;

class EngineService : public EngineTest {};

// An IOP thread of the server's priority that gives the core up only to the
// server (a zero delay yields to threads of the same priority), so that the
// server takes calls while no worker runs, until the test lets it end.
struct WorkerStarver {
    std::atomic<bool> running{false};
    std::atomic<bool> done{false};
};

void starveWorkers(void *arg)
{
    auto *starver = static_cast<WorkerStarver *>(arg);
    starver->running = true;
    while (!starver->done)
        iopDelayThread(0);
}

// The driver calls that change a card.
std::size_t cardChanges(const std::vector<twk::CardCallRecord> &log)
{
    std::size_t n = 0;
    for (const auto &r : log)
        n += r.call == CardCall::WritePage || r.call == CardCall::EraseBlock ||
             r.call == CardCall::WriteFrame;
    return n;
}

TEST_F(EngineService, WorkerThatFailsToStartLeavesRejectionAndNextRequestRuns)
{
    boot();
    insert(1, blankCard("card.mcr", twk::CardKind::PSX));
    startEngine();
    EXPECT_EQ(status(), STATUS_REJECTED) << "nothing has run yet";

    twk::injectFault(twk::FaultKind::ThreadCreation, 1, 1);
    send(unformatPSX_FN, request(1, CARD_TYPE_PSX));
    EXPECT_EQ(status(), STATUS_REJECTED);
    EXPECT_EQ(iopCount("IOP: unformatPSX_RPC();\n"), 1u);
    EXPECT_EQ(iopCount("IOP: unformatPSXThread();\n"), 0u);

    EXPECT_EQ(run(unformatPSX_FN, request(1, CARD_TYPE_PSX)), STATUS_SUCCESS);
    EXPECT_EQ(iopCount("IOP: unformatPSXThread();\n"), 1u);
}

TEST_F(EngineService, AcceptedRequestReplacesLastFinalStatus)
{
    boot();
    insert(1, blankCard("card.mcr", twk::CardKind::PSX));
    startEngine();
    ASSERT_EQ(run(unformatPSX_FN, request(1, CARD_TYPE_PSX)), STATUS_SUCCESS);

    // With the driver's I/O lock held elsewhere the new worker waits at its
    // start, so the status is read before it publishes anything.
    holdCardIo();
    send(formatPSX_FN, request(1, CARD_TYPE_PSX));
    EXPECT_EQ(status(), STATUS_ACCEPTED);
    EXPECT_EQ(status(), STATUS_ACCEPTED);
    releaseCardIo();
    EXPECT_EQ(waitFinished(), STATUS_SUCCESS);
}

TEST_F(EngineService, SecondRequestReturnsOnlyAfterFirstWorkerHasEnded)
{
    boot();
    insert(0, blankCard("card.ps2", twk::CardKind::PS2));
    startEngine();
    twk::clearCardCallLog();

    // The first worker is held at its start until the second request is
    // waiting in its handler. Then the lock goes to the first worker, and
    // back to the test when that worker ends, so that the second worker,
    // queued behind, cannot start erasing before the test has looked.
    holdCardIo();
    send(unformatPS2_FN, request(0, CARD_TYPE_PS2));
    std::atomic<bool> released{false};
    std::thread releaser([&] {
        twk::test::pollUntil([&] { return iopCount("IOP: unformatPS2_RPC();\n") >= 2; });
        released = true;
        passCardIoAndHoldAgain();
    });
    send(unformatPS2_FN, request(0, CARD_TYPE_PS2));
    EXPECT_TRUE(released);
    releaser.join();
    EXPECT_EQ(calls(CardCall::EraseBlock).size(), BLOCKS_8MB)
        << "the first operation had not ended when the second was accepted";
    EXPECT_EQ(status(), STATUS_ACCEPTED);

    releaseCardIo();
    EXPECT_EQ(waitFinished(), STATUS_SUCCESS);
    EXPECT_EQ(calls(CardCall::EraseBlock).size(), 2 * BLOCKS_8MB);
    EXPECT_EQ(iopCount("IOP: unformatPS2Thread();\n"), 2u);
}

// The old card driver offers no I/O lock: only the card table's busy flag,
// held by the operation from its start to its final status, keeps a
// card-table query from being answered while the card is at work.
TEST_F(EngineService, CardTableQueryWaitsForTheOperationWithoutAnIoLock)
{
    boot();
    insert(0, blankCard("card.ps2", twk::CardKind::PS2));
    twk::CardDriverConfig oldDriver;
    oldDriver.version = 0x100;
    startEngine(oldDriver);

    // The old driver cannot describe a PS2 card: the geometry is forced.
    CardOpRequest format = request(0, CARD_TYPE_PS2);
    format.forceGeometry = 1;
    format.pageSize = PS2_PAGE_SIZE;
    format.pagesPerBlock = PS2_PAGES_PER_BLOCK;
    format.cardFlags = 0x2B;
    format.pageCount = PAGES_8MB;
    // The format is accepted while its worker is kept from running, and the
    // query is taken by the server before the worker is let go.
    WorkerStarver starver;
    std::thread starving([&] {
        twk::iopRunOnThread(
            [&] { twk::test::spawnIopThread(starveWorkers, SERVER_PRIORITY, &starver); });
    });
    EXPECT_TRUE(twk::test::pollUntil([&] { return starver.running.load(); }));
    memset(&cardOpStatus, 0, sizeof cardOpStatus);
    send(formatPS2_FN, format);
    std::uint64_t taken = twk::iopRpcCallsTaken();
    CardOpStatus answeredAt{};
    std::thread query([&] {
        table();
        answeredAt = status();
    });
    EXPECT_TRUE(twk::test::pollUntil([&] { return twk::iopRpcCallsTaken() > taken; }));
    EXPECT_EQ(iopCount("IOP: formatPS2Thread();\n"), 0u) << "the format ran before the query";
    starver.done = true;
    starving.join();
    query.join();
    EXPECT_EQ(answeredAt, STATUS_SUCCESS) << "the card table was answered during the format";
}

// ---- rejections ------------------------------------------------------------

struct RejectionCase {
    const char *name;
    const char *port0; // card file in port 0 ("" = empty)
    const char *port1;
    int function;
    std::function<void(CardOpRequest &)> shape;
    const char *line; // the one line that says what was refused and why
};
void PrintTo(const RejectionCase &c, std::ostream *out) { *out << c.name; }

class EngineRejection : public EngineTest, public ::testing::WithParamInterface<RejectionCase> {};

TEST_P(EngineRejection, EndsRejectedWithOneLineWhyAndNothingWrittenOrCreated)
{
    const RejectionCase &c = GetParam();
    boot();
    const char *files[] = {c.port0, c.port1};
    for (int port = 0; port < CARD_PORT_COUNT; port++) {
        std::string name = files[port];
        if (name.empty())
            continue;
        twk::CardKind kind = name.ends_with(".ps2")   ? twk::CardKind::PS2
                             : name.ends_with(".mcr") ? twk::CardKind::PSX
                                                      : twk::CardKind::PDA;
        insert(port, blankCard(name, kind, SMALL_PAGES));
    }
    startEngine();
    Bytes before[CARD_PORT_COUNT] = {twk::cardBytes(0), twk::cardBytes(1)};
    twk::clearCardCallLog();
    twk::clearConsoleText();

    CardOpRequest r = request(0, CARD_TYPE_PS2);
    c.shape(r);
    EXPECT_EQ(run(c.function, r), STATUS_REJECTED);

    EXPECT_EQ(cardChanges(twk::cardCallLog()), 0u);
    for (int port = 0; port < CARD_PORT_COUNT; port++)
        EXPECT_TRUE(sameBytes(before[port], twk::cardBytes(port))) << "port " << port;
    // The handler's and the worker's lines, and why the request was refused.
    std::vector<std::string> lines = iopLines("");
    ASSERT_EQ(lines.size(), 3u) << twk::iopConsoleText();
    EXPECT_EQ(lines[2], c.line);
    EXPECT_TRUE(std::filesystem::is_empty(hostFolder_));
}

void forceGeometry(CardOpRequest &r, int pageSize, int pagesPerBlock)
{
    r.forceGeometry = 1;
    r.pageSize = pageSize;
    r.pagesPerBlock = pagesPerBlock;
    r.cardFlags = 0x2B;
}

INSTANTIATE_TEST_SUITE_P(
    , EngineRejection,
    ::testing::Values(
        RejectionCase{"Port2", "card.ps2", "card.mcr", unformatPS2_FN,
                      [](CardOpRequest &r) { r.port = 2; }, "IOP: unformatPS2 refused: there is no port 2"},
        RejectionCase{"PortMinus1", "card.ps2", "", unformatPS2_FN,
                      [](CardOpRequest &r) { r.port = -1; }, "IOP: unformatPS2 refused: there is no port -1"},
        RejectionCase{"PsxOperationOnPs2Card", "card.ps2", "", formatPSX_FN,
                      [](CardOpRequest &r) { r.cardType = CARD_TYPE_PSX; }, "IOP: formatPSX refused: the card in port 0 is of type 2, not 1"},
        RejectionCase{"CardOnlyInTheOtherPort", "", "card.mcr", formatPSX_FN,
                      [](CardOpRequest &r) { r.cardType = CARD_TYPE_PSX; }, "IOP: formatPSX refused: port 0 holds no card"},
        RejectionCase{"EmptyPortAndNoType", "", "", formatPSX_FN,
                      [](CardOpRequest &r) { r.cardType = CARD_TYPE_NONE; }, "IOP: formatPSX refused: port 0 holds no card"},
        RejectionCase{"NoTypeInRequest", "card.mcr", "", unformatPSX_FN,
                      [](CardOpRequest &r) { r.cardType = CARD_TYPE_NONE; }, "IOP: unformatPSX refused: the card in port 0 is of type 1, not 0"},
        RejectionCase{"Ps2UnformatOfPsxCard", "card.mcr", "", unformatPS2_FN,
                      [](CardOpRequest &) {}, "IOP: unformatPS2 refused: the card in port 0 is of type 1, not 2"},
        // The PS2 unformat's type check has no forced-geometry bypass.
        RejectionCase{"Ps2UnformatForcedOnPocketStation", "card.pda", "", unformatPS2_FN,
                      [](CardOpRequest &r) {
                          r.forceGeometry = 1;
                          r.pagesPerBlock = 16;
                          r.pageSize = 512;
                      }, "IOP: unformatPS2 refused: the card in port 0 is of type 3, not 2"},
        RejectionCase{"Ps2UnformatForcedOnEmptyPort", "", "card.ps2", unformatPS2_FN,
                      [](CardOpRequest &r) {
                          r.forceGeometry = 1;
                          r.pagesPerBlock = 16;
                          r.pageCount = 16384;
                      }, "IOP: unformatPS2 refused: port 0 holds no card"},
        RejectionCase{"Ps2UnformatForcedNoPagesPerBlock", "card.ps2", "", unformatPS2_FN,
                      [](CardOpRequest &r) { r.forceGeometry = 1; }, "IOP: unformatPS2 refused: 0 pages per block"},
        // Only the low 16 bits of a forced size count.
        RejectionCase{"Ps2UnformatForced65536PagesPerBlock", "card.ps2", "", unformatPS2_FN,
                      [](CardOpRequest &r) {
                          r.forceGeometry = 1;
                          r.pagesPerBlock = 0x10000;
                      }, "IOP: unformatPS2 refused: 0 pages per block"},
        // forceGeometry 2 skips the type check but keeps the table's
        // geometry: an empty port has no frames.
        RejectionCase{"PsxFormatForced2OnEmptyPort", "", "", formatPSX_FN,
                      [](CardOpRequest &r) {
                          r.cardType = CARD_TYPE_PSX;
                          r.forceGeometry = 2;
                      }, "IOP: formatPSX refused: a frame size of 0 is below 128"},
        RejectionCase{"Ps2FormatForcedPageSize0", "card.ps2", "", formatPS2_FN,
                      [](CardOpRequest &r) {
                          r.forceGeometry = 1;
                          r.pagesPerBlock = 16;
                      }, "IOP: formatPS2 refused: a page size of 0 is below 1"},
        RejectionCase{"Ps2FormatPageCountAboveLimit", "card.ps2", "", formatPS2_FN,
                      [](CardOpRequest &r) { r.pageCount = 2097153; }, "IOP: formatPS2 refused: 2097153 pages is outside 1 to 2097152"},
        RejectionCase{"Ps2ImageForcedPageSize0", "card.ps2", "", writePS2image_FN,
                      [](CardOpRequest &r) {
                          r.forceGeometry = 1;
                          r.pagesPerBlock = 16;
                          setPath(r.imagePath, "host:card.bin");
                          setPath(r.infoPath, "host:card.mci");
                      }, "IOP: writePS2image refused: a page size of 0 is outside 1 to 32768"},
        RejectionCase{"Ps2ImageForcedPageSize40000", "card.ps2", "", writePS2image_FN,
                      [](CardOpRequest &r) {
                          r.forceGeometry = 1;
                          r.pageSize = 40000;
                          r.pagesPerBlock = 16;
                          setPath(r.imagePath, "host:card.bin");
                          setPath(r.infoPath, "host:card.mci");
                      }, "IOP: writePS2image refused: a page size of 40000 is outside 1 to 32768"},
        // A path that does not end within its field is never opened, not
        // even when the bytes after it would complete a good one.
        RejectionCase{"PsxImagePathWithoutEnd", "card.mcr", "", writePSXimage_FN,
                      [](CardOpRequest &r) {
                          r.cardType = CARD_TYPE_PSX;
                          std::string path = "host:";
                          while (path.size() + 2 < sizeof r.imagePath)
                              path += "./";
                          path += "a";
                          ASSERT_EQ(path.size(), sizeof r.imagePath);
                          memcpy(r.imagePath, path.data(), path.size());
                          setPath(r.infoPath, "b.mcr");
                      }, "IOP: writePSXimage refused: a path does not end within its 256 bytes"},
        // An unformat that would erase no whole block.
        RejectionCase{"Ps2UnformatOfLessThanOneBlock", "card.ps2", "", unformatPS2_FN,
                      [](CardOpRequest &r) { r.pageCount = 15; },
                      "IOP: unformatPS2 refused: 15 pages hold no whole block of 16 pages"},
        // An unformat of more pages than any card, which would erase past
        // the card's end for hours.
        RejectionCase{"Ps2UnformatOfMorePagesThanAnyCard", "card.ps2", "", unformatPS2_FN,
                      [](CardOpRequest &r) { r.pageCount = 654311424; },
                      "IOP: unformatPS2 refused: 654311424 pages is outside 0 to 2097152"},
        // A forced geometry that the card in the port contradicts would
        // address the card wrongly.
        RejectionCase{"Ps2UnformatForced32PagesPerBlock", "card.ps2", "", unformatPS2_FN,
                      [](CardOpRequest &r) { forceGeometry(r, 512, 32); },
                      "IOP: unformatPS2 refused: the forced geometry (512-byte pages, 32 pages per "
                      "block) does not match the card in port 0 (512-byte pages, 16 pages per block)"},
        RejectionCase{"Ps2UnformatForced65535PagesPerBlock", "card.ps2", "", unformatPS2_FN,
                      [](CardOpRequest &r) { forceGeometry(r, 512, 65535); },
                      "IOP: unformatPS2 refused: the forced geometry (512-byte pages, 65535 pages "
                      "per block) does not match the card in port 0 (512-byte pages, 16 pages per "
                      "block)"},
        RejectionCase{"Ps2FormatForced32PagesPerBlock", "card.ps2", "", formatPS2_FN,
                      [](CardOpRequest &r) { forceGeometry(r, 512, 32); },
                      "IOP: formatPS2 refused: the forced geometry (512-byte pages, 32 pages per "
                      "block) does not match the card in port 0 (512-byte pages, 16 pages per block)"},
        RejectionCase{"Ps2ImageForcedPageSize100", "card.ps2", "", writePS2image_FN,
                      [](CardOpRequest &r) {
                          forceGeometry(r, 100, 16);
                          setPath(r.imagePath, "host:card.bin");
                          setPath(r.infoPath, "host:card.mci");
                      },
                      "IOP: writePS2image refused: the forced geometry (100-byte pages, 16 pages "
                      "per block) does not match the card in port 0 (512-byte pages, 16 pages per "
                      "block)"},
        RejectionCase{"Ps2ImageForcedPageSize1024", "card.ps2", "", writePS2image_FN,
                      [](CardOpRequest &r) {
                          forceGeometry(r, 1024, 16);
                          setPath(r.imagePath, "host:card.bin");
                          setPath(r.infoPath, "host:card.mci");
                      },
                      "IOP: writePS2image refused: the forced geometry (1024-byte pages, 16 pages "
                      "per block) does not match the card in port 0 (512-byte pages, 16 pages per "
                      "block)"},
        RejectionCase{"Ps2RestoreForcedPageSize256", "card.ps2", "", readPS2image_FN,
                      [](CardOpRequest &r) {
                          forceGeometry(r, 256, 16);
                          setPath(r.imagePath, "host:card.bin");
                      },
                      "IOP: readPS2image refused: the forced geometry (256-byte pages, 16 pages "
                      "per block) does not match the card in port 0 (512-byte pages, 16 pages per "
                      "block)"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- memory ----------------------------------------------------------------

TEST_F(EngineService, WorkBufferThatCannotBeAllocatedFailsAtProgressReached)
{
    boot();
    insert(0, blankCard("card.ps2", twk::CardKind::PS2));
    insert(1, patternedPsxCard("card.mcr", 7));
    startEngine();
    Bytes psx = twk::cardBytes(1);

    twk::iopSetFreeMemory(0);
    // The PSX format needs its frame buffer before it writes anything.
    EXPECT_EQ(run(formatPSX_FN, request(1, CARD_TYPE_PSX)), STATUS_REJECTED);
    EXPECT_TRUE(sameBytes(psx, twk::cardBytes(1)));
    EXPECT_EQ(iopCount("IOP: formatPSXThread();\n"), 1u);
    EXPECT_EQ(iopCount("IOP: formatPSX failed: no memory for the 128-byte frame buffer\n"), 1u);
    EXPECT_EQ(iopCount("console: sysmem: no block of 128 bytes: 0 bytes free, the block takes 256\n"),
              1u);
    // The PS2 format allocates after its erase phase, which ended at 999.
    EXPECT_EQ(run(formatPS2_FN, request(0, CARD_TYPE_PS2)), (CardOpStatus{999, 1, 1}));
    EXPECT_EQ(iopCount("IOP: formatPS2 failed: no memory for the 1024-byte page buffer\n"), 1u);
}

// ---- functions that start no operation -------------------------------------

TEST_F(EngineService, UnknownFunctionsReturnTheCallersBytes)
{
    startEngine();
    for (int function : {0, 11, 12, 220, 222, 0x7fffffff, -1}) {
        Bytes sent = patternBytes(64, std::uint32_t(function));
        Bytes received(sent.size(), 0);
        ASSERT_EQ(eeRpcCall(&cardRpcClient, function, 0, sent.data(), s32(sent.size()),
                            received.data(), s32(received.size())),
                  0);
        EXPECT_TRUE(sameBytes(sent, received)) << "function " << function;
    }
    EXPECT_EQ(status(), STATUS_REJECTED) << "the status rule still holds";
    EXPECT_EQ(iopLines("").size(), 0u) << twk::iopConsoleText();
}

TEST_F(EngineService, StopFunctionEndsTheMonitorAndOperationsStillRefresh)
{
    startEngine();
    Bytes anything = patternBytes(12, 1);
    std::uint64_t before = consoleNow();
    ASSERT_EQ(eeRpcCall(&cardRpcClient, stopCardMonitor_FN, 0, anything.data(),
                        s32(anything.size()), nullptr, 0),
              0);
    EXPECT_GE(consoleNow() - before, STOP_MONITOR_PAUSE_US);

    // No refresh any more: a card put in stays out of the table.
    twk::clearCardCallLog();
    insert(1, blankCard("card.mcr", twk::CardKind::PSX));
    std::uint64_t start = consoleNow();
    while (consoleNow() - start < 2 * MONITOR_PERIOD_US)
        briefPause();
    EXPECT_TRUE(calls(CardCall::Detect).empty());
    EXPECT_TRUE(sameBytes(Bytes(CARD_TABLE_SIZE, 0), table()));

    // An operation refreshes it, even one that is then rejected.
    EXPECT_EQ(run(unformatPSX_FN, request(0, CARD_TYPE_PSX)), STATUS_REJECTED);
    Bytes expected(16, 0);
    Bytes psx = hexBytes("01 00 00 00 80 00 80 00 00 04 00 00 00 00 00 00");
    expected.insert(expected.end(), psx.begin(), psx.end());
    EXPECT_TRUE(sameBytes(expected, table()));
}

TEST_F(EngineService, ModuleWithoutItsServerThreadIsNotKept)
{
    boot();
    std::string error;
    ASSERT_TRUE(twk::test::prepareIop(&error)) << error;
    twk::injectFault(twk::FaultKind::ThreadCreation, 1, 1);
    s32 result = -1;
    twk::test::loadModuleFile(twk::test::cardEnginePath(), "", &result, &error);
    EXPECT_EQ(result, 1) << "the module stayed resident";
    EeRpcClient client{};
    ASSERT_EQ(eeRpcBind(&client, CARD_RPC_SERVER_ID), 0);
    EXPECT_EQ(client.server, nullptr);
}

// ---- the EE's queries when the call fails ------------------------------------

TEST_F(EngineService, QueriesKeepTheCopiesWhenTheCallFails)
{
    boot();
    insert(0, blankCard("card.ps2", twk::CardKind::PS2));
    startEngine();
    // The client's bind belongs to the IOP boot before the reset.
    ASSERT_NE(eeIopReset("rom0:UDNL rom0:EELOADCNF", 0), 0);
    ASSERT_TRUE(twk::test::pollUntil([] { return eeIopSync() != 0; }));

    Bytes tableBefore = patternBytes(sizeof cardTable, 3);
    Bytes statusBefore = patternBytes(sizeof cardOpStatus, 4);
    memcpy(cardTable, tableBefore.data(), tableBefore.size());
    memcpy(&cardOpStatus, statusBefore.data(), statusBefore.size());
    fetchCardTable();
    fetchCardOpStatus();
    EXPECT_TRUE(sameBytes(tableBefore, bytesOf(cardTable, sizeof cardTable)));
    EXPECT_TRUE(sameBytes(statusBefore, bytesOf(cardOpStatus)));
}

} // namespace
} // namespace engine_test
