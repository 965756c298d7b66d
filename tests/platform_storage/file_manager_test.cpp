// The IOP file manager: devices with their modules and mount, paths kept inside, capacity, reset.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/console/cards.h"
#include "platform/console/console.h"
#include "platform/console/faults.h"
#include "platform/console/storage.h"
#include "platform/ee/ee_hdd.h"
#include "platform/ee/ee_iop.h"
#include "platform/iop/iop_file.h"
#include "storage_test_support.h"
#include "tests/support/process.h"

namespace {

using namespace storage_test;

constexpr s32 CREATE = IOP_O_WRONLY | IOP_O_CREAT | IOP_O_TRUNC;

class FileManagerTest : public ::testing::Test {
protected:
    FileManagerTest() : console(options()) {}

    twk::ConsoleOptions options()
    {
        std::filesystem::create_directories(hdd() + "/__common");
        std::filesystem::create_directories(hdd() + "/other");
        std::filesystem::create_directories(usb());
        std::filesystem::create_directories(host());
        twk::ConsoleOptions o = twk::test::testConsoleOptions();
        o.hddFolder = hdd();
        o.usbFolder = usb();
        o.hostFolder = host();
        return o;
    }
    std::string hdd() const { return folder.file("hdd"); }
    std::string usb() const { return folder.file("usb"); }
    std::string host() const { return folder.file("host"); }

    // Open, write, close on the IOP; the descriptor or error of the open.
    s32 writeFileOnIop(const std::string &path, const std::string &text)
    {
        s32 fd = -1;
        onIop([&] {
            fd = iopOpen(path.c_str(), CREATE, 0);
            if (fd >= 1) {
                EXPECT_EQ(iopWrite(fd, text.data(), static_cast<s32>(text.size())),
                          static_cast<s32>(text.size()));
                EXPECT_EQ(iopClose(fd), 0);
            }
        });
        return fd;
    }
    s32 openOnIop(const std::string &path, s32 flags)
    {
        s32 fd = -1;
        onIop([&] {
            fd = iopOpen(path.c_str(), flags, 0);
            if (fd >= 1)
                iopClose(fd);
        });
        return fd;
    }
    std::string text(const std::string &path)
    {
        std::vector<std::uint8_t> bytes = readFile(path);
        return std::string(bytes.begin(), bytes.end());
    }

