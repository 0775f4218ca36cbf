// How long the window stops answering: a timer meant to fire every 5 ms, and the longest gap between
// its ticks (or between a tick and the end of an action run from the message loop). Shared by the
// window's freeze benchmarks.
#pragma once

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>

namespace recplay::bench {

class FreezeClock {
public:
    FreezeClock() {
        ticks_.setInterval(5);
        QObject::connect(&ticks_, &QTimer::timeout, [this] { Tick(); });
        clock_.start();
        ticks_.start();
    }
    // Runs `action` from the message loop, as a user's click would, its own time counted.
    void RunFromLoop(std::function<void()> action) {
        QTimer::singleShot(0, [this, action = std::move(action)] {
            action();
            Tick();
        });
    }
    qint64 Longest() const { return longest_; }
    qint64 Elapsed() const { return clock_.elapsed(); }

private:
    void Tick() {
        const qint64 now = clock_.elapsed();
        longest_ = std::max(longest_, now - last_);
        last_ = now;
    }
    QElapsedTimer clock_;
    QTimer ticks_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
};

// Runs `action` and measures the message loop until `done` holds (at most `limitMs`, said on
// standard error when it does not), then a moment more for what follows; the longest freeze.
inline qint64 LongestFreeze(const std::function<void()>& action, const std::function<bool()>& done, int limitMs,
                            const char* bench) {
    FreezeClock freezes;
    freezes.RunFromLoop(action);
    QTest::qWait(20);
    if (!QTest::qWaitFor(done, limitMs))
        std::fprintf(stderr, "%s: not done within %d s\n", bench, limitMs / 1000);
    QTest::qWait(100);
    return freezes.Longest();
}

}  // namespace recplay::bench
