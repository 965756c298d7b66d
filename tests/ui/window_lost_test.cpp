// tarnwick whose window goes away under it, on an X server of its own (Xvfb):
// the server ends, the window is killed (XKillClient, which closes the
// program's connection), or the window alone is destroyed by another client
// (XDestroyWindow, as `xdotool windowclose` does; the connection lives and the
// program's next calls on the window meet errors naming it). Each is the
// window's close: a restore that runs ends with the whole image on the card
// and the program exits 2; with no card operation running it exits 0, unless
// the last one failed: no failed operation ends in 0. A signal's switch-off that already waits for the restore keeps its own end.
// A server that stops answering while the card engine stands in a long host
// call (a make-image syncing its new image) and ends once the operation has
// failed is noticed only then: the failure was never shown, and the exit is
// 2 all the same. Never an abort or a crash in the window system's libraries.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/console/card_file.h"
#include "tests/support/bytes.h"
#include "tests/support/cards.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/x_server.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using twk::test::readFile;

const std::string TARNWICK = std::string(TWK_BIN_DIR) + "/tarnwick";
// The title the window takes at the first frame it shows ("Tarnwick | port 0:
// card.ps2 | ..."), once it looks after its connection; while it opens it is
// "Tarnwick" alone.
const std::string SHOWN_TITLE = "^Tarnwick .*port 0:";
// A card of 16 MB: its image is read in a few hundred host reads, each of
// which the test may hold (see breakTheWindow).
constexpr std::size_t RESTORE_PAGES = std::size_t{2} * twk::test::PS2_PAGES_8MB;
constexpr std::size_t IDLE_PAGES = twk::test::PS2_PAGES_8MB;
constexpr std::chrono::seconds END_LIMIT{180};
const std::string IMAGE_NAME = "memorycard0.bin";
// The make-image's new image, under its pending name until it is renamed.
const std::string PENDING_IMAGE_NAME = "tarnwick-pending-0.part";
const std::string WAITING_NOTICE = "tarnwick: switching off once the card operation has ended";
const std::string SIGNAL_WAITING_NOTICE = "tarnwick: stopping once the card operation has ended";
const std::string LOST_NOTICE = "tarnwick: display: the window's X connection is lost";
const std::string DESTROYED_NOTICE = "tarnwick: display: the window was destroyed from outside";

enum class Loss { ServerEnds, WindowKilled, WindowDestroyed };
// What the program does when its connection breaks.
enum class Doing {
    MainMenu,          // waits at the main menu
    Restore,            // a restore runs
    RestoreAfterSignal, // a restore runs, and a SIGTERM's switch-off waits for it
    ImageSync, // a make-image syncs its new image; the server stops, and ends once it failed
    AfterFailure // back at the main menu after a restore that failed, its failure shown
};

struct Case {
    const char *name;
    Loss loss;
    Doing doing;
    int exitCode;
};

const Case CASES[] = {
    {.name = "the server ends at the main menu",
     .loss = Loss::ServerEnds,
     .doing = Doing::MainMenu,
     .exitCode = 0},
    {.name = "the window is killed at the main menu",
     .loss = Loss::WindowKilled,
     .doing = Doing::MainMenu,
     .exitCode = 0},
    {.name = "the server ends during a restore",
     .loss = Loss::ServerEnds,
     .doing = Doing::Restore,
     .exitCode = 2},
    {.name = "the window is killed during a restore",
     .loss = Loss::WindowKilled,
     .doing = Doing::Restore,
     .exitCode = 2},
    {.name = "the window is destroyed at the main menu",
     .loss = Loss::WindowDestroyed,
     .doing = Doing::MainMenu,
     .exitCode = 0},
    {.name = "the window is destroyed during a restore",
     .loss = Loss::WindowDestroyed,
     .doing = Doing::Restore,
     .exitCode = 2},
    {.name = "the server ends while a signal waits for a restore",
     .loss = Loss::ServerEnds,
     .doing = Doing::RestoreAfterSignal,
     .exitCode = 128 + SIGTERM},
    {.name = "the server stops while a make-image syncs its image, and ends after it failed",
     .loss = Loss::ServerEnds,
     .doing = Doing::ImageSync,
     .exitCode = 2},
    {.name = "the window is destroyed at the main menu after a failed restore",
     .loss = Loss::WindowDestroyed,
     .doing = Doing::AfterFailure,
     .exitCode = 2},
};

