// Timer 0 and the interrupt controller of the EE: counter, mode, overflow signal.
#include "platform/console/ee_timer.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <thread>

#include "platform/console/ee_timer_test.h"

namespace twk {
namespace {

constexpr std::uint64_t MICROS_PER_SECOND = 1000000;
// Console microseconds to timer ticks: ticks = micros * TICK_NUM / TICK_DEN.
constexpr std::uint64_t TICK_GCD = std::gcd(EE_TIMER0_TICKS_PER_SECOND, MICROS_PER_SECOND);
constexpr std::uint64_t TICK_NUM = EE_TIMER0_TICKS_PER_SECOND / TICK_GCD;
constexpr std::uint64_t TICK_DEN = MICROS_PER_SECOND / TICK_GCD;

constexpr std::uint64_t COUNTER_PERIOD = 0x10000;
constexpr u32 COUNTER_MAX = COUNTER_PERIOD - 1;

constexpr u32 MODE_CLOCK_SELECT = 0x003;
// The two flags (compare and overflow) are not stored: they are cleared by
// writing 1 and read from the counter's state.
constexpr u32 MODE_EQUAL_FLAG = 0x400;
constexpr u32 MODE_FLAGS = MODE_EQUAL_FLAG | EE_TIMER_MODE_OVERFLOW_FLAG;
constexpr u32 MODE_STORED = 0xFFF & ~MODE_FLAGS;

constexpr int INTC_CAUSES = 16;
constexpr int HANDLERS_PER_CAUSE = 8;

// Host times of the timer thread: the longest sleep between two looks at a
// running counter on a stepped clock (which moves without telling it) and at
// an idle one, and how long a sent interrupt may stay undelivered before it
// is sent again. On a clock that runs, the thread sleeps to the next wrap:
// everything that moves the wrap wakes it.
constexpr std::chrono::microseconds POLL_INTERVAL{2000};
constexpr std::chrono::microseconds IDLE_INTERVAL{50000};
constexpr std::chrono::microseconds RESEND_INTERVAL{1000};

// Where the counter stands: while running, the raw count at tick t is
// t - origin (the counter is its low 16 bits, the wraps its high bits added to
// wrapBase); while stopped it is `frozen` with wrapBase wraps.
struct Epoch {
    bool running;
    s64 origin;
    u32 frozen;
    std::uint64_t wrapBase;
};

struct Sample {
    std::uint64_t wraps;
    u32 counter;
};

struct TimerState {
    // The epoch, written under a sequence count (odd while a write is in
    // progress) so that readers on other threads and in the signal handler
    // never combine two epochs.
    std::atomic<u32> sequence{0};
    std::atomic<bool> running{false};
    std::atomic<s64> origin{0};
    std::atomic<u32> frozen{0};
    std::atomic<std::uint64_t> wrapBase{0};

    std::atomic<u32> mode{0};
    // Wraps counted when the overflow flag was last cleared.
    std::atomic<std::uint64_t> flagClearedAt{0};
    // Wraps whose interrupt has been delivered (or is not owed: wraps from
    // before the interrupt was last switched on).
    std::atomic<std::uint64_t> delivered{0};
    std::atomic<bool> deliveryWasOn{false};
    std::atomic<std::uint64_t> deliveries{0};
    std::atomic<bool> forceWrapOnRead{false};

    std::atomic<EeIntcHandler> handlers[INTC_CAUSES][HANDLERS_PER_CAUSE];
    std::atomic<u32> intcEnabled{0};

    std::atomic<bool> eeThreadKnown{false};
    std::atomic<pthread_t> eeThread{};
    std::atomic<bool> inSignalHandler{false};
    std::atomic<bool> booted{false};