    TempFolder folder;
    Console console;
};

TEST_F(FileManagerTest, DevicesAppearWithTheirModulesAndTheMount)
{
    struct Step {
        const char *what;
        std::function<void()> action;
        // Which devices open a file afterwards.
        bool host = false, usb = false, usb0 = false, pfs = false;
    };
    const Step steps[] = {
        {.what = "nothing loaded", .action = [] {}},
        {.what = "iomanX", .action = [] { loadStandIn("iomanx"); }, .host = true},
        {.what = "USB driver", .action = [] { loadStandIn("usbd"); }, .host = true},
        {.what = "USB mass storage", .action = [] { loadStandIn("usbmass"); }, .host = true,
         .usb = true, .usb0 = true},
        {.what = "USB pulled out", .action = [] { twk::setUsbPlugged(false); }, .host = true},
        {.what = "USB plugged in", .action = [] { twk::setUsbPlugged(true); }, .host = true,
         .usb = true, .usb0 = true},
        {.what = "HDD stack",
         .action =
             [] {
                 for (const char *m : {"filexio", "dev9", "ata", "hdd", "pfs", "poweroff"})
                     loadStandIn(m);
             },
         .host = true, .usb = true, .usb0 = true},
        {.what = "mount __common",
         .action = [] { EXPECT_EQ(eeFileXioMount("pfs0:", "hdd0:__common", 0), 0); }, .host = true,
         .usb = true, .usb0 = true, .pfs = true},
        {.what = "IOP unmount", .action = [] { onIop([] { EXPECT_EQ(iopUmount("pfs0:"), 0); }); },
         .host = true, .usb = true, .usb0 = true},
        {.what = "mount other",
         .action = [] { EXPECT_EQ(eeFileXioMount("pfs0:", "hdd0:other", 0), 0); }, .host = true,
         .usb = true, .usb0 = true, .pfs = true},
        {.what = "fileXio unmount", .action = [] { EXPECT_EQ(eeFileXioUmount("pfs0:"), 0); },
         .host = true, .usb = true, .usb0 = true},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.action();
        EXPECT_EQ(writeFileOnIop("host:h.txt", "h") >= 1, step.host);
        EXPECT_EQ(writeFileOnIop("mass:u.txt", "u") >= 1, step.usb);
        EXPECT_EQ(writeFileOnIop("mass0:/u0.txt", "u0") >= 1, step.usb0);
        EXPECT_EQ(writeFileOnIop("pfs0:p.txt", "p") >= 1, step.pfs);
    }
    EXPECT_EQ(text(host() + "/h.txt"), "h");
    EXPECT_EQ(text(usb() + "/u.txt"), "u");
    EXPECT_EQ(text(usb() + "/u0.txt"), "u0");
    EXPECT_EQ(text(hdd() + "/__common/p.txt"), "p");
    EXPECT_EQ(text(hdd() + "/other/p.txt"), "p");
}

TEST_F(FileManagerTest, MountNeedsItsModulesAndAPartition)
{
    EXPECT_NE(eeHddCheckFormatted(), 0);
    EXPECT_LT(eeFileXioMount("pfs0:", "hdd0:__common", 0), 0);
    loadStandIn("iomanx");
    loadStandIn("filexio");
    EXPECT_LT(eeFileXioMount("pfs0:", "hdd0:__common", 0), 0); // no PFS yet
    EXPECT_NE(eeHddCheckFormatted(), 0);                        // no HDD driver yet
    loadStandIn("hdd");
    loadStandIn("pfs");
    EXPECT_EQ(eeHddCheckFormatted(), 0);

    for (const char *partition : {"hdd0:missing", "hdd0:", "hdd0:..", "hdd0:__common/x", "hdd1:__common",
                                  "__common"}) {
        EXPECT_LT(eeFileXioMount("pfs0:", partition, 0), 0) << partition;
        EXPECT_EQ(twk::pfsMountedPartition(), "");
    }
    EXPECT_LT(eeFileXioMount("pfs1:", "hdd0:__common", 0), 0);
    EXPECT_LT(eeFileXioUmount("pfs0:"), 0); // nothing mounted
    EXPECT_EQ(eeFileXioMount("pfs0:", "hdd0:__common", 0), 0);
    EXPECT_EQ(twk::pfsMountedPartition(), "hdd0:__common");
    EXPECT_LT(eeFileXioMount("pfs0:", "hdd0:other", 0), 0); // busy
    EXPECT_EQ(eeFileXioUmount("pfs0:"), 0);
    EXPECT_LT(eeFileXioUmount("pfs0:"), 0);
    s32 second = 0;
    onIop([&] { second = iopUmount("pfs0:"); });
    EXPECT_LT(second, 0);
}

// A partition is a folder of the hard disk: one that is a link, out of it or
// inside, is refused at the mount and at every open.
TEST_F(FileManagerTest, PartitionsStayInsideTheHardDisk)
{
    std::string outside = folder.file("elsewhere");
    std::filesystem::create_directories(outside);
    std::filesystem::create_symlink(outside, hdd() + "/evil");
    std::filesystem::create_symlink("__common", hdd() + "/alias");
    for (const char *name : {"iomanx", "filexio", "hdd", "pfs"})
        loadStandIn(name);

    EXPECT_LT(eeFileXioMount("pfs0:", "hdd0:evil", 0), 0);
    EXPECT_EQ(twk::pfsMountedPartition(), "");
    EXPECT_LT(writeFileOnIop("pfs0:x.bin", "x"), 0);

    EXPECT_LT(eeFileXioMount("pfs0:", "hdd0:alias", 0), 0);
    EXPECT_EQ(twk::pfsMountedPartition(), "");

    // The link appears after the mount: the next open is refused all the same.
    std::filesystem::create_directories(hdd() + "/later");
    EXPECT_EQ(eeFileXioMount("pfs0:", "hdd0:later", 0), 0);
    std::filesystem::remove(hdd() + "/later");
    std::filesystem::create_symlink(outside, hdd() + "/later");
    EXPECT_LT(writeFileOnIop("pfs0:x.bin", "x"), 0);
    EXPECT_TRUE(std::filesystem::is_empty(outside));
    EXPECT_NE(twk::iopConsoleText().find("console: pfs0:x.bin (" + hdd() + "): "),
              std::string::npos)
        << twk::iopConsoleText();
}

// A card file in a port is never opened as a file, by any name that reaches
// it, and nothing but a regular file opens: the card stays byte for byte, a
// FIFO does not block, and the IOP console says why.
TEST_F(FileManagerTest, CardFilesInPortsAndOtherThanRegularFilesAreRefused)
{
    loadStandIn("iomanx");
    std::string card = host() + "/card.ps2", error;
    ASSERT_TRUE(twk::createCardFile(card, twk::CardKind::PS2, 16, &error)) << error;
    ASSERT_TRUE(twk::insertCard(1, card, &error)) << error;
    ASSERT_EQ(::link(card.c_str(), (host() + "/hard.bin").c_str()), 0);
    std::filesystem::create_symlink("card.ps2", host() + "/soft.bin");
    ASSERT_EQ(::mkfifo((host() + "/fifo.bin").c_str(), 0600), 0);
    const std::vector<std::uint8_t> before = readFile(card);

    const struct {
        const char *path;
        s32 error;
        const char *reason;
    } cases[] = {
        {.path = "host:card.ps2", .error = -EBUSY, .reason = "the card file in port 1"},
        {.path = "host:hard.bin", .error = -EBUSY, .reason = "the card file in port 1"},
        {.path = "host:soft.bin", .error = -ELOOP,
         .reason = "a symbolic link (links are not followed)"},
        {.path = "host:fifo.bin", .error = -EINVAL, .reason = "not a regular file"},
    };
    for (const auto &c : cases) {
        for (s32 flags : {s32{IOP_O_RDONLY}, s32{IOP_O_RDWR}, CREATE}) {
            SCOPED_TRACE(std::string(c.path) + " flags " + std::to_string(flags));
            twk::clearConsoleText();
            EXPECT_EQ(openOnIop(c.path, flags), c.error);
            EXPECT_EQ(twk::iopConsoleText(),
                      "console: " + std::string(c.path) + " (" + host() + "): " + c.reason +
                          (c.error == -EBUSY ? ", never opened as a file\n" : "\n"));
        }
    }
    EXPECT_EQ(describeDifference(before.data(), readFile(card).data(), before.size()), "");
    EXPECT_EQ(readFile(card).size(), before.size());

    // Out of the port, it is a file like any other.
    twk::pullCard(1);
    EXPECT_GE(openOnIop("host:hard.bin", IOP_O_RDONLY), 1);
}

// An open file is held: alone by an open that may write, shared by readers.
// An open that meets a conflicting holder is refused before anything is cut:
// as busy when the holder is this program, as in use when it is another; once
// the holder has closed the file, it opens.
TEST_F(FileManagerTest, OpensHoldTheirFilesAgainstOtherHolders)
{
    loadStandIn("iomanx");
    const struct {
        const char *name;
        s32 held;   // the open that holds the file
        s32 second; // the open that meets it
        bool opens;
    } cases[] = {
        {.name = "two readers", .held = IOP_O_RDONLY, .second = IOP_O_RDONLY, .opens = true},
        {.name = "a writer beside a reader", .held = IOP_O_RDONLY, .second = CREATE,
         .opens = false},
        {.name = "a reader beside a writer", .held = IOP_O_RDWR, .second = IOP_O_RDONLY,
         .opens = false},
        {.name = "a second writer", .held = IOP_O_RDWR, .second = CREATE, .opens = false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(host() + "/a.bin", {'k', 'e', 'e', 'p'});
        onIop([&] {
            s32 first = iopOpen("host:a.bin", c.held, 0);
            ASSERT_GE(first, 1);
            twk::clearConsoleText();
            s32 second = iopOpen("host:a.bin", c.second, 0);
            if (c.opens) {
                EXPECT_GE(second, 1);
            } else {
                EXPECT_EQ(second, IOP_ERR_BUSY);
                EXPECT_EQ(twk::iopConsoleText(),
                          "console: host:a.bin (" + host() + "): open in this program as host:a.bin\n");
            }
            if (second >= 1)
                iopClose(second);
            EXPECT_EQ(iopClose(first), 0);
        });
        EXPECT_EQ(text(host() + "/a.bin"), "keep");
        EXPECT_GE(openOnIop("host:a.bin", c.second), 1);
    }

    // Another program that writes a file holds it the same way.
    twk::test::HeldFile other(host() + "/b.bin");
    ASSERT_TRUE(other.held());
    twk::clearConsoleText();
    EXPECT_EQ(openOnIop("host:b.bin", IOP_O_RDONLY), IOP_ERR_IN_USE);
    EXPECT_EQ(twk::iopConsoleText(),
              "console: host:b.bin (" + host() + "): in use by another program\n");
}

// A file that cannot be made for want of its folder is logged once for that
// folder, whatever the file's name, until a file in the folder opens: a caller
// that tries a new name every frame does not fill the IOP console.
TEST_F(FileManagerTest, AMissingFolderIsLoggedOnceUntilAFileInItOpens)
{
    loadStandIn("iomanx");
    auto missing = [&](const std::string &path, const std::string &folderPath) {
        return "console: " + path + " (" + host() +
               "): No such file or directory (further files in " + folderPath +
               " are not logged until one opens)\n";
    };
    twk::clearConsoleText();
    for (const char *path : {"host:snap/shot0.tga", "host:snap/shot1.tga", "host:snap/shot0.tga"})
        EXPECT_EQ(openOnIop(path, CREATE), IOP_ERR_NO_FILE) << path;
    EXPECT_EQ(openOnIop("host:other/shot0.tga", CREATE), IOP_ERR_NO_FILE);
    EXPECT_EQ(twk::iopConsoleText(), missing("host:snap/shot0.tga", "host:snap") +
                                         missing("host:other/shot0.tga", "host:other"));

    std::filesystem::create_directories(host() + "/snap");
    EXPECT_GE(writeFileOnIop("host:snap/shot2.tga", "x"), 1);
    std::filesystem::remove_all(host() + "/snap");
    twk::clearConsoleText();
    EXPECT_EQ(openOnIop("host:snap/shot3.tga", CREATE), IOP_ERR_NO_FILE);
    EXPECT_EQ(openOnIop("host:other/shot1.tga", CREATE), IOP_ERR_NO_FILE);
    EXPECT_EQ(twk::iopConsoleText(), missing("host:snap/shot3.tga", "host:snap"));
}

// The holds are open-file-description locks: another descriptor of the file
// sees them (fcntl's locks, which a network file system keeps, where flock is
// emulated by POSIX locks), closing another descriptor of the same file in
// this program leaves them in place (a POSIX lock would go with it), and a
// read-only open holds a shared lock. A card file in a port is held the same
// way.
TEST_F(FileManagerTest, HoldsAreLocksThatOtherDescriptorsCannotDrop)
{
    loadStandIn("iomanx");
    writeFile(host() + "/w.bin", {'w'});
    writeFile(host() + "/r.bin", {'r'});
    std::string card = host() + "/card.ps2", error;
    ASSERT_TRUE(twk::createCardFile(card, twk::CardKind::PS2, 16, &error)) << error;
    ASSERT_TRUE(twk::insertCard(0, card, &error)) << error;
    s32 writer = -1, reader = -1;
    onIop([&] {
        writer = iopOpen("host:w.bin", IOP_O_RDWR, 0);
        reader = iopOpen("host:r.bin", IOP_O_RDONLY, 0);
    });
    ASSERT_GE(writer, 1);
    ASSERT_GE(reader, 1);
    const struct {
        std::string path;
        int lock;
    } held[] = {{host() + "/w.bin", F_WRLCK}, {host() + "/r.bin", F_RDLCK}, {card, F_WRLCK}};
    for (const auto &file : held) {
        SCOPED_TRACE(file.path);
        int other = ::open(file.path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(other, 0);
        EXPECT_FALSE(twk::test::lockAsAnotherProgram(other));
        ::close(other);
        EXPECT_EQ(twk::test::lockHeldOn(file.path), file.lock);
    }
    onIop([&] {
        iopClose(writer);
        iopClose(reader);
    });
    twk::pullCard(0);
    for (const auto &file : held)
        EXPECT_EQ(twk::test::lockHeldOn(file.path), F_UNLCK) << file.path;
}

// Rename and remove act only on files this program holds open for writing,
// resolved as open resolves paths: nothing outside the device's folder is
// reached, no link is followed or replaced, a card file in a port is never
// renamed, removed or replaced. A rename takes a free name, or exchanges its
// file with a held one at the new name; anything else there stays. The same
// holds where the host does not offer openat2 or renameat2's flags, whatever
// it answers for them.
TEST_F(FileManagerTest, RenameAndRemoveActOnlyOnFilesThisProgramWrites)
{
    for (const char *name : {"iomanx", "usbd", "usbmass"})
        loadStandIn(name);
    std::string card = host() + "/card.ps2", error;
    ASSERT_TRUE(twk::createCardFile(card, twk::CardKind::PS2, 16, &error)) << error;
    ASSERT_TRUE(twk::insertCard(1, card, &error)) << error;
    const std::vector<std::uint8_t> cardBytes = readFile(card);
    std::string outside = folder.file("outside.txt");
    std::filesystem::create_directories(host() + "/inner");
    std::filesystem::create_symlink(folder.path(), host() + "/up");
    std::filesystem::create_symlink(outside, host() + "/outlink.txt");
    std::filesystem::create_symlink("b.bin", host() + "/blink.bin");

    // What each name holds afterwards ("": nothing).
    struct Names {
        std::string a, b, c, innerA;
        bool operator==(const Names &) const = default;
    };
    const Names untouched{.a = "a", .b = "b", .c = "", .innerA = ""};
    const struct {
        const char *name;
        const char *from;
        const char *to; // nullptr: a remove
        bool holdB;     // this program holds b.bin open for writing too
        s32 result;
        Names after;
    } cases[] = {
        {.name = "rename to a free name", .from = "host:a.bin", .to = "host:c.bin", .holdB = false,
         .result = 0, .after = {.a = "", .b = "b", .c = "a", .innerA = ""}},
        {.name = "rename over a held file exchanges them", .from = "host:a.bin",
         .to = "host:b.bin", .holdB = true, .result = IOP_RENAME_EXCHANGED,
         .after = {.a = "b", .b = "a", .c = "", .innerA = ""}},
        {.name = "rename over a file not held", .from = "host:a.bin", .to = "host:b.bin",
         .holdB = false, .result = IOP_ERR_EXISTS, .after = untouched},
        {.name = "rename over a link", .from = "host:a.bin", .to = "host:blink.bin",
         .holdB = true, .result = IOP_ERR_EXISTS, .after = untouched},
        {.name = "rename a file not held", .from = "host:b.bin", .to = "host:c.bin",
         .holdB = false, .result = IOP_ERR_NOT_HELD, .after = untouched},
        {.name = "rename into a folder", .from = "host:a.bin", .to = "host:inner/a.bin",
         .holdB = false, .result = 0, .after = {.a = "", .b = "b", .c = "", .innerA = "a"}},
        {.name = "rename up and out", .from = "host:a.bin", .to = "host:../outside.txt",
         .holdB = false, .result = IOP_ERR_OUTSIDE, .after = untouched},
        {.name = "rename through a link", .from = "host:a.bin", .to = "host:up/outside.txt",
         .holdB = false, .result = IOP_ERR_LINK, .after = untouched},
        {.name = "rename over the card in a port", .from = "host:a.bin", .to = "host:card.ps2",
         .holdB = false, .result = IOP_ERR_BUSY, .after = untouched},
        {.name = "rename the card in a port", .from = "host:card.ps2", .to = "host:c.bin",
         .holdB = false, .result = IOP_ERR_BUSY, .after = untouched},
        {.name = "rename over a folder", .from = "host:a.bin", .to = "host:inner",
         .holdB = false, .result = IOP_ERR_EXISTS, .after = untouched},
        {.name = "rename to another device", .from = "host:a.bin", .to = "mass0:a.bin",
         .holdB = false, .result = -EXDEV, .after = untouched},
        {.name = "rename a missing file", .from = "host:none.bin", .to = "host:c.bin",
         .holdB = false, .result = IOP_ERR_NO_FILE, .after = untouched},
        {.name = "remove", .from = "host:a.bin", .to = nullptr, .holdB = false, .result = 0,
         .after = {.a = "", .b = "b", .c = "", .innerA = ""}},
        {.name = "remove a file not held", .from = "host:b.bin", .to = nullptr, .holdB = false,
         .result = IOP_ERR_NOT_HELD, .after = untouched},
        {.name = "remove up and out", .from = "host:../outside.txt", .to = nullptr,
         .holdB = false, .result = IOP_ERR_OUTSIDE, .after = untouched},
        {.name = "remove a link", .from = "host:outlink.txt", .to = nullptr, .holdB = false,
         .result = IOP_ERR_LINK, .after = untouched},
        {.name = "remove the card in a port", .from = "host:card.ps2", .to = nullptr,
         .holdB = false, .result = IOP_ERR_BUSY, .after = untouched},
        {.name = "remove a folder", .from = "host:inner", .to = nullptr, .holdB = false,
         .result = IOP_ERR_FOLDER, .after = untouched},
    };
    auto textOrNothing = [&](const std::string &name) {
        std::string path = host() + "/" + name;
        return std::filesystem::exists(path) ? text(path) : std::string{};
    };
    for (const auto &answer : twk::test::NEWER_CALL_ANSWERS) {
        twk::answerNewerCalls(answer.openat2, answer.renameat2);
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + answer.name);
            for (const char *name : {"a.bin", "b.bin", "c.bin", "inner/a.bin"})
                std::filesystem::remove(host() + "/" + name);
            writeFile(host() + "/a.bin", {'a'});
            writeFile(host() + "/b.bin", {'b'});
            writeFile(outside, {'x'});
            s32 result = 1;
            onIop([&] {
                s32 a = iopOpen("host:a.bin", IOP_O_RDWR, 0);
                s32 b = c.holdB ? iopOpen("host:b.bin", IOP_O_RDWR, 0) : 0;
                ASSERT_GE(a, 1);
                ASSERT_GE(b, 0);
                result = c.to ? iopRename(c.from, c.to) : iopRemove(c.from);
                iopClose(a);
                if (b > 0)
                    iopClose(b);
            });
            EXPECT_EQ(result, c.result);
            Names after{.a = textOrNothing("a.bin"), .b = textOrNothing("b.bin"),
                        .c = textOrNothing("c.bin"), .innerA = textOrNothing("inner/a.bin")};
            EXPECT_TRUE(after == c.after) << "a.bin " << after.a << ", b.bin " << after.b
                                          << ", c.bin " << after.c << ", inner/a.bin " << after.innerA;
            EXPECT_EQ(text(outside), "x");
            EXPECT_TRUE(std::filesystem::is_symlink(host() + "/outlink.txt"));
            EXPECT_TRUE(std::filesystem::is_symlink(host() + "/blink.bin"));
            EXPECT_EQ(describeDifference(cardBytes.data(), readFile(card).data(), cardBytes.size()), "");
            std::vector<std::string> names;
            for (const auto &entry : std::filesystem::directory_iterator(host()))
                names.push_back(entry.path().filename().string());
            EXPECT_EQ(names.size(), 7u + !after.c.empty() - after.a.empty() - after.b.empty())
                << "nothing else is left in the folder";
        }
    }
    twk::answerNewerCalls(0, 0);
    EXPECT_FALSE(std::filesystem::exists(usb() + "/a.bin"));
}

// Where renameat2's flags are not offered, a rename over a held file is an
// exchange of three moves, each to a free name: the held file to a name of the
// storage's own, the renamed file to the held one's name, the held one to the
// renamed one's. When a move fails, those made are put back; when a put-back
// fails too, a line says where each file stays, and the rename answers so.
TEST_F(FileManagerTest, AnExchangeWithoutRenameat2sFlagsPutsBackWhatItMoved)
{
    loadStandIn("iomanx");
    const std::string parked = ".tarnwick-exchange-0";
    auto line = [&](const std::string &path, const std::string &reason) {
        return "console: " + path + " (" + host() + "): " + reason + "\n";
    };
    const std::string notBack =
        "not put back after the failed exchange: the file that was here stays as host:" + parked +
        " (Input/output error)";
    const std::string halfway = "the exchange stopped halfway: this name holds the file that was "
                                "host:a.bin, and the file that was here stays as host:" +
                                parked + " (Input/output error)";
    const struct {
        const char *name;
        std::uint64_t nth, failures; // the moves that fail, from the rename's first
        // What a.bin, b.bin and the parking name hold afterwards ("": nothing).
        const char *a, *b, *parked;
        std::string stranded; // the lines besides the failure's own
    } cases[] = {
        {.name = "the held file not parked", .nth = 1, .failures = 1, .a = "a", .b = "b",
         .parked = "", .stranded = ""},
        {.name = "the renamed file not moved", .nth = 2, .failures = 1, .a = "a", .b = "b",
         .parked = "", .stranded = ""},
        {.name = "the held file not moved to the old name", .nth = 3, .failures = 1, .a = "a",
         .b = "b", .parked = "", .stranded = ""},
        {.name = "the renamed file not moved, the held one not put back", .nth = 2, .failures = 2,
         .a = "a", .b = "", .parked = "b", .stranded = line("host:b.bin", notBack)},
        {.name = "the held file not moved, neither put back", .nth = 3, .failures = 2, .a = "",
         .b = "a", .parked = "b", .stranded = line("host:b.bin", halfway)},
    };
    auto textOrNothing = [&](const std::string &name) {
        std::string path = host() + "/" + name;
        return std::filesystem::exists(path) ? text(path) : std::string{};
    };
    for (const auto &answer : twk::test::NEWER_CALL_ANSWERS) {
        if (answer.renameat2 == 0)
            continue;
        twk::answerNewerCalls(answer.openat2, answer.renameat2);
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + answer.name);
            for (const std::string &name : {std::string("a.bin"), std::string("b.bin"), parked})
                std::filesystem::remove(host() + "/" + name);
            writeFile(host() + "/a.bin", {'a'});
            writeFile(host() + "/b.bin", {'b'});
            s32 result = 0;
            onIop([&] {
                s32 a = iopOpen("host:a.bin", IOP_O_RDWR, 0);
                s32 b = iopOpen("host:b.bin", IOP_O_RDWR, 0);
                twk::injectFault(twk::FaultKind::FileMove, c.nth, c.failures);
                twk::clearConsoleText();
                result = iopRename("host:a.bin", "host:b.bin");
                iopClose(a);
                iopClose(b);
            });
            // What could not be put back is a failure of its own: the
            // caller's line says the console's line tells where each file is.
            EXPECT_EQ(result, c.stranded.empty() ? IOP_ERR_IO : IOP_ERR_STRANDED);
            EXPECT_EQ(textOrNothing("a.bin"), c.a);
            EXPECT_EQ(textOrNothing("b.bin"), c.b);
            EXPECT_EQ(textOrNothing(parked), c.parked);
            EXPECT_EQ(twk::iopConsoleText(),
                      line("host:a.bin", "not renamed to host:b.bin: Input/output error") +
                          c.stranded);
        }
    }
    twk::answerNewerCalls(0, 0);
}