// From the main menu, the card menu's image restore from the hard disk's
// memorycard0.bin, confirmed; the script then waits far longer than any run.
const std::vector<std::string> RESTORE_SCRIPT = {
    "expect doMainMenu()",
    "press CROSS",
    "expect doPS2McMenu()",
    "press UP",
    "press CROSS",
    "expect doPS2McMenuImageRead()",
    "press CROSS",
    "expect doPS2McMenuImageReadMonit()",
    "press RIGHT",
    "press CROSS",
    "expect doProgressBar()",
    "wait 100000000",
};
// From the main menu, the card menu's make-image onto the hard disk's
// memorycard0.bin at the card's own size.
const std::vector<std::string> MAKE_IMAGE_SCRIPT = {
    "expect doMainMenu()",
    "press CROSS",
    "expect doPS2McMenu()",
    "press DOWN",
    "press DOWN",
    "press CROSS",
    "expect doPS2McMenuImageWrite()",
    "press CROSS",
    "expect doPS2McMenuImageWriteSize()",
    "press CROSS",
    "expect doProgressBar()",
    "wait 100000000",
};
const std::vector<std::string> IDLE_SCRIPT = {"expect doMainMenu()", "wait 100000000"};
// The same restore from an image the card does not take, which fails; a
// press once its failure is shown leads back to the main menu.
const std::vector<std::string> FAILED_RESTORE_SCRIPT = [] {
    std::vector<std::string> script(RESTORE_SCRIPT.begin(), RESTORE_SCRIPT.end() - 1);
    script.insert(script.end(),
                  {"hold CIRCLE", "expect doMainMenu() 100000", "release", "wait 100000000"});
    return script;
}();
const std::string MAIN_MENU_LINE = "doMainMenu()\n";
// What appears at the image's name while the make-image syncs, without write
// permission: never replaced, it fails the make-image, which says so last
// before it ends.
const std::string APPEARED = "a file that appeared";
const std::string APPEARED_NOTICE = "appeared while the image was made and is not replaced";

// Empty when the PS2 card file's pages hold the image's data; else the first
// page that does not.
std::string differenceFromImage(const Bytes &file, const Bytes &image)
{
    const std::size_t pages = image.size() / PS2_PAGE_SIZE;
    if (file.size() != pages * twk::PS2_RAW_PAGE_SIZE)
        return "a card file of " + std::to_string(file.size()) + " bytes";
    for (std::size_t page = 0; page < pages; ++page)
        if (!std::equal(image.begin() + long(page * PS2_PAGE_SIZE),
                        image.begin() + long((page + 1) * PS2_PAGE_SIZE),
                        file.begin() + long(page * twk::PS2_RAW_PAGE_SIZE)))
            return "page " + std::to_string(page) + " of " + std::to_string(pages) +
                   " is not the image's";
    return "";
}

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

