// Pad scripts: parsing a script file and playing its steps on a host thread of the console.
#include "platform/console/pad_script.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>

#include "platform/console/cards.h"
#include "platform/console/console.h"
#include "platform/console/display.h"
#include "platform/console/pad.h"
#include "platform/console/power.h"
#include "platform/ee/ee_pad.h"

namespace twk {
namespace {

// ---- parsing -------------------------------------------------------------------

struct ButtonName {
    const char *name;
    u16 mask;
};
constexpr ButtonName BUTTON_NAMES[] = {
    {"SELECT", EE_PAD_SELECT}, {"L3", EE_PAD_L3},       {"R3", EE_PAD_R3},
    {"START", EE_PAD_START},   {"UP", EE_PAD_UP},       {"RIGHT", EE_PAD_RIGHT},
    {"DOWN", EE_PAD_DOWN},     {"LEFT", EE_PAD_LEFT},   {"L2", EE_PAD_L2},
    {"R2", EE_PAD_R2},         {"L1", EE_PAD_L1},       {"R1", EE_PAD_R1},
    {"TRIANGLE", EE_PAD_TRIANGLE}, {"CIRCLE", EE_PAD_CIRCLE}, {"CROSS", EE_PAD_CROSS},
    {"SQUARE", EE_PAD_SQUARE},
};

struct StepName {
    const char *name;
    PadStepKind kind;
};
constexpr StepName STEP_NAMES[] = {
    {"press", PadStepKind::Press},   {"hold", PadStepKind::Hold},
    {"release", PadStepKind::Release}, {"wait", PadStepKind::Wait},
    {"expect", PadStepKind::Expect}, {"insert", PadStepKind::Insert},
    {"pull", PadStepKind::Pull},     {"unplug", PadStepKind::Unplug},
    {"plug", PadStepKind::Plug},     {"shot", PadStepKind::Shot},
    {"quit", PadStepKind::Quit},
};
constexpr int PORTS = 2;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string trim(const std::string &text)
{
    std::size_t begin = 0, end = text.size();
    while (begin < end && isSpace(text[begin]))
        ++begin;
    while (end > begin && isSpace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// The line without its comment: '#' at the start of a word.
std::string withoutComment(const std::string &line)
{
    for (std::size_t i = 0; i < line.size(); ++i)
        if (line[i] == '#' && (i == 0 || isSpace(line[i - 1])))
            return line.substr(0, i);
    return line;
}

// Split where trim() trims, so that a line trim() leaves non-empty has a
// first word (a vertical tab or a form feed is a word, not a space).
std::vector<std::string> words(const std::string &text)
{
    std::vector<std::string> result;
    for (std::size_t at = 0; at < text.size();) {
        if (isSpace(text[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && !isSpace(text[end]))
            ++end;
        result.push_back(text.substr(at, end - at));
        at = end;
    }
    return result;
}

// Control bytes and every byte from 0x7F of the script as \xNN, for
// messages: a script cannot write to the terminal through them (nor through
// a terminal's 8-bit controls or a broken UTF-8 sequence).
std::string escaped(const std::string &text)
{
    std::string result;
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            result += hex;
        } else {
            result += static_cast<char>(c);
        }
    }
    return result;
}

// What a message quotes of the script: the first PAD_SCRIPT_QUOTE_LIMIT bytes
// (never half a UTF-8 character), then "...", escaped.
std::string excerpt(const std::string &text)
{
    if (text.size() <= PAD_SCRIPT_QUOTE_LIMIT)
        return escaped(text);
    std::size_t end = PAD_SCRIPT_QUOTE_LIMIT;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return escaped(text.substr(0, end)) + "...";
}

// The excerpt in double quotes, to begin a message. Built by appending: a
// literal put before a temporary string trips GCC's -Wrestrict at -O3.
std::string inQuotes(const std::string &text)
{
    std::string result = "\"";
    result += excerpt(text);
    result += '"';
    return result;
}

bool allDigits(const std::string &text)
{
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool wholeNumber(const std::string &text, std::uint64_t *value)
{
    if (!allDigits(text))
        return false;
    auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return code == std::errc() && end == text.data() + text.size();
}

// A number of vertical blanks for wait and expect: at most
// PAD_SCRIPT_VBLANK_LIMIT, so that the console's count plus it cannot wrap.
bool vblanksOf(const std::string &text, std::uint64_t *value, std::string *error)
{
    if (!allDigits(text)) {
        *error = inQuotes(text) + " is not a number of vertical blanks";
        return false;
    }
    if (!wholeNumber(text, value) || *value > PAD_SCRIPT_VBLANK_LIMIT) {
        *error = inQuotes(text) + " is more vertical blanks than a step waits (at most " +
                 std::to_string(PAD_SCRIPT_VBLANK_LIMIT) + ")";
        return false;
    }
    return true;
}

bool buttonsOf(const std::vector<std::string> &names, std::size_t first, u16 *buttons,
               std::string *error)
{
    *buttons = 0;
    for (std::size_t i = first; i < names.size(); ++i) {
        std::string upper = names[i];
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        const ButtonName *found = nullptr;
        for (const ButtonName &button : BUTTON_NAMES)
            if (upper == button.name)
                found = &button;
        if (!found) {
            *error = inQuotes(names[i]) + " is not a button";
            return false;
        }
        *buttons |= found->mask;
    }
    return true;
}

bool portOf(const std::string &text, int *port, std::string *error)
{
    std::uint64_t value;
    if (!wholeNumber(text, &value) || value >= PORTS) {
        *error = inQuotes(text) + " is not a port (0 or 1)";
        return false;
    }
    *port = static_cast<int>(value);
    return true;
}

std::string resolved(const std::string &folder, const std::string &file)
{
    std::filesystem::path path(file);
    if (path.is_absolute() || folder.empty())
        return file;
    return (std::filesystem::path(folder) / path).string();
}

// expect's argument: TEXT [N], or "TEXT" [N].
bool expectOf(const std::string &argument, PadStep *step, std::string *error)
{
    step->vblanks = EXPECT_DEFAULT_VBLANKS;
    std::string rest;
    if (!argument.empty() && argument.front() == '"') {
        std::size_t close = argument.find('"', 1);
        if (close == std::string::npos) {
            *error = "the quoted text has no closing quote";
            return false;
        }
        step->text = argument.substr(1, close - 1);
        rest = trim(argument.substr(close + 1));
        return rest.empty() || vblanksOf(rest, &step->vblanks, error);
    }
    // A last word of digits is the limit (a text that ends in a number is
    // quoted).
    std::size_t lastSpace = argument.find_last_of(" \t");
    if (lastSpace != std::string::npos && allDigits(argument.substr(lastSpace + 1))) {
        if (!vblanksOf(argument.substr(lastSpace + 1), &step->vblanks, error))
            return false;
        step->text = trim(argument.substr(0, lastSpace));
    } else {
        step->text = argument;
    }
    if (step->text.empty()) {
        *error = "expect needs a text";
        return false;
    }
    return true;
}

bool parseLine(const std::string &line, const std::string &folder, PadStep *step, std::string *error)
{
    std::vector<std::string> parts = words(line);
    const StepName *name = nullptr;
    for (const StepName &candidate : STEP_NAMES)
        if (parts[0] == candidate.name)
            name = &candidate;
    if (!name) {
        *error = inQuotes(parts[0]) + " is not a step";
        return false;
    }
    step->kind = name->kind;
    // What follows the step's name, as written.
    std::string argument = trim(trim(line).substr(parts[0].size()));
    std::size_t count = parts.size() - 1;
    auto wantArguments = [&](std::size_t least, std::size_t most, const char *usage) {
        if (count >= least && count <= most)
            return true;
        *error = std::string("usage: ") + usage;
        return false;
    };
    switch (step->kind) {
    case PadStepKind::Press:
    case PadStepKind::Hold:
        return wantArguments(1, SIZE_MAX, step->kind == PadStepKind::Press
                                                         ? "press BUTTON..."
                                                         : "hold BUTTON...") &&
               buttonsOf(parts, 1, &step->buttons, error);
    case PadStepKind::Release:
        return buttonsOf(parts, 1, &step->buttons, error);
    case PadStepKind::Wait:
        if (!wantArguments(1, 1, "wait N"))
            return false;
        return vblanksOf(parts[1], &step->vblanks, error);
    case PadStepKind::Expect:
        return expectOf(argument, step, error);
    case PadStepKind::Insert:
        if (count < 2) {
            *error = "usage: insert PORT FILE";
            return false;
        }
        step->path = resolved(folder, trim(argument.substr(parts[1].size())));
        return portOf(parts[1], &step->port, error);
    case PadStepKind::Pull:
        return wantArguments(1, 1, "pull PORT") && portOf(parts[1], &step->port, error);
    case PadStepKind::Shot:
        if (argument.empty()) {
            *error = "usage: shot FILE";
            return false;
        }
        step->path = resolved(folder, argument);
        return true;
    case PadStepKind::Unplug:
    case PadStepKind::Plug:
    case PadStepKind::Quit:
        return wantArguments(0, 0, name->name);
    }
    return true;
}

// Bytes read from a script file at a time.
constexpr std::size_t SCRIPT_READ_CHUNK = 16384;

// The script file's bytes. Only a regular file is read, and no more than
// PAD_SCRIPT_SIZE_LIMIT bytes of it: opened without waiting (a FIFO would wait
// for a writer) and checked on the descriptor, so that what is read is what
// was checked; a file that grows past the limit while read is refused too.
bool readScriptFile(const std::string &path, std::string *text, std::string *error)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = path + ": cannot be read: " + std::strerror(errno);
        return false;
    }
    auto refuse = [&](const std::string &why) {
        ::close(fd);
        *error = path + ": " + why;
        return false;
    };
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return refuse(std::string("cannot be read: ") + std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        return refuse("not a regular file");
    const std::string tooLarge = "larger than " + std::to_string(PAD_SCRIPT_SIZE_LIMIT) + " bytes";
    if (static_cast<std::uint64_t>(info.st_size) > PAD_SCRIPT_SIZE_LIMIT)
        return refuse(tooLarge);
    text->clear();
    char chunk[SCRIPT_READ_CHUNK];
    while (text->size() <= PAD_SCRIPT_SIZE_LIMIT) {
        std::size_t want = std::min(sizeof chunk, PAD_SCRIPT_SIZE_LIMIT + 1 - text->size());
        ssize_t got = ::read(fd, chunk, want);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return refuse(std::string("cannot be read: ") + std::strerror(errno));
        if (got == 0)
            break;
        text->append(chunk, static_cast<std::size_t>(got));
    }
    if (text->size() > PAD_SCRIPT_SIZE_LIMIT)
        return refuse(tooLarge);
    ::close(fd);
    return true;
}

// ---- the runner ----------------------------------------------------------------

// How often the runner looks again while it waits (host time).
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(2);
constexpr int EXIT_QUIT = 0;

struct Runner {
    PadScript script;
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::atomic<bool> ended{false};
    std::size_t expectFrom = 0; // byte of the EE console where the next expect searches
};
std::unique_ptr<Runner> runner;
std::atomic<std::uint64_t> looks{0};
std::function<void()> beforeEachStep; // set by a test before the console boots

void nap()
{
    looks++;
    std::this_thread::sleep_for(POLL_INTERVAL);
}

bool waitVblanks(Runner &r, std::uint64_t count)
{
    std::uint64_t until = consoleVerticalBlanks() + count;
    while (!r.stopping && consoleVerticalBlanks() < until)
        nap();
    return !r.stopping;
}

// Holds these buttons and waits until the program has read them twice.
bool holdForTwoReads(Runner &r, u16 held)
{
    std::uint64_t reads = padHoldCountingReads(PadSource::Script, held);
    while (!r.stopping && padReadCount() < reads + 2)
        nap();
    return !r.stopping;
}

// Searches the EE console from r.expectFrom for a line equal to text; on a
// match r.expectFrom moves past it.
bool findLine(Runner &r, const std::string &text, std::size_t *scanned)
{
    std::string log = eeConsoleText();
    std::size_t at = std::max(r.expectFrom, *scanned);
    for (std::size_t end; at < log.size() && (end = log.find('\n', at)) != std::string::npos;
         at = end + 1) {
        if (log.compare(at, end - at, text) == 0) {
            r.expectFrom = end + 1;
            return true;
        }
        *scanned = end + 1;
    }
    return false;
}

void failStep(const Runner &r, const PadStep &step, const std::string &why)
{
    std::fprintf(stderr, "tarnwick: %s: line %d: %s: %s\n", r.script.path.c_str(), step.line,
                 excerpt(step.source).c_str(), escaped(why).c_str());
    requestSwitchOff(EXIT_SCRIPT_STEP_FAILED, EXIT_SCRIPT_STEP_FAILED);
}

// Plays one step; false when the run ends here.
bool play(Runner &r, const PadStep &step)
{
    std::string error;
    switch (step.kind) {
    case PadStepKind::Press: {
        // An unplugged pad is never read: the press would wait for ever.
        if (!padPlugged()) {
            failStep(r, step, "the pad is unplugged (a plug step comes first)");
            return false;
        }
        u16 before = padHeld(PadSource::Script);
        return holdForTwoReads(r, before | step.buttons) &&
               holdForTwoReads(r, static_cast<u16>(before & ~step.buttons));
    }
    case PadStepKind::Hold:
        padHold(PadSource::Script, padHeld(PadSource::Script) | step.buttons);
        return true;
    case PadStepKind::Release:
        padHold(PadSource::Script,
                step.buttons ? static_cast<u16>(padHeld(PadSource::Script) & ~step.buttons) : 0);
        return true;
    case PadStepKind::Wait:
        return waitVblanks(r, step.vblanks);
    case PadStepKind::Expect: {
        std::uint64_t until = consoleVerticalBlanks() + step.vblanks;
        std::size_t scanned = 0;
        while (!findLine(r, step.text, &scanned)) {
            if (r.stopping)
                return false;
            if (consoleVerticalBlanks() >= until) {
                failStep(r, step, "not printed within " + std::to_string(step.vblanks) +
                                      " vertical blanks");
                return false;
            }
            nap();
        }
        return true;
    }
    case PadStepKind::Insert:
        if (insertCard(step.port, step.path, &error))
            return true;
        failStep(r, step, error);
        return false;
    case PadStepKind::Pull:
        pullCard(step.port);
        return true;
    case PadStepKind::Unplug:
        padUnplug();
        return true;
    case PadStepKind::Plug:
        padPlug();
        return true;
    case PadStepKind::Shot:
        if (displaySaveFrame(step.path, &error))
            return true;
        failStep(r, step, error);
        return false;
    case PadStepKind::Quit:
        break;
    }
    requestSwitchOff(EXIT_QUIT, EXIT_QUIT);
    return false;
}

void run(Runner *r)
{
    for (const PadStep &step : r->script.steps) {
        if (beforeEachStep)
            beforeEachStep();
        if (!play(*r, step))
            return;
    }
    if (!r->stopping)
        requestSwitchOff(EXIT_QUIT, EXIT_QUIT);
}

} // namespace

bool parsePadScript(const std::string &text, const std::string &folder, PadScript *script,
                    std::string *error)
{
    script->steps.clear();
    std::istringstream in(text);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (line.size() > PAD_SCRIPT_LINE_LIMIT) {
            *error = "line " + std::to_string(number) + ": longer than " +
                     std::to_string(PAD_SCRIPT_LINE_LIMIT) + " bytes";
            return false;
        }
        std::string source = trim(withoutComment(line));
        if (source.empty())
            continue;
        PadStep step;
        step.line = number;
        step.source = source;
        std::string why;
        if (!parseLine(source, folder, &step, &why)) {
            *error = "line " + std::to_string(number) + ": " + why;
            return false;
        }
        script->steps.push_back(std::move(step));
    }
    return true;
}

bool loadPadScript(const std::string &path, PadScript *script, std::string *error)
{
    std::string text;
    if (!readScriptFile(path, &text, error))
        return false;
    script->path = path;
    std::string why;
    if (!parsePadScript(text, std::filesystem::path(path).parent_path().string(), script, &why)) {
        *error = path + ": " + why;
        return false;
    }
    return true;
}

void padScriptStart(const PadScript &script)
{
    padScriptStop();
    runner = std::make_unique<Runner>();
    runner->script = script;
    runner->thread = std::thread([r = runner.get()] {
        run(r);
        r->ended = true;
    });
}

std::uint64_t padScriptLooks() { return looks.load(); }

void padScriptBeforeEachStep(std::function<void()> routine) { beforeEachStep = std::move(routine); }

void padScriptStop()
{
    if (!runner)
        return;
    runner->stopping = true;
    // The runner ends at its next look; unless it has gone into exit() (a
    // step's call of a library ending the process), or this is the runner
    // itself: the process's end takes it, on the runner it still stands on.
    std::thread::id id = runner->thread.get_id();
    while (!runner->ended && !joinWouldWaitForEver(id))
        std::this_thread::sleep_for(POLL_INTERVAL);
    if (joinWouldWaitForEver(id)) {
        runner->thread.detach();
        (void)runner.release();
        return;
    }
    runner->thread.join();
    runner.reset();
}

} // namespace twk
