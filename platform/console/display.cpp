// The console's screen: frame buffers, the kit's records and queues, flip, read-back.
#include "platform/console/display.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "platform/console/console.h"
#include "platform/console/display_internal.h"
#include "platform/console/ee_bus.h"
#include "platform/console/host_pages.h"
#include "platform/console/machine.h"
#include "platform/console/power.h"

namespace twk {
namespace {

// Bytes per Z-buffer pixel in the video memory layout kitInitScreen lays out.
constexpr u32 Z_BUFFER_PIXEL_BYTES = 4;
constexpr s32 DMA_CHANNELS = 10;
// How many option words kitDmaInitController copies into the DMA log, before the fast-wait mask.
constexpr int DMA_CONTROLLER_OPTIONS = 5;
constexpr std::uint64_t MICROS_PER_SECOND = 1000000;
constexpr std::uint64_t VSYNC_PERIOD_MICROS = MICROS_PER_SECOND / PAL_FIELDS_PER_SECOND;
constexpr s32 KIT_ERROR = -1;

// Lives behind the GkGlobal handed to the program: record.impl points back here, which is how
// kitOf finds the queues. afterFrameBuffers is the video memory offset just past the frame and Z
// buffers, where kitVramClear restarts allocation.
struct KitGlobal {
    GkGlobal record{};
    std::vector<DrawCommand> oneShot;
    std::vector<DrawCommand> persistent;
    u32 afterFrameBuffers = 0;
};

struct KitFont {
    GkFont record{};
};

// One per boot, created by displayBoot and destroyed by displayShutdown together with every record
// it owns.
struct Display {
    ConsoleOptions options;
    HostPages vram{VRAM_BYTES}; // zero until drawn into
    bool screenReady = false;
    u32 frameAddress[2] = {};
    int frameBuffers = 0; // 1 or 2 once the screen is set up
    int front = 0;        // the buffer shown
    s32 psm = GK_PSM_CT32;
    std::uint64_t flips = 0;
    // The records are held by unique_ptr, so the pointers handed to the program do not move when
    // these vectors grow.
    std::vector<std::unique_ptr<KitGlobal>> globals;
    std::vector<std::unique_ptr<KitFont>> fonts;
    DmaLog dma;
    std::unique_ptr<DisplayWindow> window;
    // Set by the first flip that wants a window, whether opening succeeds or not, so a failed open
    // is not retried every frame.
    bool windowTried = false;
    bool path3Masked = false;
    std::function<void()> flipObserver;
};

// Guards display and every record reached through it; the operation state below is kept in atomics
// instead.
std::mutex displayMutex;
std::unique_ptr<Display> display;

// How far the window has come with the result of the card operation last
// asked for (see displayOperationRequested). Apart from the display's lock:
// the window's close reads it from inside a call on the window.
enum OperationResult : int {
    RESULT_SHOWN,    // or none asked for since boot
    RESULT_AWAITED,  // asked for; the engine has not said that it ended
    RESULT_RECEIVED, // the engine's status says that it ended
    RESULT_DRAWN,    // a frame was drawn after that status: the next flip shows it
};
// Steps only forward, each by compare-exchange from the state before it: requested gives AWAITED,
// the engine's end moves AWAITED to RECEIVED, a queue execution moves RECEIVED to DRAWN, and a
// flip shown in the window moves DRAWN to SHOWN. No stage can be skipped.
std::atomic<int> operationResult{RESULT_SHOWN};
// Whether the card operation last asked for ended failed.
std::atomic<bool> operationFailed{false};

// Rounds up to a multiple of alignment, truncated to 32 bits: value 5 with alignment 4 gives 8,
// and 8 stays 8.
u32 alignUp(std::uint64_t value, u32 alignment)
{
    return static_cast<u32>((value + alignment - 1) / alignment * alignment);
}

KitGlobal *kitOf(GkGlobal *global)
{
    return global ? static_cast<KitGlobal *>(global->impl) : nullptr;
}

// With two buffers the program draws into the one not shown. With one buffer it draws into the
// shown buffer.
int backBuffer(const Display &d)
{
    return d.frameBuffers == 2 ? 1 - d.front : d.front;
}

FrameTarget frameTarget(Display &d, int buffer)
{
    return {d.vram.data(), d.frameAddress[buffer], SCREEN_WIDTH, SCREEN_HEIGHT, d.psm};
}

// Takes the first three bytes of each PIXEL_BYTES-wide pixel word of the front buffer and drops
// the rest.
std::vector<u8> frontAsRgb(const Display &d)
{
    std::vector<u8> rgb(static_cast<size_t>(SCREEN_WIDTH) * SCREEN_HEIGHT * RGB_BYTES);
    const u8 *pixel = d.vram.data() + d.frameAddress[d.front];
    for (size_t i = 0, o = 0; o < rgb.size(); i += PIXEL_BYTES, o += RGB_BYTES) {
        rgb[o] = pixel[i];
        rgb[o + 1] = pixel[i + 1];
        rgb[o + 2] = pixel[i + 2];
    }
    return rgb;
}

// Picked at each call from the current queueMode; switching modes keeps both queues' contents.
std::vector<DrawCommand> &queueInUse(KitGlobal &kit)
{
    return kit.record.queueMode == GK_QUEUE_ONESHOT ? kit.oneShot : kit.persistent;
}

// A command for a record not made by kitInitGlobal, or made with no console booted, is dropped.
void queueCommand(GkGlobal *global, DrawCommand command)
{
    std::lock_guard lock(displayMutex);
    KitGlobal *kit = kitOf(global);
    if (!display || !kit)
        return;
    queueInUse(*kit).push_back(std::move(command));
}

// The record's view of the buffers after a set-up or a flip (see GkGlobal).
void publishBuffers(const Display &d, GkGlobal &g)
{
    g.activeBuffer = backBuffer(d);
    g.primContext = d.front;
    if (d.frameBuffers != 2)
        g.primContext = 0;
}

TextureView textureView(const GkTexture &texture)
{
    return {texture.vramAddress, texture.width, texture.height, texture.bufferWidth,
            texture.psm, texture.filter};
}

// A stepped clock is moved to the next vertical blank: the EE waiting for it
// is what makes console time pass.
void waitForVerticalSync(double clockSpeed, bool stepped)
{
    std::uint64_t now = consoleClockMicros();
    std::uint64_t target = (now / VSYNC_PERIOD_MICROS + 1) * VSYNC_PERIOD_MICROS;
    if (stepped) {
        advanceConsoleClock(target - now);
        return;
    }
    while (now < target) {
        double hostMicros = static_cast<double>(target - now) / clockSpeed;
        std::this_thread::sleep_for(std::chrono::duration<double, std::micro>(hostMicros));
        now = consoleClockMicros();
    }
}

} // namespace

// The display is built outside the lock and swapped in whole. A failed video memory allocation
// throws. A clockSpeed that is not positive, NaN included, falls back to 1.0, since
// waitForVerticalSync divides by it.
void displayBoot(const ConsoleOptions &options)
{
    auto fresh = std::make_unique<Display>();
    if (!fresh->vram)
        throw std::bad_alloc();
    fresh->options = options;
    if (!(fresh->options.clockSpeed > 0))
        fresh->options.clockSpeed = 1.0;
    std::lock_guard lock(displayMutex);
    display = std::move(fresh);
    operationResult.store(RESULT_SHOWN);
    operationFailed.store(false);
}

// The display is taken out under the lock but destroyed when old leaves scope, after the lock is
// released, so the window closes without the lock held.
void displayShutdown()
{
    std::unique_ptr<Display> old;
    {
        std::lock_guard lock(displayMutex);
        old = std::move(display);
    }
}

// The window is released from the display without being destroyed here, so displayShutdown no
// longer destroys it.
void displayLeaveWindow()
{
    std::lock_guard lock(displayMutex);
    if (display)
        static_cast<void>(display->window.release());
}

// Counts every call and keeps the latest call's options, followed by the fast-wait mask.
s32 kitDmaInitController(const s32 options[DMA_CONTROLLER_OPTIONS], s32 fastWaitMask)
{
    std::lock_guard lock(displayMutex);
    if (!display)
        return KIT_ERROR;
    display->dma.controllerInits++;
    display->dma.controllerOptions.assign(options, options + DMA_CONTROLLER_OPTIONS);
    display->dma.controllerOptions.push_back(fastWaitMask);
    return 0;
}

// Channels 0 to DMA_CHANNELS - 1 are logged in call order; a channel set up twice appears twice.
s32 kitDmaInitChannel(s32 channel)
{
    std::lock_guard lock(displayMutex);
    if (!display || channel < 0 || channel >= DMA_CHANNELS)
        return KIT_ERROR;
    display->dma.channels.push_back(channel);
    return 0;
}

GkGlobal *kitInitGlobal(s32 mode, u32 oneShotQueueSize, u32 persistentQueueSize)
{
    // Only the PAL screen is modelled: every mode gets its settings.
    (void)mode;
    std::lock_guard lock(displayMutex);
    if (!display)
        return nullptr;
    auto kit = std::make_unique<KitGlobal>();
    GkGlobal &g = kit->record;
    g.mode = GK_MODE_PAL;
    g.width = SCREEN_WIDTH;
    g.height = SCREEN_HEIGHT;
    g.interlaced = GK_INTERLACED;
    g.field = GK_FIELD;
    g.doubleBuffering = 1;
    g.psm = GK_PSM_CT32;
    g.zBuffering = 1;
    g.primAAEnable = 0;
    g.primAlphaEnable = 0;
    g.queueMode = GK_QUEUE_PERSISTENT;
    g.oneShotQueueSize = oneShotQueueSize;
    g.persistentQueueSize = persistentQueueSize;
    g.vramPointer = 0;
    g.primBlend = GK_BLEND_SPRITE_OVER;
    g.primBlendPerPixel = 0;
    g.alphaTest = GK_ATEST_ON;
    g.impl = kit.get();
    display->globals.push_back(std::move(kit));
    return &g;
}

// Lays video memory out from 0: buffer 0, then buffer 1 one frame later when double-buffered, then
// the Z buffer. Each part is rounded to VRAM_PAGE_BYTES. With frame size F, two buffers and a Z
// buffer Z, buffer 1 sits at F and allocation starts at 2F + Z. Only that prefix is zeroed, and
// the front buffer becomes 0.
void kitInitScreen(GkGlobal *global)
{
    std::lock_guard lock(displayMutex);
    KitGlobal *kit = kitOf(global);
    if (!display || !kit)
        return;
    Display &d = *display;
    GkGlobal &g = kit->record;
    // Only 32-bit pixel words are modelled; 24-bit frames use them too.
    const std::uint64_t pixels = static_cast<std::uint64_t>(SCREEN_WIDTH) * SCREEN_HEIGHT;
    u32 frameBytes = alignUp(pixels * PIXEL_BYTES, VRAM_PAGE_BYTES);
    d.psm = g.psm;
    d.frameBuffers = g.doubleBuffering ? 2 : 1;
    d.frameAddress[0] = 0;
    d.frameAddress[1] = d.frameBuffers == 2 ? frameBytes : 0;
    u32 next = frameBytes * static_cast<u32>(d.frameBuffers);
    if (g.zBuffering)
        next += alignUp(pixels * Z_BUFFER_PIXEL_BYTES, VRAM_PAGE_BYTES);
    std::memset(d.vram.data(), 0, next);
    d.front = 0;
    d.screenReady = true;
    kit->afterFrameBuffers = next;
    g.vramPointer = next;
    g.screenBuffer[0] = d.frameAddress[0];
    g.screenBuffer[1] = d.frameAddress[1];
    publishBuffers(d, g);
}

// Any value other than the two queue modes is ignored.
void kitSetQueueMode(GkGlobal *global, s32 queueMode)
{
    std::lock_guard lock(displayMutex);
    if (KitGlobal *kit = kitOf(global);
        kit && (queueMode == GK_QUEUE_ONESHOT || queueMode == GK_QUEUE_PERSISTENT))
        kit->record.queueMode = queueMode;
}

void kitSetPrimAlpha(GkGlobal *global, s32 enable)
{
    std::lock_guard lock(displayMutex);
    if (KitGlobal *kit = kitOf(global))
        kit->record.primAlphaEnable = enable ? 1 : 0;
}

// Forgets every allocation and font upload made since the screen was set up; before kitInitScreen
// that offset is 0.
void kitVramClear(GkGlobal *global)
{
    std::lock_guard lock(displayMutex);
    if (KitGlobal *kit = kitOf(global))
        kit->record.vramPointer = kit->afterFrameBuffers;
}

GkFont *kitFontInit(s32 type, const char *path)
{
    // The ROM font is the only font there is.
    if (type != GK_FONT_ROM || path)
        return nullptr;
    std::lock_guard lock(displayMutex);
    if (!display)
        return nullptr;
    auto font = std::make_unique<KitFont>();
    GkFont &f = font->record;
    f.type = GK_FONT_ROM;
    f.align = GK_ALIGN_LEFT;
    f.spacing = GK_FONT_SPACING_NATURAL;
    f.uploaded = 0;
    f.vramAddress = 0;
    f.impl = font.get();
    display->fonts.push_back(std::move(font));
    return &f;
}

// Copies the ROM atlas, one byte per atlas pixel, to the next texture-aligned address and moves
// vramPointer past it. When it would pass the end of video memory, nothing changes and KIT_ERROR
// is returned.
s32 kitFontUpload(GkGlobal *global, GkFont *font)
{
    std::lock_guard lock(displayMutex);
    if (!display || !kitOf(global) || !font)
        return KIT_ERROR;
    const RomFont &rom = romFontFontm;
    std::uint64_t bytes = static_cast<std::uint64_t>(rom.atlasWidth) * rom.atlasHeight;
    std::uint64_t address = alignUp(global->vramPointer, VRAM_TEXTURE_ALIGN);
    if (address + bytes > VRAM_BYTES)
        return KIT_ERROR;
    std::memcpy(display->vram.data() + address, rom.atlas, bytes);
    font->vramAddress = static_cast<u32>(address);
    font->uploaded = 1;
    global->vramPointer = static_cast<u32>(address + bytes);
    return 0;
}

void kitFontPrintScaled(GkGlobal *global, GkFont *font, float x, float y, s32 z, float scale,
                        GkColour colour, const char *text)
{
    // A font not in video memory has nothing to draw from.
    if (!font || !font->uploaded || !text)
        return;
    DrawCommand command{};
    command.kind = DrawCommand::TEXT;
    command.colour = colour;
    command.x = x;
    command.y = y;
    command.z = z;
    command.scale = scale;
    command.align = font->align;
    command.spacing = font->spacing;
    command.fontAddress = font->vramAddress;
    command.text = text;
    queueCommand(global, std::move(command));
}

void kitClear(GkGlobal *global, GkColour colour)
{
    if (!global)
        return;
    DrawCommand command{};
    command.kind = DrawCommand::CLEAR;
    command.colour = colour;
    queueCommand(global, std::move(command));
}

// Both sides are rounded up to GK_BUFFER_WIDTH_UNIT before multiplying, and the result is capped
// at VRAM_BYTES, so an oversized request never exceeds the whole memory.
u32 kitTextureSize(u32 width, u32 height, s32 psm)
{
    (void)psm; // 32-bit and 24-bit textures both take a word a pixel
    const std::uint64_t bytes = static_cast<std::uint64_t>(alignUp(width, GK_BUFFER_WIDTH_UNIT)) *
                                alignUp(height, GK_BUFFER_WIDTH_UNIT) * PIXEL_BYTES;
    return bytes > VRAM_BYTES ? VRAM_BYTES : static_cast<u32>(bytes);
}

// Counts GK_BUFFER_WIDTH_UNIT units, rounded up, with a floor of 1, so a width of 0 still gives 1.
u32 kitBufferWidth(u32 width)
{
    return std::max<u32>(1, alignUp(width, GK_BUFFER_WIDTH_UNIT) / GK_BUFFER_WIDTH_UNIT);
}

// A bump allocator with no free. Frame buffers are page-aligned and anything else texture-aligned,
// and a request that does not fit leaves vramPointer unchanged.
u32 kitVramAlloc(GkGlobal *global, u32 size, s32 kind)
{
    std::lock_guard lock(displayMutex);
    if (!display || !kitOf(global))
        return GK_VRAM_ALLOC_ERROR;
    const u32 alignment = kind == GK_ALLOC_FRAMEBUFFER ? VRAM_PAGE_BYTES : VRAM_TEXTURE_ALIGN;
    const std::uint64_t address = alignUp(global->vramPointer, alignment);
    if (address + size > VRAM_BYTES)
        return GK_VRAM_ALLOC_ERROR;
    global->vramPointer = static_cast<u32>(address + size);
    return static_cast<u32>(address);
}

// Only the pixel pointer is queued; executeUpload reads it when the queue executes, so the pixels
// must stay valid until then.
void kitTextureUpload(GkGlobal *global, const GkTexture *texture)
{
    if (!global || !texture || !texture->pixels)
        return;
    DrawCommand command{};
    command.kind = DrawCommand::UPLOAD;
    command.upload = {static_cast<const u8 *>(texture->pixels), textureView(*texture)};
    queueCommand(global, std::move(command));
}

// The blend, alpha and alpha-test settings are captured as the sprite is queued; later
// kitSetPrimBlend or kitSetAlphaTest calls leave queued sprites as they were.
void kitSpriteTexture(GkGlobal *global, const GkTexture *texture, const SpriteCorners &corners,
                      GkColour colour)
{
    if (!global || !texture)
        return;
    DrawCommand command{};
    command.kind = DrawCommand::SPRITE;
    command.sprite = {textureView(*texture), corners, colour, global->primBlend,
                      global->primBlendPerPixel != 0, global->primAlphaEnable != 0,
                      global->alphaTest != GK_ATEST_OFF};
    queueCommand(global, std::move(command));
}

void kitSetPrimBlend(GkGlobal *global, u64 alphaRegister, u8 perPixel)
{
    std::lock_guard lock(displayMutex);
    if (KitGlobal *kit = kitOf(global)) {
        kit->record.primBlend = alphaRegister;
        kit->record.primBlendPerPixel = perPixel;
    }
}

// Any value other than GK_ATEST_OFF turns the test on.
void kitSetAlphaTest(GkGlobal *global, s32 test)
{
    std::lock_guard lock(displayMutex);
    if (KitGlobal *kit = kitOf(global))
        kit->record.alphaTest = test == GK_ATEST_OFF ? GK_ATEST_OFF : GK_ATEST_ON;
}

// True when the clear at `index` changes no pixel that is seen: uploads that
// follow it, before anything reads the frame, write every byte it writes
// (a full-screen background uploaded into the frame every frame).
static bool clearOverwritten(const std::vector<DrawCommand> &queue, size_t index,
                             const FrameTarget &target)
{
    for (size_t i = index + 1; i < queue.size() && queue[i].kind == DrawCommand::UPLOAD; ++i)
        if (uploadCoversClear(queue[i].upload, target))
            return true;
    return false;
}

// Runs the queue in order into the back buffer; uploads write video memory at their texture's
// address. A masked path 3 draws nothing and moves no operation state. The one-shot queue is
// emptied after every execution, drawn or not, while the persistent queue stays to be replayed by
// the next call.
void kitQueueExecute(GkGlobal *global)
{
    std::lock_guard lock(displayMutex);
    KitGlobal *kit = kitOf(global);
    if (!display || !kit)
        return;
    std::vector<DrawCommand> &queue = queueInUse(*kit);
    if (display->path3Masked)
        reportEeFault("drawing queue executed while GIF path 3 is masked: nothing drawn");
    else if (display->screenReady) {
        FrameTarget target = frameTarget(*display, backBuffer(*display));
        for (size_t i = 0; i < queue.size(); ++i) {
            const DrawCommand &command = queue[i];
            switch (command.kind) {
            case DrawCommand::CLEAR:
                if (!clearOverwritten(queue, i, target))
                    drawClear(target, command.colour);
                break;
            case DrawCommand::TEXT:
                drawText(target, romFontFontm, command);
                break;
            case DrawCommand::UPLOAD:
                executeUpload(display->vram.data(), command.upload);
                break;
            case DrawCommand::SPRITE:
                drawSprite(target, command.sprite);
                break;
            }
        }
        int received = RESULT_RECEIVED;
        operationResult.compare_exchange_strong(received, RESULT_DRAWN);
    }
    if (&queue == &kit->oneShot)
        queue.clear();
}

// The wait for the vertical blank happens without the lock, so other threads can queue while the
// flip waits. The swap, the published buffers and the flip count change under the lock, and the
// window and observer are called after it is released.
void kitSyncFlip(GkGlobal *global)
{
    double clockSpeed;
    bool stepped;
    bool wantWindow;
    {
        std::lock_guard lock(displayMutex);
        if (!display || !kitOf(global))
            return;
        clockSpeed = display->options.clockSpeed;
        stepped = display->options.steppedClock;
        wantWindow = display->options.window;
    }
    waitForVerticalSync(clockSpeed, stepped);

    std::vector<u8> shown;
    DisplayWindow *window = nullptr;
    std::function<void()> observer;
    bool opening = false;
    {
        std::lock_guard lock(displayMutex);
        if (!display)
            return;
        Display &d = *display;
        if (d.frameBuffers == 2)
            d.front = 1 - d.front;
        if (KitGlobal *kit = kitOf(global))
            publishBuffers(d, kit->record);
        d.flips++;
        observer = d.flipObserver;
        if (wantWindow && d.screenReady) {
            // Only the first flip after the screen is set up tries to open the window.
            opening = !d.windowTried;
            d.windowTried = true;
            if (d.window) {
                shown = frontAsRgb(d);
                window = d.window.get();
            }
        }
    }
    // The window opens outside the display's lock. The window system takes
    // locks of its own as it opens, and still holds them when a broken
    // connection powers the console off (which takes the display's lock) from
    // inside a call on the window (display_window.cpp): the two are never
    // taken in the other order.
    if (opening) {
        std::string error;
        std::unique_ptr<DisplayWindow> opened = openDisplayWindow(&error);
        if (!opened)
            std::fprintf(stderr, "tarnwick: display: %s; going on without a window\n",
                         error.c_str());
        std::lock_guard lock(displayMutex);
        if (display && opened) {
            display->window = std::move(opened);
            shown = frontAsRgb(*display);
            window = display->window.get();
        }
    }
    // The window is used on this thread only; power-off, which destroys it,
    // is not made while the program is inside a flip.
    if (window) {
        window->show(shown);
        // A frame that reached the window moves DRAWN to SHOWN, meaning the card operation's
        // result has been on screen; closing first switches off instead.
        if (window->closeRequested()) {
            switchOffForClosedWindow();
        } else {
            int drawn = RESULT_DRAWN;
            operationResult.compare_exchange_strong(drawn, RESULT_SHOWN);
        }
    }
    if (observer)
        observer();
}

// Switches off with EXIT_OPERATION_NOT_REPORTED when the last operation asked for failed, or when
// its result never reached the screen; otherwise with 0.
void switchOffForClosedWindow()
{
    const bool unseen = operationResult.load() != RESULT_SHOWN;
    requestSwitchOff(unseen || operationFailed.load() ? EXIT_OPERATION_NOT_REPORTED : 0,
                     EXIT_OPERATION_NOT_REPORTED);
}

void displayOperationRequested()
{
    // The failure flag is cleared before the state becomes AWAITED.
    operationFailed.store(false);
    operationResult.store(RESULT_AWAITED);
}

// The failure flag is always stored, but the state moves only from AWAITED, so an end with no
// request, or a second end, does not advance it.
void displayOperationEnded(bool failed)
{
    operationFailed.store(failed);
    int awaited = RESULT_AWAITED;
    operationResult.compare_exchange_strong(awaited, RESULT_RECEIVED);
}

// Before the first flip, or with no screen, rgb is left empty and false is returned.
bool displayLastFrame(std::vector<u8> *rgb)
{
    std::lock_guard lock(displayMutex);
    rgb->clear();
    if (!display || !display->screenReady || display->flips == 0)
        return false;
    *rgb = frontAsRgb(*display);
    return true;
}

bool displaySaveFrame(const std::string &path, std::string *error)
{
    std::vector<u8> rgb;
    if (!displayLastFrame(&rgb)) {
        if (error)
            *error = path + ": no frame has been shown yet";
        return false;
    }
    return writePng(path, SCREEN_WIDTH, SCREEN_HEIGHT, rgb, error);
}

std::uint64_t displayFlipCount()
{
    std::lock_guard lock(displayMutex);
    return display ? display->flips : 0;
}

void displayObserveFlips(std::function<void()> observer)
{
    std::lock_guard lock(displayMutex);
    if (display)
        display->flipObserver = std::move(observer);
}

DmaLog displayDmaLog()
{
    std::lock_guard lock(displayMutex);
    return display ? display->dma : DmaLog{};
}

// Reads are clipped at the end of video memory; a start beyond it gives an empty vector.
std::vector<u8> displayReadVram(u32 address, u32 size)
{
    std::lock_guard lock(displayMutex);
    if (!display || address >= VRAM_BYTES)
        return {};
    std::uint64_t end =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(address) + size, VRAM_BYTES);
    return std::vector<u8>(display->vram.data() + address, display->vram.data() + end);
}

