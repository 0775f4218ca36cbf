/*
 * Implements the small controls declared in the header. TTimer wraps a QTimer whose timeout runs
 * the handler through RunGuarded, and every change to its enabled flag, interval or handler goes
 * through UpdateTimer, which stops the count and starts it again only when all three allow it. The
 * panel, label and splitter constructors only fix their look. FormatDuration clamps a negative
 * time to zero and passes whole seconds to ClockText, and CompareNames gives the file list its
 * order of names.
 */
#include "ui/controls.h"

#include <algorithm>
#include <cstdint>

#include "decode/duration_text.h"
#include "ui/application.h"

namespace recplay {

// ---- TTimer ----

TTimer::TTimer(QObject* owner) : QObject(owner) {
    // A precise timer keeps to the millisecond, so a short interval is not rounded by the coarser
    // default.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (onTimer_)
            RunGuarded([this] { onTimer_(this); });
    });
}

void TTimer::SetEnabled(bool enabled) {
    // Setting the current value again returns early and does not restart a running count; only a
    // real change reaches UpdateTimer.
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    UpdateTimer();
}

void TTimer::SetInterval(unsigned milliseconds) {
    if (milliseconds == interval_)
        return;
    interval_ = milliseconds;
    UpdateTimer();
}

void TTimer::SetOnTimer(TNotifyEvent handler) {
    onTimer_ = std::move(handler);
    UpdateTimer();
}

void TTimer::UpdateTimer() {
    // Stopping first means any change restarts the count from a full interval: 500 ms changed to
    // 400 ms midway fires 400 ms after the change.
    timer_.stop();
    if (enabled_ && interval_ != 0 && onTimer_) {
        // QTimer takes an int; a longer interval than it can hold never runs out in practice.
        timer_.start(static_cast<int>(std::min<unsigned>(interval_, 0x7fffffff)));
    }
}

// ---- TPanel, TLabel, TSplitter ----

TPanel::TPanel(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::NoFrame);
}

TLabel::TLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
}

void TLabel::SetCaption(const QString& caption) {
    setText(caption);
    // Only the width follows the text; the height stays as laid out.
    resize(sizeHint().width(), height());
}

TSplitter::TSplitter(QWidget* parent) : QSplitter(Qt::Horizontal, parent) {
    setHandleWidth(3);
    setChildrenCollapsible(false);
    setOpaqueResize(true);
}

// ---- file system helpers ----

namespace {

bool IsDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

}  // namespace

QString FormatDuration(qint64 milliseconds, bool withHours) {
    // Integer division truncates, so 1999 ms shows as 1 second, and -5 ms shows as 0.
    return QString::fromStdString(
        ClockText(static_cast<std::uint64_t>(std::max<qint64>(milliseconds, 0) / 1000), withHours));
}

int CompareNames(const QString& a, const QString& b) {
    // As a person reads names: runs of digits by their value ("9" before "10"), everything else
    // without regard to case. Independent of the locale, so the order is the same everywhere.
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            qsizetype endA = i;
            qsizetype endB = j;
            while (endA < a.size() && IsDigit(a[endA]))
                ++endA;
            while (endB < b.size() && IsDigit(b[endB]))
                ++endB;
            qsizetype startA = i;
            qsizetype startB = j;
            // Leading zeros are skipped, but the last digit is always kept, so "007" reads as "7"
            // and "000" reads as "0".
            while (startA + 1 < endA && a[startA] == u'0')
                ++startA;
            while (startB + 1 < endB && b[startB] == u'0')
                ++startB;
            const qsizetype lengthA = endA - startA;
            const qsizetype lengthB = endB - startB;
            // Without leading zeros, a longer run is a larger number: "10" (2 digits) sorts after
            // "9" (1 digit).
            if (lengthA != lengthB)
                return lengthA < lengthB ? -1 : 1;
            // At equal length, comparing the digit characters gives the same order as comparing
            // the values.
            const int digits = QStringView(a).sliced(startA, lengthA).compare(QStringView(b).sliced(startB, lengthB));
            if (digits != 0)
                return digits < 0 ? -1 : 1;
            // Equal values with different zeros, such as "007" and "7", go on comparing, so two
            // different names can compare as 0.
            i = endA;
            j = endB;
            continue;
        }
        // Each UTF-16 unit is case-folded on its own, so "A" and "a" compare equal.
        const char32_t ca = a[i].toCaseFolded().unicode();
        const char32_t cb = b[j].toCaseFolded().unicode();
        if (ca != cb)
            return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    // When one name is a prefix of the other, the shorter name sorts first: "ab" before "abc".
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

}  // namespace recplay