    // The timer thread (host side only, never touched by the signal handler).
    double clockSpeed = 1.0;
    bool steppedClock = false;
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    bool woken = false;
    std::thread thread;
    bool signalInstalled = false;
    struct sigaction previousAction {};
};

TimerState timer;

s64 nowTick()
{
    return static_cast<s64>(consoleClockMicros() * TICK_NUM / TICK_DEN);
}

Epoch readEpoch()
{
    for (;;) {
        u32 before = timer.sequence.load();
        if (before & 1)
            continue;
        Epoch epoch{timer.running.load(), timer.origin.load(), timer.frozen.load(),
                    timer.wrapBase.load()};
        if (timer.sequence.load() == before)
            return epoch;
    }
}

// Only with the timer signal blocked (or inside its handler): a reader on this
// thread must never find the sequence odd.
void writeEpoch(const Epoch &epoch)
{
    timer.sequence.fetch_add(1);
    timer.running.store(epoch.running);
    timer.origin.store(epoch.origin);
    timer.frozen.store(epoch.frozen);
    timer.wrapBase.store(epoch.wrapBase);
    timer.sequence.fetch_add(1);
}

Sample sampleAt(const Epoch &epoch, s64 tick)
{
    if (!epoch.running)
        return {epoch.wrapBase, epoch.frozen};
    std::uint64_t raw = static_cast<std::uint64_t>(tick - epoch.origin);
    return {epoch.wrapBase + raw / COUNTER_PERIOD, static_cast<u32>(raw % COUNTER_PERIOD)};
}

bool countsWithMode(u32 mode)
{
    return (mode & EE_TIMER_MODE_COUNT) && (mode & MODE_CLOCK_SELECT) == EE_TIMER_MODE_BUS_256;
}

bool anyHandler(int cause)
{
    for (auto &slot : timer.handlers[cause])
        if (slot.load())
            return true;
    return false;
}

bool deliveryOn()
{
    return (timer.mode.load() & EE_TIMER_MODE_OVERFLOW_IRQ) &&
           (timer.intcEnabled.load() & (1u << EE_INTC_TIMER0)) && anyHandler(EE_INTC_TIMER0);
}

// Blocks the timer signal on this thread for the life of the guard.
class SignalBlock {
public:
    SignalBlock()
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, eeTimerSignal());
        pthread_sigmask(SIG_BLOCK, &set, &saved_);
    }
    ~SignalBlock() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    SignalBlock(const SignalBlock &) = delete;
    SignalBlock &operator=(const SignalBlock &) = delete;

private:
    sigset_t saved_;
};

void wakeTimerThread()
{
    // Never from the signal handler: the timer thread looks again soon anyway.
    if (timer.inSignalHandler.load())
        return;
    {
        std::lock_guard lock(timer.mutex);
        timer.woken = true;
    }
    timer.wake.notify_one();
}

// After anything that can switch delivery on or off (signal blocked): wraps
// from before delivery was switched on are not owed an interrupt.
void updateDelivery()
{
    bool on = deliveryOn();
    if (on && !timer.deliveryWasOn.load())
        timer.delivered.store(sampleAt(readEpoch(), nowTick()).wraps);
    timer.deliveryWasOn.store(on);
}

void runHandlers(int cause)
{
    for (auto &slot : timer.handlers[cause]) {
        EeIntcHandler handler = slot.load();
        if (handler)
            handler(cause);
    }
}

// Runs the handlers once for every wrap not yet delivered.
void onTimerSignal(int)
{
    int savedErrno = errno;
    bool outer = !timer.inSignalHandler.exchange(true);
    for (;;) {
        if (!deliveryOn())
            break;
        std::uint64_t owed = timer.delivered.load();
        if (sampleAt(readEpoch(), nowTick()).wraps <= owed)
            break;
        runHandlers(EE_INTC_TIMER0);
        timer.delivered.compare_exchange_strong(owed, owed + 1);
        timer.deliveries.fetch_add(1);
    }
    if (outer)
        timer.inSignalHandler.store(false);
    errno = savedErrno;
}

bool onEeThread()
{
    return timer.eeThreadKnown.load() && pthread_equal(timer.eeThread.load(), pthread_self());
}

void sendInterrupt()
{
    if (timer.eeThreadKnown.load())
        pthread_kill(timer.eeThread.load(), eeTimerSignal());
}