// An open that may write is refused for a file without any write permission
// bit, whoever runs the program (root too, which the kernel would let
// write): bytes and mode are kept. Reading it is as ever.
TEST_F(FileManagerTest, ReadOnlyFilesAreNeverOpenedToWrite)
{
    loadStandIn("iomanx");
    const std::string path = host() + "/ro.bin";
    writeFile(path, {'k', 'e', 'e', 'p'});
    ::chmod(path.c_str(), 0444);
    for (s32 flags : {s32{IOP_O_WRONLY}, s32{IOP_O_RDWR}, CREATE}) {
        SCOPED_TRACE(flags);
        twk::clearConsoleText();
        EXPECT_EQ(openOnIop("host:ro.bin", flags), IOP_ERR_ACCESS);
        EXPECT_NE(twk::iopConsoleText().find("console: host:ro.bin (" + host() +
                                             "): Permission denied"),
                  std::string::npos)
            << twk::iopConsoleText();
    }
    EXPECT_GE(openOnIop("host:ro.bin", IOP_O_RDONLY), 1);
    EXPECT_EQ(text(path), "keep");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0444u);
}

// An exclusive open makes a new file only: a file, a link (leading anywhere,
// or nowhere) or a hard link at its name is left as it was, with the kernel's
// path rules and without them.
TEST_F(FileManagerTest, ExclusiveOpensMakeOnlyNewFiles)
{
    loadStandIn("iomanx");
    constexpr s32 EXCLUSIVE = IOP_O_WRONLY | IOP_O_CREAT | IOP_O_EXCL;
    writeFile(host() + "/notes.txt", {'n'});
    writeFile(host() + "/taken.bin", {'t'});
    std::filesystem::create_symlink("notes.txt", host() + "/soft.bin");
    std::filesystem::create_symlink("missing.txt", host() + "/dangling.bin");
    ASSERT_EQ(::link((host() + "/notes.txt").c_str(), (host() + "/hard.bin").c_str()), 0);
    for (const auto &answer : twk::test::NEWER_CALL_ANSWERS) {
        twk::answerNewerCalls(answer.openat2, answer.renameat2);
        SCOPED_TRACE(answer.name);
        for (const char *path : {"host:taken.bin", "host:soft.bin", "host:dangling.bin",
                                 "host:hard.bin"}) {
            twk::clearConsoleText();
            EXPECT_EQ(openOnIop(path, EXCLUSIVE), IOP_ERR_EXISTS) << path;
            EXPECT_EQ(twk::iopConsoleText(), "") << "a taken name is no failure to log";
        }
        EXPECT_EQ(text(host() + "/notes.txt"), "n");
        EXPECT_EQ(text(host() + "/taken.bin"), "t");
        EXPECT_FALSE(std::filesystem::exists(host() + "/missing.txt"));
        EXPECT_GE(writeFileOnIop("host:new.bin", "new"), 1);
        EXPECT_GE(openOnIop("host:fresh.bin", EXCLUSIVE), 1);
        EXPECT_EQ(openOnIop("host:fresh.bin", EXCLUSIVE), IOP_ERR_EXISTS);
        std::filesystem::remove(host() + "/fresh.bin");
    }
    twk::answerNewerCalls(0, 0);
}