bool running(pid_t pid)
{
    siginfo_t info{};
    return waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

struct Outcome {
    int exitCode = twk::test::NO_EXIT;
    std::string err;
    std::string out;
    std::string failedSteps; // what xdotool said when it failed
    Bytes card;
    std::string image; // what the image's name holds after a make-image
};

// xdotool on the display; true when it exits 0, else its output goes to the
// outcome.
bool xdotool(const fs::path &dir, const std::string &display,
             const std::vector<std::string> &arguments, Outcome *outcome)
{
    twk::test::Process process;
    process.arguments = {"xdotool"};
    process.arguments.insert(process.arguments.end(), arguments.begin(), arguments.end());
    process.environment = {{"DISPLAY", display}};
    process.withheld = {"TARNWICK_", "DISPLAY=", "WAYLAND_DISPLAY="};
    process.out = dir / "xdotool.txt";
    const int exitCode =
        twk::test::waitForProcess(twk::test::startProcess(process), twk::test::POLL_LIMIT);
    if (exitCode != 0)
        outcome->failedSteps += "xdotool exited " + std::to_string(exitCode) + ": " +
                                twk::test::readText(process.out) + "\n";
    return exitCode == 0;
}

// Waits until the program's window shows its first frame. A search fails
// when a window goes away while xdotool reads it (windows come and go while
// the program's window opens): it is made again.
bool windowShown(const fs::path &dir, const std::string &display, pid_t program,
                 Outcome *outcome)
{
    Outcome searches;
    bool shown = twk::test::pollUntil([&] {
        return !running(program) ||
               xdotool(dir, display, {"search", "--sync", "--name", SHOWN_TITLE}, &searches);
    }) && running(program);
    if (!shown)
        outcome->failedSteps += searches.failedSteps;
    return shown;
}

// tarnwick in a window on a server of its own, driven by the script; once
// the window shows (for a restore: once the restore holds the card) its
// connection breaks as the case says, and the program runs to its end.
Outcome breakTheWindow(const fs::path &dir, const Case &c, const Bytes &image)
{
    const bool restoring = c.doing == Doing::Restore || c.doing == Doing::RestoreAfterSignal;
    const bool imaging = c.doing == Doing::ImageSync;
    const bool afterFailure = c.doing == Doing::AfterFailure;
    const fs::path cardPath = dir / "card.ps2";
    const fs::path imagePath = dir / "hdd" / "__common" / IMAGE_NAME;
    fs::create_directories(dir / "hdd" / "__common");
    fs::create_directories(dir / "usb");
    const std::size_t pages = restoring ? RESTORE_PAGES : IDLE_PAGES;
    twk::test::writeFile(cardPath, Bytes(pages * twk::PS2_RAW_PAGE_SIZE, 0xFF));
    if (restoring)
        twk::test::writeFile(imagePath, image);
    if (afterFailure)
        twk::test::writeFile(imagePath, Bytes(PS2_PAGE_SIZE, 0)); // one page: refused
    twk::test::writePadScript(dir / "pad.txt", restoring      ? RESTORE_SCRIPT
                                               : imaging      ? MAKE_IMAGE_SCRIPT
                                               : afterFailure ? FAILED_RESTORE_SCRIPT
                                                              : IDLE_SCRIPT);

    twk::test::XServer x(dir);
    Outcome outcome;
    if (!x.up) {
        outcome.err = "Xvfb did not start: " + twk::test::readText(dir / "xvfb.txt");
        return outcome;
    }
    twk::test::Process process;
    process.arguments = {TARNWICK};
    process.environment = twk::test::windowProgramEnvironment(x.display, dir, cardPath);
    process.environment["TARNWICK_SPEED"] = TWK_E2E_SPEED;
    process.environment["TARNWICK_PAD"] = (dir / "pad.txt").string();
    process.withheld = {"TARNWICK_", "DISPLAY=", "WAYLAND_DISPLAY="};
    process.out = dir / "out.txt";
    process.err = dir / "err.txt";
    // A restore runs under a hold of its image: the program stands still at
    // its calls on it (the open, then each read) until the test lets them go.
    // A make-image is held at the sync of its new image, the engine inside
    // that host call: the program's next query of the engine waits for it.
    twk::test::FileHold hold(imaging ? PENDING_IMAGE_NAME : IMAGE_NAME,
                             imaging ? twk::test::HeldCalls::Sync
                                     : twk::test::HeldCalls::OpenAndRead);
    const pid_t program =
        restoring || imaging ? hold.start(process) : twk::test::startProcess(process);

    // A restore begins after the window has shown the main menu: its open of
    // the image, with the card already held, is the moment.
    bool ready = false;
    if (restoring || imaging)
        ready = hold.held();
    else
        ready = windowShown(dir, x.display, program, &outcome);
    // The main menu a second time: the restore has failed, and a press after
    // its failure was shown has led back.
    auto mainMenus = [&] {
        const std::string out = twk::test::readText(dir / "out.txt");
        std::size_t count = 0;
        for (std::size_t at = out.find(MAIN_MENU_LINE); at != std::string::npos;
             at = out.find(MAIN_MENU_LINE, at + 1))
            ++count;
        return count;
    };
    if (ready && afterFailure)
        ready = twk::test::pollUntil([&] { return mainMenus() >= 2 || !running(program); }) &&
                running(program);
    // The server stops while the engine syncs: the program stands still at
    // its next query of the engine or its next call on the window (every
    // frame asks the server for the window's size first), and learns nothing
    // of the server before the make-image has failed. Then the server ends,
    // once the operation's thread, the one held in the sync, has given the
    // card back and ended: the operation is over.
    bool serverGone = false;
    if (ready && imaging) {
        const fs::path operationThread = "/proc/" + std::to_string(program) + "/task/" +
                                         std::to_string(hold.heldThread());
        ::kill(x.pid, SIGSTOP);
        twk::test::writeText(imagePath, APPEARED);
        ::chmod(imagePath.c_str(), 0444);
        hold.release();
        twk::test::pollUntil([&] { return !fs::exists(operationThread) || !running(program); });
        x.kill(); // at once: a server let go would first answer what waits
        serverGone = true;
    }
    // The signal's notice comes once the program will stop at its next
    // platform call: its EE thread waits for the restore from then on.
    if (ready && c.doing == Doing::RestoreAfterSignal) {
        ::kill(program, SIGTERM);
        ready = twk::test::pollUntil([&] {
            return contains(twk::test::readText(dir / "err.txt"), SIGNAL_WAITING_NOTICE) ||
                   !running(program);
        });
    }
    // The program is held while its connection breaks; let go, it meets the
    // broken connection at its next call on the window.
    if (serverGone) {
        // The loss has come already.
    } else if (ready && running(program)) {
        ::kill(program, SIGSTOP);
        if (c.loss == Loss::ServerEnds)
            x.stop();
        else
            xdotool(dir, x.display,
                    {"search", "--name", SHOWN_TITLE,
                     c.loss == Loss::WindowKilled ? "windowkill" : "windowclose"},
                    &outcome);
        ::kill(program, SIGCONT);
    } else {
        ::kill(program, SIGKILL); // the moment never came: the run has failed
    }
    // The EE thread draws its next frame once it has the operation's status
    // from the IOP, which a held call on the image keeps to itself: the
    // restore goes on one read at a time, each with a chunk of pages whose
    // transfers answer the status, until the program says that it switches
    // off once the restore has ended.
    if (c.doing == Doing::Restore) {
        while (!contains(twk::test::readText(dir / "err.txt"), WAITING_NOTICE) && hold.held())
            hold.step();
    }
    hold.release();
    outcome.exitCode = twk::test::waitForProcess(program, END_LIMIT);
    outcome.err = twk::test::readText(dir / "err.txt");
    outcome.out = twk::test::readText(dir / "out.txt");
    outcome.card = readFile(cardPath);
    if (imaging)
        outcome.image = twk::test::readText(imagePath);
    return outcome;
}

// The cases run side by side, each on its own server and in its own folder.
TEST(WindowLost, ABrokenConnectionClosesTheWindowAfterTheCardOperation)
{
    const Bytes image = twk::test::patternBytes(RESTORE_PAGES * PS2_PAGE_SIZE, 7);
    std::vector<Outcome> outcomes(std::size(CASES));
    std::vector<std::thread> runs;
    // The restores are held at their image: without the hold only the other
    // cases run, and the test says why it skipped the rest.
    const std::string &noHold = twk::test::fileHoldUnavailable();
    auto canRun = [&](const Case &c) {
        return noHold.empty() || c.doing == Doing::MainMenu || c.doing == Doing::AfterFailure;
    };
    for (std::size_t i = 0; i < std::size(CASES); ++i)
        if (canRun(CASES[i]))
            runs.emplace_back([&, i] {
                twk::test::TempFolder folder("twk-window-lost");
                outcomes[i] = breakTheWindow(folder.path(), CASES[i], image);
            });
    for (std::thread &run : runs)
        run.join();
    for (std::size_t i = 0; i < std::size(CASES); ++i) {
        const Case &c = CASES[i];
        const Outcome &r = outcomes[i];
        if (!canRun(c))
            continue;
        SCOPED_TRACE(c.name);
        const std::string waiting =
            c.doing == Doing::RestoreAfterSignal ? SIGNAL_WAITING_NOTICE : WAITING_NOTICE;
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err << r.failedSteps;
        if (c.doing != Doing::RestoreAfterSignal) {
            EXPECT_TRUE(contains(r.err, c.loss == Loss::WindowDestroyed ? DESTROYED_NOTICE
                                                                         : LOST_NOTICE))
                << r.err;
        }
        if (c.doing == Doing::ImageSync) {
            EXPECT_FALSE(contains(r.err, WAITING_NOTICE)) << "noticed before the end: " << r.err;
            EXPECT_TRUE(r.image == APPEARED) << "the make-image replaced a file that appeared";
            EXPECT_TRUE(contains(r.out, APPEARED_NOTICE)) << r.out;
            EXPECT_EQ(r.card, Bytes(IDLE_PAGES * twk::PS2_RAW_PAGE_SIZE, 0xFF))
                << "the card was changed";
        } else if (c.doing != Doing::MainMenu && c.doing != Doing::AfterFailure) {
            EXPECT_TRUE(contains(r.err, waiting))
                << "the restore ended before the switch-off that waits for it: " << r.err;
            EXPECT_EQ(differenceFromImage(r.card, image), "");
        } else {
            EXPECT_EQ(r.card, Bytes(IDLE_PAGES * twk::PS2_RAW_PAGE_SIZE, 0xFF))
                << "the card was changed";
        }
    }
    if (!noHold.empty())
        GTEST_SKIP() << "the restore cases: " << noHold;
}

} // namespace