void timerThreadMain()
{
    std::uint64_t lastSent = 0;
    auto lastSentAt = std::chrono::steady_clock::now();
    std::unique_lock lock(timer.mutex);
    while (!timer.stop) {
        std::chrono::microseconds wait = IDLE_INTERVAL;
        Epoch epoch = readEpoch();
        if (deliveryOn() && epoch.running) {
            Sample sample = sampleAt(epoch, nowTick());
            if (sample.wraps > timer.delivered.load()) {
                auto hostNow = std::chrono::steady_clock::now();
                if (sample.wraps != lastSent || hostNow - lastSentAt > RESEND_INTERVAL) {
                    sendInterrupt();
                    lastSent = sample.wraps;
                    lastSentAt = hostNow;
                }
                wait = RESEND_INTERVAL;
            } else {
                // Sleep to the next wrap (at most one poll interval on a
                // stepped clock).
                std::uint64_t ticksLeft = COUNTER_PERIOD - sample.counter;
                double hostMicros = static_cast<double>(ticksLeft * TICK_DEN) /
                                    static_cast<double>(TICK_NUM) / timer.clockSpeed;
                wait = std::chrono::microseconds(static_cast<s64>(hostMicros) + 1);
                if (timer.steppedClock)
                    wait = std::min(wait, POLL_INTERVAL);
            }
        }
        timer.wake.wait_for(lock, wait, [] { return timer.stop || timer.woken; });
        timer.woken = false;
    }
}

bool validCause(s32 cause)
{
    return cause >= 0 && cause < INTC_CAUSES;
}

} // namespace

bool eeTimerBooted()
{
    return timer.booted.load();
}

int eeTimerSignal()
{
    return SIGRTMIN + 3;
}

void eeTimerBoot(const ConsoleOptions &options)
{
    writeEpoch({false, 0, 0, 0});
    timer.mode.store(0);
    timer.flagClearedAt.store(0);
    timer.delivered.store(0);
    timer.deliveryWasOn.store(false);
    timer.deliveries.store(0);
    timer.forceWrapOnRead.store(false);
    for (auto &cause : timer.handlers)
        for (auto &slot : cause)
            slot.store(nullptr);
    timer.intcEnabled.store(0);
    timer.eeThreadKnown.store(false);
    timer.inSignalHandler.store(false);

    struct sigaction action {};
    action.sa_handler = onTimerSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    timer.signalInstalled = sigaction(eeTimerSignal(), &action, &timer.previousAction) == 0;

    timer.clockSpeed = options.clockSpeed > 0 ? options.clockSpeed : 1.0;
    timer.steppedClock = options.steppedClock;
    timer.stop = false;
    timer.woken = false;
    timer.thread = std::thread(timerThreadMain);
    timer.booted.store(true);
}

void eeTimerShutdown()
{
    timer.booted.store(false);
    if (timer.thread.joinable()) {
        {
            std::lock_guard lock(timer.mutex);
            timer.stop = true;
        }
        timer.wake.notify_one();
        timer.thread.join();
    }
    for (auto &cause : timer.handlers)
        for (auto &slot : cause)
            slot.store(nullptr);
    timer.intcEnabled.store(0);
    timer.eeThreadKnown.store(false);
    if (timer.signalInstalled) {
        // Ignoring the signal first drops one still pending.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(eeTimerSignal(), &ignore, nullptr);
        sigaction(eeTimerSignal(), &timer.previousAction, nullptr);
        timer.signalInstalled = false;
    }
}

