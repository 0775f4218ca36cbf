// The seek bar: immediate change reports, the time-stepped notification and its countdown, and the
// order of events around a mouse press and release.
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <utility>
#include <vector>

#include "tests/ui/ui_test_support.h"
#include "ui/avo_track_bar.h"

using recplay::TAvoTrackBar;

namespace {

// Every event the bar reports, in order, with the time it came at.
struct EventLog {
    explicit EventLog(TAvoTrackBar& bar) {
        clock.start();
        bar.SetOnChange([this, &bar](QObject* sender) {
            Q_ASSERT(sender == &bar);
            // The countdown is armed before OnChange runs.
            armedDuringChange.push_back(bar.Timer->Enabled());
            Add(QStringLiteral("change"));
        });
        bar.SetOnTimeChanged([this, &bar](QObject* sender) {
            Q_ASSERT(sender == &bar);
            timeChangedAt.push_back(clock.elapsed());
            Add(QStringLiteral("time"));
        });
        bar.SetOnMouseDown(
            [this](QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) { Add(QStringLiteral("down")); });
        bar.SetOnMouseUp(
            [this](QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) { Add(QStringLiteral("up")); });
    }
    void Add(const QString& event) { events.push_back(event); }
    int Count(const QString& event) const { return static_cast<int>(events.count(event)); }

    QElapsedTimer clock;
    QStringList events;
    std::vector<qint64> timeChangedAt;
    std::vector<bool> armedDuringChange;
};

// Where a test checks that no notification comes, nothing can announce the absence: it waits out a
// whole step and a fifth more, in which a countdown still running would have fired (the bar's timer
// is precise: it never fires early, and late only by what the machine's load adds).
void ExpectNothingWithinAStep(const TAvoTrackBar& bar) {
    QTest::qWait(static_cast<int>(bar.TimingStep() * 6 / 5));
}

}  // namespace

class AvoTrackBarTest : public QObject {
    Q_OBJECT
private slots:
    void startsWithThePlatformDefaults() {
        TAvoTrackBar bar;
        QCOMPARE(bar.orientation(), Qt::Horizontal);
        QCOMPARE(bar.Min(), 0);
        QCOMPARE(bar.Max(), 10);
        QCOMPARE(bar.Position(), 0);
        QCOMPARE(bar.LineSize(), 1);
        QCOMPARE(bar.PageSize(), 2);
        QCOMPARE(bar.TimingStep(), 500u);
        QVERIFY(!bar.Timer->Enabled());
        QCOMPARE(bar.Timer->Interval(), 500u);
        bar.SetTimingStep(1234);
        QCOMPARE(bar.TimingStep(), 1234u);
        QCOMPARE(bar.Timer->Interval(), 1234u);
        QVERIFY(!bar.Timer->Enabled());  // a countdown that is not running is not started
    }

    void aSingleChangeReportsAtOnceAndNotifiesOneStepLater() {
        TAvoTrackBar bar;
        EventLog log(bar);
        bar.SetPosition(3);
        QCOMPARE(log.events, QStringList{QStringLiteral("change")});
        QCOMPARE(log.armedDuringChange, std::vector<bool>{true});
        QTRY_COMPARE_WITH_TIMEOUT(log.Count(QStringLiteral("time")), 1, 5000);
        QVERIFY2(log.timeChangedAt[0] >= 450, qPrintable(QString::number(log.timeChangedAt[0])));
        QVERIFY(!bar.Timer->Enabled());
        ExpectNothingWithinAStep(bar);
        QCOMPARE(log.Count(QStringLiteral("time")), 1);
    }