TEST(FileManagerHdd, CheckFailsWithoutADiskFolder)
{
    TempFolder folder;
    twk::ConsoleOptions options = twk::test::testConsoleOptions();
    options.hddFolder = folder.file("absent");
    Console console(options);
    loadStandIn("iomanx");
    loadStandIn("hdd");
    EXPECT_NE(eeHddCheckFormatted(), 0);
}

TEST_F(FileManagerTest, PathsStayInsideTheirFolder)
{
    loadStandIn("iomanx");
    // Things outside the device's folder that an escape would reach.
    std::string outside = folder.file("outside.txt");
    writeFile(outside, {'x'});
    std::filesystem::create_directories(host() + "/inner");
    writeFile(host() + "/inner/ok.txt", {'o'});
    std::filesystem::create_symlink(folder.path(), host() + "/up");
    std::filesystem::create_symlink(outside, host() + "/outlink.txt");
    std::filesystem::create_symlink("/", host() + "/root");
    std::filesystem::create_symlink("inner/ok.txt", host() + "/inlink.txt");
    std::filesystem::create_symlink("inner", host() + "/inlinkdir");

    struct Case {
        const char *path;
        bool opens;
    };
    const Case cases[] = {
        {.path = "host:../outside.txt", .opens = false},
        {.path = "host:/../outside.txt", .opens = false},
        {.path = "host:inner/../../outside.txt", .opens = false},
        // ".." is refused even when it stays inside.
        {.path = "host:inner/../inner/ok.txt", .opens = false},
        {.path = "host:..", .opens = false},
        {.path = "host:up/outside.txt", .opens = false},
        {.path = "host:outlink.txt", .opens = false},
        {.path = "host:root/etc/passwd", .opens = false},
        {.path = "host://" "etc/passwd", .opens = false}, // a leading slash means the device's root
        {.path = "host:inner", .opens = false},           // a folder is not a file
        {.path = "host:", .opens = false},
        {.path = "host:inner/ok.txt", .opens = true},
        {.path = "host:/inner/ok.txt", .opens = true},
        {.path = "host:./inner//ok.txt", .opens = true},
        // No link is followed, even one that stays inside.
        {.path = "host:inlink.txt", .opens = false},
        {.path = "host:inlinkdir/ok.txt", .opens = false},
    };
    // The kernel's path rules (openat2) and the fallback without them agree,
    // whatever a host that does not offer openat2 answers.
    for (const auto &answer : twk::test::NEWER_CALL_ANSWERS) {
        twk::answerNewerCalls(answer.openat2, answer.renameat2);
        for (const Case &c : cases) {
            for (s32 flags : {s32{IOP_O_RDONLY}, s32{IOP_O_RDWR | IOP_O_CREAT}}) {
                SCOPED_TRACE(std::string(c.path) + " flags " + std::to_string(flags) +
                             ", " + answer.name);
                s32 fd = openOnIop(c.path, flags);
                EXPECT_EQ(fd >= 1, c.opens) << fd;
            }
        }
    }
    twk::answerNewerCalls(0, 0);
    EXPECT_EQ(text(outside), "x");
    EXPECT_FALSE(std::filesystem::exists(host() + "/etc"));
}