u32 eeTimerReadCount()
{
    Sample sample = sampleAt(readEpoch(), nowTick());
    if (deliveryOn() && sample.wraps > timer.delivered.load() && onEeThread()) {
        // An interrupt already due is taken now, before the read completes,
        // whenever the timer thread has not been scheduled yet to send it.
        pthread_kill(pthread_self(), eeTimerSignal());
        sample = sampleAt(readEpoch(), nowTick());
    }
    // Still owed (the signal is blocked here, or this is another thread):
    // the counter holds at its last value before the wrap.
    u32 value = sample.counter;
    if (deliveryOn() && sample.wraps > timer.delivered.load())
        value = COUNTER_MAX;

    if (timer.forceWrapOnRead.exchange(false)) {
        bool deliver;
        {
            SignalBlock block;
            s64 now = nowTick();
            Epoch current = readEpoch();
            writeEpoch({current.running, now, 0, sampleAt(current, now).wraps + 1});
            deliver = deliveryOn();
        }
        if (deliver) {
            if (onEeThread())
                pthread_kill(pthread_self(), eeTimerSignal());
            else
                wakeTimerThread();
        }
    }
    return value;
}

void eeTimerWriteCount(u32 value)
{
    SignalBlock block;
    s64 now = nowTick();
    Epoch epoch = readEpoch();
    Sample sample = sampleAt(epoch, now);
    u32 counter = value & COUNTER_MAX;
    writeEpoch({epoch.running, now - counter, counter, sample.wraps});
    wakeTimerThread();
}

u32 eeTimerReadMode()
{
    u32 mode = timer.mode.load();
    if (sampleAt(readEpoch(), nowTick()).wraps > timer.flagClearedAt.load())
        mode |= EE_TIMER_MODE_OVERFLOW_FLAG;
    return mode;
}

void eeTimerWriteMode(u32 value)
{
    SignalBlock block;
    s64 now = nowTick();
    Epoch epoch = readEpoch();
    Sample sample = sampleAt(epoch, now);
    bool counting = countsWithMode(value);
    if (counting != epoch.running) {
        if (counting)
            writeEpoch({true, now - sample.counter, sample.counter, sample.wraps});
        else
            writeEpoch({false, 0, sample.counter, sample.wraps});
    }
    u32 previous = timer.mode.exchange(value & MODE_STORED);
    if (value & EE_TIMER_MODE_OVERFLOW_FLAG)
        timer.flagClearedAt.store(sample.wraps);
    updateDelivery();
    if (counting != epoch.running || (previous ^ value) & EE_TIMER_MODE_OVERFLOW_IRQ)
        wakeTimerThread();
}

s32 eeIntcAddHandler(s32 cause, EeIntcHandler handler, s32 next)
{
    // Handlers of one cause run in the order of their ids; the position
    // argument is accepted as given.
    (void)next;
    if (!validCause(cause) || !handler)
        return -1;
    SignalBlock block;
    for (int id = 0; id < HANDLERS_PER_CAUSE; ++id) {
        EeIntcHandler empty = nullptr;
        if (timer.handlers[cause][id].compare_exchange_strong(empty, handler)) {
            timer.eeThread.store(pthread_self());
            timer.eeThreadKnown.store(true);
            updateDelivery();
            wakeTimerThread();
            return id;
        }
    }
    return -1;
}

s32 eeIntcRemoveHandler(s32 cause, s32 handlerId)
{
    if (!validCause(cause) || handlerId < 0 || handlerId >= HANDLERS_PER_CAUSE)
        return -1;
    SignalBlock block;
    if (!timer.handlers[cause][handlerId].exchange(nullptr))
        return -1;
    updateDelivery();
    return 0;
}

s32 eeIntcEnable(s32 cause)
{
    if (!validCause(cause))
        return -1;
    SignalBlock block;
    u32 bit = 1u << cause;
    bool wasOn = timer.intcEnabled.fetch_or(bit) & bit;
    updateDelivery();
    wakeTimerThread();
    return wasOn ? 0 : 1;
}

s32 eeIntcDisable(s32 cause)
{
    if (!validCause(cause))
        return -1;
    SignalBlock block;
    u32 bit = 1u << cause;
    bool wasOn = timer.intcEnabled.fetch_and(~bit) & bit;
    updateDelivery();
    return wasOn ? 1 : 0;
}

void eeTimerForceOverflowOnNextRead()
{
    timer.forceWrapOnRead.store(true);
}

std::uint64_t eeTimerInterruptsDelivered()
{
    return timer.deliveries.load();
}

} // namespace twk