    void aStreamOfChangesYieldsOneNotificationPerStep() {
        TAvoTrackBar bar;
        bar.SetMax(100);
        // The rule holds for any step; a short one keeps the test short.
        constexpr int kStep = 200;
        bar.SetTimingStep(kStep);
        EventLog log(bar);
        // A change every 60 ms from 0 to 480 ms, timed by the clock rather than by sleeps, so a
        // slow machine shifts the changes but not the rule the test checks.
        std::vector<qint64> changedAt;
        for (int i = 0; i <= 8; ++i) {
            while (log.clock.elapsed() < 60 * i)
                QTest::qWait(5);
            changedAt.push_back(log.clock.elapsed());
            bar.SetPosition(i + 1);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!bar.Timer->Enabled(), 5000);
        ExpectNothingWithinAStep(bar);
        QCOMPARE(log.Count(QStringLiteral("change")), 9);

        // Each notification comes one step after the change that armed it: the first change, then
        // the first change after the previous notification. None restarts a running countdown.
        std::vector<qint64> expectedArming;
        std::size_t next = 0;
        for (qint64 notified : log.timeChangedAt) {
            QVERIFY(next < changedAt.size());
            expectedArming.push_back(changedAt[next]);
            QVERIFY2(notified - changedAt[next] >= kStep * 9 / 10,
                     qPrintable(QStringLiteral("notified at %1, armed at %2").arg(notified).arg(changedAt[next])));
            QVERIFY2(notified - changedAt[next] <= kStep + 1500, qPrintable(QString::number(notified)));
            while (next < changedAt.size() && changedAt[next] <= notified)
                ++next;
        }
        QCOMPARE(next, changedAt.size());  // the last change was reported too
        // Nine changes in 480 ms are told in fewer notifications (about 200, 440 and 680 ms on an
        // unhurried machine); the exact count depends on how late a loaded machine wakes, the rule
        // above does not.
        QVERIFY(log.timeChangedAt.size() >= 2 && log.timeChangedAt.size() < changedAt.size());
    }