TEST_F(FileManagerTest, OpenFlagsReadWriteAndSeek)
{
    loadStandIn("iomanx");
    onIop([&] {
        EXPECT_LT(iopOpen("host:none.bin", IOP_O_RDONLY, 0), 0);
        EXPECT_LT(iopOpen("host:none.bin", IOP_O_WRONLY, 0), 0); // no create flag
        EXPECT_LT(iopOpen("host:none.bin", IOP_O_CREAT, 0), 0);  // no access mode
        EXPECT_LT(iopOpen("nodevice:none.bin", IOP_O_RDONLY, 0), 0);

        s32 fd = iopOpen("host:data.bin", CREATE, 0);
        ASSERT_GE(fd, 1);
        EXPECT_EQ(iopWrite(fd, "0123456789", 10), 10);
        char buffer[16] = {};
        EXPECT_LT(iopRead(fd, buffer, 4), 0); // write-only
        EXPECT_EQ(iopClose(fd), 0);
        EXPECT_LT(iopClose(fd), 0);
        EXPECT_LT(iopWrite(fd, "x", 1), 0);

        fd = iopOpen("host:data.bin", IOP_O_RDONLY, 0);
        ASSERT_GE(fd, 1);
        EXPECT_LT(iopWrite(fd, "x", 1), 0); // read-only
        EXPECT_EQ(iopLseek(fd, 0, IOP_SEEK_END), 10);
        EXPECT_EQ(iopLseek(fd, 3, IOP_SEEK_SET), 3);
        EXPECT_EQ(iopLseek(fd, 2, IOP_SEEK_CUR), 5);
        EXPECT_EQ(iopRead(fd, buffer, 16), 5); // short at the end of the file
        EXPECT_EQ(std::string(buffer, 5), "56789");
        EXPECT_EQ(iopRead(fd, buffer, 16), 0);
        EXPECT_LT(iopLseek(fd, 0, 7), 0);
        // Reads from the start, then a relative seek: the position is the
        // reader's, whatever was read ahead of it.
        EXPECT_EQ(iopLseek(fd, 0, IOP_SEEK_SET), 0);
        EXPECT_EQ(iopRead(fd, buffer, 2), 2);
        EXPECT_EQ(iopLseek(fd, 3, IOP_SEEK_CUR), 5);
        EXPECT_EQ(iopRead(fd, buffer, 3), 3);
        EXPECT_EQ(std::string(buffer, 3), "567");
        EXPECT_EQ(iopLseek(fd, 0, IOP_SEEK_CUR), 8);
        EXPECT_EQ(iopClose(fd), 0);

        fd = iopOpen("host:data.bin", IOP_O_RDWR, 0); // no truncation
        ASSERT_GE(fd, 1);
        EXPECT_EQ(iopWrite(fd, "ab", 2), 2);
        EXPECT_EQ(iopClose(fd), 0);
    });
    EXPECT_EQ(text(host() + "/data.bin"), "ab23456789");
    onIop([&] {
        s32 fd = iopOpen("host:data.bin", IOP_O_WRONLY | IOP_O_TRUNC, 0);
        ASSERT_GE(fd, 1);
        EXPECT_EQ(iopClose(fd), 0);
    });
    EXPECT_EQ(text(host() + "/data.bin"), "");
}