// A snapshot of the queue in use. Upload pixels are copied as the same pointer, and a sprite's
// colour replaces the command colour set first.
std::vector<QueuedCommand> displayQueuedCommands(GkGlobal *global)
{
    std::lock_guard lock(displayMutex);
    KitGlobal *kit = kitOf(global);
    std::vector<QueuedCommand> queued;
    if (!display || !kit)
        return queued;
    for (const DrawCommand &command : queueInUse(*kit)) {
        QueuedCommand q{};
        q.colour = command.colour;
        switch (command.kind) {
        case DrawCommand::CLEAR:
            q.kind = QueuedCommand::CLEAR;
            break;
        case DrawCommand::TEXT:
            q.kind = QueuedCommand::TEXT;
            break;
        case DrawCommand::UPLOAD: {
            const TextureView &t = command.upload.texture;
            q.kind = QueuedCommand::UPLOAD;
            q.texture = {t.address, t.width, t.height, t.bufferWidth, t.psm, t.filter};
            q.pixels = command.upload.pixels;
            break;
        }
        case DrawCommand::SPRITE: {
            const SpriteCommand &s = command.sprite;
            const TextureView &t = s.texture;
            q.kind = QueuedCommand::SPRITE;
            q.texture = {t.address, t.width, t.height, t.bufferWidth, t.psm, t.filter};
            q.corners = s.corners;
            q.colour = s.colour;
            q.blend = s.blend;
            q.perPixel = s.perPixel;
            q.blending = s.blending;
            q.alphaTest = s.alphaTest;
            break;
        }
        }
        queued.push_back(q);
    }
    return queued;
}