    void aReleaseFiresThePendingNotificationBeforeMouseUp() {
        TAvoTrackBar bar;
        bar.resize(300, 22);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        EventLog log(bar);

        // A press on the channel moves the thumb there, and that change is reported before the press.
        QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(250, 11));
        QVERIFY(bar.Position() > 0);
        QCOMPARE(log.events, (QStringList{QStringLiteral("change"), QStringLiteral("down")}));
        QTest::mouseRelease(&bar, Qt::LeftButton, {}, QPoint(250, 11));
        // The report that ends the interaction, the pending notification, then the release.
        QCOMPARE(log.events, (QStringList{QStringLiteral("change"), QStringLiteral("down"), QStringLiteral("change"),
                                          QStringLiteral("time"), QStringLiteral("up")}));
        QVERIFY(!bar.Timer->Enabled());
        ExpectNothingWithinAStep(bar);
        QCOMPARE(log.Count(QStringLiteral("time")), 1);  // nothing fires later for those changes
    }

    void aPressOnTheChannelBringsTheThumbThere_data() {
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("position");  // -1: the place pressed, whatever value lies there
        QTest::newRow("left part") << 60 << -1;
        QTest::newRow("middle") << 300 << -1;
        QTest::newRow("right part") << 520 << -1;
        QTest::newRow("left of the groove") << -40 << 0;
        QTest::newRow("right of the groove") << 640 << 1000;
    }
    void aPressOnTheChannelBringsTheThumbThere() {
        QFETCH(int, x);
        QFETCH(int, position);
        TAvoTrackBar bar;
        bar.SetMax(1000);
        bar.resize(600, 22);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        bar.SetPosition(500);
        const int y = bar.height() / 2;
        QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(x, y));
        if (position >= 0)
            QCOMPARE(bar.Position(), position);
        else  // the thumb's centre under the mouse, to a pixel
            QVERIFY2(qAbs(recplay::testing::ThumbCentre(&bar).x() - x) <= 1,
                     qPrintable(QStringLiteral("thumb at %1").arg(recplay::testing::ThumbCentre(&bar).x())));
        // The thumb is then held: it follows the mouse from there, as far as the range allows.
        const int pressedAt = bar.Position();
        const QPoint moved(std::clamp(x, 0, 599) + 30, y);
        QTest::mouseMove(&bar, moved);
        QVERIFY(bar.Position() > pressedAt || pressedAt == 1000);
        QTest::mouseRelease(&bar, Qt::LeftButton, {}, moved);
        QVERIFY(!bar.isSliderDown());
    }

    void aPressOnTheThumbKeepsItWhereItIs() {
        TAvoTrackBar bar;
        bar.SetMax(1000);
        bar.resize(600, 22);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        bar.SetPosition(500);
        EventLog log(bar);
        const QRect thumb = recplay::testing::ThumbRect(&bar);
        // Off the thumb's centre: grabbing it does not nudge the position by those pixels.
        const QPoint grip(thumb.left() + 1, thumb.center().y());
        QTest::mousePress(&bar, Qt::LeftButton, {}, grip);
        QTest::mouseRelease(&bar, Qt::LeftButton, {}, grip);
        QCOMPARE(bar.Position(), 500);
        QCOMPARE(log.events, (QStringList{QStringLiteral("down"), QStringLiteral("change"), QStringLiteral("time"),
                                          QStringLiteral("up")}));
    }

    void aPressEndsOnAnyReleaseAnywhere_data() {
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<QPoint>("releasedAt");
        const QPoint over(250, 11);
        const QPoint beside(250, 200);
        const QPoint far(-3000, -3000);
        for (const auto& [name, button] : {std::pair{"left", Qt::LeftButton}, std::pair{"right", Qt::RightButton},
                                           std::pair{"middle", Qt::MiddleButton}}) {
            QTest::addRow("%s over the bar", name) << button << over;
            QTest::addRow("%s beside the bar", name) << button << beside;
            QTest::addRow("%s far away", name) << button << far;
        }
    }
    void aPressEndsOnAnyReleaseAnywhere() {
        QFETCH(Qt::MouseButton, button);
        QFETCH(QPoint, releasedAt);
        TAvoTrackBar bar;
        bar.resize(300, 22);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        EventLog log(bar);
        QTest::mousePress(&bar, button, {}, QPoint(250, 11));
        QTest::mouseRelease(&bar, button, {}, releasedAt);
        // Only the left button moves the thumb; every press ends with one release report.
        const QStringList expected =
            button == Qt::LeftButton
                ? QStringList{QStringLiteral("change"), QStringLiteral("down"), QStringLiteral("change"),
                              QStringLiteral("time"), QStringLiteral("up")}
                : QStringList{QStringLiteral("down"), QStringLiteral("up")};
        QCOMPARE(log.events, expected);
        QCOMPARE(bar.Position() > 0, button == Qt::LeftButton);
        QVERIFY(!bar.isSliderDown());
    }

    void buttonsPressedTogetherMakeOnePress() {
        TAvoTrackBar bar;
        bar.resize(300, 22);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        EventLog log(bar);
        QTest::mousePress(&bar, Qt::RightButton, {}, QPoint(250, 11));
        QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(250, 11));
        QTest::mouseRelease(&bar, Qt::RightButton, {}, QPoint(250, 11));
        QCOMPARE(log.events, QStringList{QStringLiteral("down")});
        QTest::mouseRelease(&bar, Qt::LeftButton, {}, QPoint(250, 200));
        QCOMPARE(log.events, (QStringList{QStringLiteral("down"), QStringLiteral("up")}));
        QCOMPARE(bar.Position(), 0);  // the press began with the right button: the thumb stays
    }

    void aPressWhoseReleaseNeverComesEndsWhenTheBarLosesTheFocus() {
        QWidget window;
        auto* bar = new TAvoTrackBar(&window);
        bar->setGeometry(0, 0, 300, 22);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        EventLog log(*bar);
        bar->setFocus();
        QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(250, 11));
        QVERIFY(bar->isSliderDown());
        // A popup or another window takes over before the button goes up.
        bar->clearFocus();
        QCOMPARE(log.events.last(), QStringLiteral("up"));
        QCOMPARE(log.Count(QStringLiteral("up")), 1);
        QVERIFY(!bar->isSliderDown());
    }

    void stepZeroWaitsForTheRelease() {
        TAvoTrackBar bar;
        bar.resize(300, 22);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        EventLog log(bar);
        bar.SetTimingStep(0);
        bar.SetPosition(7);
        // Neither at once nor after the step the bar had before.
        QTest::qWait(600);
        QCOMPARE(log.Count(QStringLiteral("time")), 0);
        QVERIFY(bar.Timer->Enabled());
        QTest::mousePress(&bar, Qt::RightButton, {}, QPoint(10, 11));
        QTest::mouseRelease(&bar, Qt::RightButton, {}, QPoint(10, 11));
        QCOMPARE(log.events, (QStringList{QStringLiteral("change"), QStringLiteral("down"), QStringLiteral("time"),
                                          QStringLiteral("up")}));
    }

    void assigningTheStepWhilePendingPostponesTheNotification() {
        TAvoTrackBar bar;
        EventLog log(bar);
        bar.SetPosition(4);
        QTest::qWait(300);  // the scenario: the step is assigned while the countdown runs
        const qint64 assignedAt = log.clock.elapsed();
        bar.SetTimingStep(500);
        QVERIFY(bar.Timer->Enabled());
        QTRY_COMPARE_WITH_TIMEOUT(log.Count(QStringLiteral("time")), 1, 5000);
        QVERIFY2(log.timeChangedAt[0] - assignedAt >= 450,
                 qPrintable(QStringLiteral("%1 after the assignment").arg(log.timeChangedAt[0] - assignedAt)));
    }

    void onlyAMovedPositionCountsAsAChange() {
        TAvoTrackBar bar;
        EventLog log(bar);
        bar.SetPosition(0);
        QVERIFY(log.events.isEmpty());
        QVERIFY(!bar.Timer->Enabled());

        bar.SetPosition(8);
        bar.SetTimingStep(60000);  // keep the countdown out of the way
        log.events.clear();
        bar.SetPosition(8);
        bar.SetMax(20);
        QVERIFY(log.events.isEmpty());
        bar.SetMax(5);  // pushes the position onto the new Max
        QCOMPARE(bar.Position(), 5);
        QCOMPARE(log.events, QStringList{QStringLiteral("change")});
    }

    void aChangeMadeByTheNotificationArmsNothing() {
        TAvoTrackBar bar;
        int notifications = 0;
        bar.SetTimingStep(100);
        bar.SetOnTimeChanged([&](QObject*) {
            ++notifications;
            bar.SetPosition(bar.Position() + 1);
        });
        bar.SetPosition(1);
        QTRY_COMPARE_WITH_TIMEOUT(notifications, 1, 5000);
        QCOMPARE(bar.Position(), 2);
        QVERIFY(!bar.Timer->Enabled());
        ExpectNothingWithinAStep(bar);
        QCOMPARE(notifications, 1);
    }

    void anErrorInAHandlerIsShownOncePerPressAfterItsRelease() {
        recplay::testing::ErrorBoxes boxes;
        TAvoTrackBar bar;
        bar.resize(300, 22);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        QStringList events;
        bar.SetOnChange([](QObject*) { throw std::runtime_error("the handler failed"); });
        bar.SetOnMouseDown([&](QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
            events << QStringLiteral("down");
            throw std::runtime_error("second");
        });
        bar.SetOnMouseUp(
            [&](QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) { events << QStringLiteral("up"); });
        QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(250, 11));
        QTest::mouseMove(&bar, QPoint(100, 11));
        // No box while the mouse is held: it would take the mouse from the bar.
        QVERIFY(boxes.messages.isEmpty());
        QTest::mouseRelease(&bar, Qt::LeftButton, {}, QPoint(100, 11));
        // The press, the drag and the release failed four times: one box, the first failure's.
        QCOMPARE(boxes.messages, QStringList{QStringLiteral("the handler failed")});
        QCOMPARE(events, (QStringList{QStringLiteral("down"), QStringLiteral("up")}));
        // Outside a press a failure is shown at once.
        bar.SetPosition(5);
        QCOMPARE(boxes.messages.size(), 2);
    }
};

RECPLAY_UI_TEST_MAIN(AvoTrackBarTest)
#include "avo_track_bar_test.moc"