TEST_F(FileManagerTest, CapacityMakesWritesComeUpShort)
{
    loadStandIn("iomanx");
    loadStandIn("usbd");
    loadStandIn("usbmass");
    twk::setStorageCapacity(twk::StorageDevice::Usb, 1000);
    std::vector<char> chunk(600, 'c');
    std::vector<s32> results;
    onIop([&] {
        s32 usbFd = iopOpen("mass0:full.bin", CREATE, 0);
        s32 hostFd = iopOpen("host:free.bin", CREATE, 0);
        ASSERT_GE(usbFd, 1);
        ASSERT_GE(hostFd, 1);
        results.push_back(iopWrite(usbFd, chunk.data(), 600));
        results.push_back(iopWrite(usbFd, chunk.data(), 600));
        results.push_back(iopWrite(usbFd, chunk.data(), 600));
        results.push_back(iopWrite(hostFd, chunk.data(), 600)); // another device: no limit
        results.push_back(iopWrite(hostFd, chunk.data(), 600));
        iopClose(usbFd);
        iopClose(hostFd);
    });
    ASSERT_EQ(results.size(), 5u);
    EXPECT_EQ(results[0], 600);
    EXPECT_EQ(results[1], 400);
    EXPECT_LT(results[2], 0);
    EXPECT_EQ(results[3], 600);
    EXPECT_EQ(results[4], 600);
    EXPECT_EQ(std::filesystem::file_size(usb() + "/full.bin"), 1000u);
}