// Writes are silently clipped at the end of video memory.
void displayWriteVram(u32 address, const void *bytes, u32 size)
{
    std::lock_guard lock(displayMutex);
    if (!display || address >= VRAM_BYTES)
        return;
    const std::uint64_t end =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(address) + size, VRAM_BYTES);
    std::memcpy(display->vram.data() + address, bytes, end - address);
}

bool displayDmaChannelSetUp(s32 channel)
{
    std::lock_guard lock(displayMutex);
    if (!display)
        return false;
    const std::vector<s32> &channels = display->dma.channels;
    return std::find(channels.begin(), channels.end(), channel) != channels.end();
}

// x, y and width count pixels, and rows lie rowPixels apart from base. With 4-byte pixels,
// rowPixels 640, x 10 and y 2, the first byte is base + 2 × 2560 + 40 = base + 5160. An empty
// rectangle succeeds without reading. A row running past rowPixels, or any byte past the end of
// video memory, fails with nothing copied.
bool displayReadRect(u32 base, u32 rowPixels, u32 x, u32 y, u32 width, u32 height, u8 *out)
{
    std::lock_guard lock(displayMutex);
    if (!display)
        return false;
    const std::uint64_t rowBytes = static_cast<std::uint64_t>(rowPixels) * PIXEL_BYTES;
    const std::uint64_t copyBytes = static_cast<std::uint64_t>(width) * PIXEL_BYTES;
    if (width == 0 || height == 0)
        return true;
    const std::uint64_t first = base + y * rowBytes + static_cast<std::uint64_t>(x) * PIXEL_BYTES;
    const std::uint64_t last = first + (height - 1) * rowBytes + copyBytes;
    if (x + static_cast<std::uint64_t>(width) > rowPixels || last > VRAM_BYTES)
        return false;
    for (u32 row = 0; row < height; ++row)
        std::memcpy(out + row * copyBytes, display->vram.data() + first + row * rowBytes,
                    copyBytes);
    return true;
}

// While masked, kitQueueExecute reports a fault and draws nothing.
void displaySetPath3Masked(bool masked)
{
    std::lock_guard lock(displayMutex);
    if (display)
        display->path3Masked = masked;
}

} // namespace twk