TEST_F(FileManagerTest, LostDevicesAndResetsEndOpenFiles)
{
    for (const char *m : {"iomanx", "usbd", "usbmass", "filexio", "hdd", "pfs"})
        loadStandIn(m);
    ASSERT_EQ(eeFileXioMount("pfs0:", "hdd0:__common", 0), 0);
    s32 usbFd = 0, pfsFd = 0, hostFd = 0;
    onIop([&] {
        usbFd = iopOpen("mass:a", CREATE, 0);
        pfsFd = iopOpen("pfs0:b", CREATE, 0);
        hostFd = iopOpen("host:c", CREATE, 0);
    });
    ASSERT_GE(usbFd, 1);
    ASSERT_GE(pfsFd, 1);
    ASSERT_GE(hostFd, 1);
    twk::setUsbPlugged(false);
    onIop([&] {
        EXPECT_LT(iopWrite(usbFd, "x", 1), 0);
        EXPECT_EQ(iopWrite(pfsFd, "x", 1), 1);
        EXPECT_EQ(iopUmount("pfs0:"), 0);
        EXPECT_LT(iopWrite(pfsFd, "x", 1), 0);
        EXPECT_LT(iopRead(pfsFd, nullptr, 0), 0);
        EXPECT_EQ(iopClose(usbFd), 0);
        EXPECT_EQ(iopClose(pfsFd), 0);
        EXPECT_EQ(iopWrite(hostFd, "x", 1), 1);
    });
    ASSERT_EQ(eeFileXioMount("pfs0:", "hdd0:__common", 0), 0);

    // An IOP reset closes every descriptor and drops the mount.
    ASSERT_NE(eeIopReset("rom0:UDNL rom0:EELOADCNF", 0), 0);
    ASSERT_TRUE(twk::test::pollUntil([] { return eeIopSync() != 0; }));
    EXPECT_EQ(twk::pfsMountedPartition(), "");
    loadStandIn("iomanx");
    onIop([&] {
        EXPECT_LT(iopWrite(hostFd, "x", 1), 0);
        EXPECT_LT(iopClose(hostFd), 0);
    });
}

} // namespace
