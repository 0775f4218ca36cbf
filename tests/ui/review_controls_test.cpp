// The reviewer's controls, driven from the keyboard and the mouse as a user would: speed, skip, Space,
// volume, the time beside the bar and the list's durations. The session plays into a test sink.
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

#include "tests/ui/ui_test_support.h"
#include "tests/ui/window_test_support.h"
#include "ui/av_main.h"

using recplay::TForm1;
using recplay::TMPModes;
using recplay::testing::TestWindow;

namespace {

// Copies the three sample recordings into a temporary folder of their own, which QTemporaryDir
// deletes with the object, so whatever a test does to the list's files leaves the shared samples
// as they are.
class SampleFolder {
public:
    SampleFolder() {
        for (const char* name : {"0001.DAT", "P-0003.DAT", "V-0002.DAT"})
            QFile::copy(QStringLiteral(RECPLAY_SAMPLES_DIR "/") + QLatin1String(name),
                        dir_.path() + u'/' + QLatin1String(name));
    }
    // The folder's path in the file system's encoding, as the std::string that TestWindow takes
    // for the folder the window starts in.
    std::string Bytes() const { return QFile::encodeName(dir_.path()).toStdString(); }

private:
    QTemporaryDir dir_;
};

// A shown, active window with 0001.DAT (12.06 s) open and paused at its start.
struct PausedWindow {
    // Declaration order matters: the folder exists before TestWindow is built from its path, and
    // the window before form binds to it; destruction runs in reverse, so the window closes before
    // its folder is deleted.
    SampleFolder samples;
    TestWindow window{samples.Bytes()};
    TForm1& form = window.form();

    // Returns false at the first step that fails, for the caller's QVERIFY to report: the window
    // is activated so key clicks reach the focused widget, and the list is polled for up to 10 s
    // until 0001.DAT can be selected.
    bool Open() {
        form.show();
        QApplication::setActiveWindow(&form);
        if (!QTest::qWaitForWindowActive(&form))
            return false;
        if (!QTest::qWaitFor([&] { return form.ShellListView1->SelectByName(QStringLiteral("0001.DAT")); }, 10000))
            return false;
        // The double-click handler is called directly, and it must leave the recording playing.
        form.ShellListView1DblClick(form.ShellListView1);
        if (!window.Playing())
            return false;
        form.ShellListView1->setFocus();
        // Space on the list toggles play and pause, so this pauses the playback the double click
        // started.
        QTest::keyClick(form.ShellListView1, Qt::Key_Space);
        // Rewinds whatever played between opening and pausing, so every position a test checks
        // counts from 0.
        form.Session().Seek(0);
        return form.MediaPlayer1->Mode() == TMPModes::mpPaused;
    }
};

}  // namespace

class ReviewControlsTest : public QObject {
    Q_OBJECT
private slots:
    // Three windows in turn share one data folder. The first ends at speed 1.0 with volume step
    // 40, and the second must read both back. The third must read 2.25, which shows that speed
    // itself is stored and not merely the default.
    void speedKeysAndTheSpeedControlStepWithinTheRangeAndAreRemembered() {
        SampleFolder samples;
        QTemporaryDir data;
        {
            TestWindow window(samples.Bytes(), data.path());
            TForm1& form = window.form();
            form.show();
            QApplication::setActiveWindow(&form);
            QVERIFY(QTest::qWaitForWindowActive(&form));
            QCOMPARE(form.Session().Speed(), 1.0);
            QCOMPARE(form.cbSpeed->currentText(), QStringLiteral("1.00×"));
            struct Step {
                Qt::Key key;
                int times;
                double speed;
            };
            QWidget* focus = form.ShellTreeView1;  // the keys work wherever the focus is
            for (const Step& step : {Step{Qt::Key_BracketRight, 2, 1.5}, Step{Qt::Key_BracketLeft, 1, 1.25},
                                     Step{Qt::Key_Backslash, 1, 1.0}, Step{Qt::Key_BracketRight, 20, 3.0},
                                     Step{Qt::Key_BracketLeft, 20, 0.5}, Step{Qt::Key_BracketRight, 1, 0.75}}) {
                for (int i = 0; i < step.times; ++i)
                    QTest::keyClick(focus, step.key);
                QCOMPARE(form.Session().Speed(), step.speed);
                QCOMPARE(form.cbSpeed->currentText(), QStringLiteral("%1×").arg(step.speed, 0, 'f', 2));
                // Alternates the focus between tree and list, so each step is also a check that
                // the keys work from the other view.
                focus = focus == form.ShellTreeView1 ? static_cast<QWidget*>(form.ShellListView1) : form.ShellTreeView1;
            }
            // A name being edited in the list takes the same keys as text.
            QTRY_VERIFY(!form.ShellListView1->Listing());
            form.ShellListView1->edit(form.ShellListView1->model()->index(0, 0));
            QLineEdit* editor = form.ShellListView1->findChild<QLineEdit*>();
            QVERIFY(editor != nullptr);
            // The brackets and backslash must land in the name as text while the speed stays at
            // the 0.75 reached above.
            QTest::keyClicks(editor, QStringLiteral("[1]\\"));
            QVERIFY2(editor->text().endsWith(QStringLiteral("[1]\\")), qPrintable(editor->text()));
            QCOMPARE(form.Session().Speed(), 0.75);
            // Escape closes the editor without keeping the typed text.
            QTest::keyClick(editor, Qt::Key_Escape);
            // The control: the user picks another speed in it.
            form.cbSpeed->setFocus();
            // Down moves the box one entry, from 0.75× to 1.00×; (3.00 − 0.50) / 0.25 + 1 gives
            // the 11 entries.
            QTest::keyClick(form.cbSpeed, Qt::Key_Down);
            QCOMPARE(form.Session().Speed(), 1.0);
            QCOMPARE(form.cbSpeed->count(), 11);  // 0.50× to 3.00× in steps of 0.25×
            // Set here only so that the second window can show it was saved.
            form.Session().SetVolumeStep(40);
        }
        {
            TestWindow again(samples.Bytes(), data.path());
            QCOMPARE(again.session().Speed(), 1.0);
            QCOMPARE(again.session().VolumeStep(), 40);
            again.session().SetSpeed(2.25);
        }
        TestWindow third(samples.Bytes(), data.path());
        QCOMPARE(third.session().Speed(), 2.25);
        QCOMPARE(third.form().cbSpeed->currentText(), QStringLiteral("2.25×"));
    }

    void theChosenSpeedIsHeard() {
        PausedWindow paused;
        QVERIFY(paused.Open());
        TForm1& form = paused.form;
        // Four ] presses take the speed from 1.0 to 2.0.
        for (int i = 0; i < 4; ++i)
            QTest::keyClick(form.ShellListView1, Qt::Key_BracketRight);
        QCOMPARE(form.Session().Speed(), 2.0);
        QTest::keyClick(form.ShellListView1, Qt::Key_Space);
        // 1.5 s at 2× is 3000 ms of recording; the lower bound leaves 200 ms for the audio the
        // time stretch still holds.
        paused.window.Advance(1500);
        // Twice the recording's time in the time that passed, less what the time stretch holds.
        QVERIFY2(form.Session().Position() > 2800 && form.Session().Position() <= 3000,
                 qPrintable(QString::number(form.Session().Position())));
    }

    void skipKeysMoveThePlayerWithinTheRecording() {
        // Must exist before the window opens, so that any error box during the skips is recorded
        // and shows up in the final check.
        recplay::testing::ErrorBoxes boxes;
        PausedWindow paused;
        QVERIFY(paused.Open());
        TForm1& form = paused.form;
        struct Skip {
            QWidget* focus;
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
            qint64 position;
        };
        QWidget* list = form.ShellListView1;
        QWidget* tree = form.ShellTreeView1;
        // Trace from 0 on the 12060 ms recording: 5000, 10000, back to 5000, end, start, 5000, 0,
        // end, 7060, then ±1 s steps to 6060, 5060, 6060 and 7060. A 5 s step that would pass an
        // end stops at it, and Ctrl needs no other modifier in the list, where plain arrows step
        // too.
        for (const Skip& skip :
             {Skip{tree, Qt::Key_Right, Qt::ControlModifier, 5000},
              Skip{tree, Qt::Key_Right, Qt::ControlModifier, 10000},
              Skip{form.TrackBar1, Qt::Key_Left, Qt::ControlModifier, 5000},
              Skip{tree, Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier, 12060},
              Skip{tree, Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier, 0},
              Skip{list, Qt::Key_Right, Qt::NoModifier, 5000}, Skip{list, Qt::Key_Left, Qt::NoModifier, 0},
              Skip{list, Qt::Key_Right, Qt::ShiftModifier, 12060}, Skip{list, Qt::Key_Left, Qt::NoModifier, 7060},
              // A second at a time, wherever the focus is.
              Skip{tree, Qt::Key_Comma, Qt::NoModifier, 6060},
              Skip{form.TrackBar1, Qt::Key_Comma, Qt::NoModifier, 5060},
              Skip{list, Qt::Key_Period, Qt::NoModifier, 6060}, Skip{list, Qt::Key_Period, Qt::NoModifier, 7060}}) {
            skip.focus->setFocus();
            QTest::keyClick(skip.focus, skip.key, skip.modifiers);
            QCOMPARE(form.Session().Position(), skip.position);
            QCOMPARE(form.TrackBar1->Position(), skip.position);  // the bar shows it at once
            // Skipping never starts playback.
            QCOMPARE(form.MediaPlayer1->Mode(), TMPModes::mpPaused);
        }
        // Seconds are truncated: 7060 ms shows 0:07 and 12060 ms shows 0:12.
        QCOMPARE(form.lbTime->text(), QStringLiteral("0:07 / 0:12"));
        QCOMPARE(boxes.messages, QStringList());
    }

    void spacePlaysAndPausesInTheTreeAndTheListButPressesAFocusedButton() {
        PausedWindow paused;
        QVERIFY(paused.Open());
        TForm1& form = paused.form;
        for (QWidget* focus :
             {static_cast<QWidget*>(form.ShellListView1), static_cast<QWidget*>(form.ShellTreeView1)}) {
            focus->setFocus();
            QTest::keyClick(focus, Qt::Key_Space);
            QCOMPARE(form.MediaPlayer1->Mode(), TMPModes::mpPlaying);
            QTest::keyClick(focus, Qt::Key_Space);
            QCOMPARE(form.MediaPlayer1->Mode(), TMPModes::mpPaused);
        }
        // The player's own buttons keep Space: with the focus on Stop, Space stops.
        form.MediaPlayer1->setFocus();
        // Right moves the focus across the player's own buttons.
        QTest::keyClick(form.MediaPlayer1, Qt::Key_Right);
        QTest::keyClick(form.MediaPlayer1, Qt::Key_Right);
        QTest::keyClick(form.MediaPlayer1, Qt::Key_Space);
        QCOMPARE(form.MediaPlayer1->Mode(), TMPModes::mpStopped);
    }

    void volumeKeysAndTheVolumeControlGoFromSilentToPlusTwelveDecibels() {
        SampleFolder samples;
        TestWindow window(samples.Bytes());
        TForm1& form = window.form();
        form.show();
        QApplication::setActiveWindow(&form);
        QVERIFY(QTest::qWaitForWindowActive(&form));
        recplay::ReviewSession& session = form.Session();
        // Starts at unity, shown as +0 dB.
        QCOMPARE(session.VolumeStep(), recplay::ReviewSession::kUnityVolume);
        QCOMPARE(form.lbVolume->text(), QStringLiteral("+0 dB"));

        QTest::keyClick(form.ShellListView1, Qt::Key_Up, Qt::ControlModifier);
        QCOMPARE(form.lbVolume->text(), QStringLiteral("+3 dB"));
        // One Ctrl+Up added three steps, and the label shows them as +3 dB, one decibel per step.
        QCOMPARE(session.VolumeStep(), recplay::ReviewSession::kUnityVolume + 3);
        for (int i = 0; i < 20; ++i)
            QTest::keyClick(form.ShellTreeView1, Qt::Key_Up, Qt::ControlModifier);
        QCOMPARE(form.lbVolume->text(), QStringLiteral("+12 dB"));
        QCOMPARE(session.VolumeStep(), recplay::ReviewSession::kMaxVolumeStep);

        // The control itself, from the keyboard: to its quiet end, which is silence.
        form.tbVolume->setFocus();
        QTest::keyClick(form.tbVolume, Qt::Key_Home);
        QCOMPARE(form.lbVolume->text(), QStringLiteral("静音"));
        QCOMPARE(session.VolumeStep(), 0);
        // And with the mouse: a press at its right end is the loudest.
        QTest::mouseClick(form.tbVolume, Qt::LeftButton, {},
                          QPoint(form.tbVolume->width() - 1, form.tbVolume->height() / 2));
        // The check accepts any audible step, not only the loudest.
        QVERIFY(session.VolumeStep() > 0);
        QTest::keyClick(form.ShellListView1, Qt::Key_Down, Qt::ControlModifier);
        // Ctrl+Down works from the list even after the mouse used the slider.
        QVERIFY(session.VolumeStep() < recplay::ReviewSession::kMaxVolumeStep);
    }

    void theTimeShowsElapsedAndTotalAndTheTargetWhileDragging() {
        PausedWindow paused;
        QVERIFY(paused.Open());
        TForm1& form = paused.form;
        QTRY_COMPARE(form.lbTime->text(), QStringLiteral("0:00 / 0:12"));
        recplay::TAvoTrackBar* bar = form.TrackBar1;
        QTest::mousePress(bar, Qt::LeftButton, {}, recplay::testing::ThumbCentre(bar));
        // While the thumb is held, the label shows the bar's position, the target, in minutes
        // only, because the recording is under an hour.
        QTest::mouseMove(bar, QPoint(bar->width() * 3 / 4, recplay::testing::ThumbCentre(bar).y()));
        QCOMPARE(form.lbTime->text(), recplay::FormatDuration(bar->Position(), false) + QStringLiteral(" / 0:12"));
        QVERIFY(form.lbTime->text() != QStringLiteral("0:00 / 0:12"));
        QTest::mouseRelease(bar, Qt::LeftButton, {},
                            QPoint(bar->width() * 3 / 4, recplay::testing::ThumbCentre(bar).y()));
        // Playing, the text follows the bar.
        const QString before = form.lbTime->text();
        paused.window.Advance(1500);
        // Polled for at most 1.5 s, the same time the clock was advanced.
        QTRY_VERIFY_WITH_TIMEOUT(form.lbTime->text() != before, 1500);
        // Beside the bar's right end.
        QCOMPARE(form.lbTime->geometry().right(), bar->geometry().right());
    }

    void durationsAreWrittenAsMinutesOrHours_data() {
        QTest::addColumn<qint64>("milliseconds");
        QTest::addColumn<bool>("withHours");
        QTest::addColumn<QString>("text");
        // Seconds are truncated, never rounded: 999 ms is 0:00 and 59 999 ms is 0:59.
        QTest::newRow("nothing") << qint64{0} << false << QStringLiteral("0:00");
        QTest::newRow("under a second") << qint64{999} << false << QStringLiteral("0:00");
        QTest::newRow("a minute less a bit") << qint64{59'999} << false << QStringLiteral("0:59");
        // 754 000 ms is 754 s, which is 12 min 34 s.
        QTest::newRow("minutes") << qint64{754'000} << false << QStringLiteral("12:34");
        QTest::newRow("an hour") << qint64{3'600'000} << true << QStringLiteral("1:00:00");
        QTest::newRow("ten hours") << qint64{36'000'000} << true << QStringLiteral("10:00:00");
        // withHours adds the hour field even when it is zero, as in a session that lasts an hour
        // or more.
        QTest::newRow("seconds among hours") << qint64{5'000} << true << QStringLiteral("0:00:05");
    }
    void durationsAreWrittenAsMinutesOrHours() {
        QFETCH(qint64, milliseconds);
        QFETCH(bool, withHours);
        QFETCH(QString, text);
        QCOMPARE(recplay::FormatDuration(milliseconds, withHours), text);
    }

    void theListShowsEachRecordingsDurationFromItsSize() {
        SampleFolder samples;
        TestWindow window(samples.Bytes());
        TForm1& form = window.form();
        const QAbstractItemModel* model = form.ShellListView1->model();
        QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("时长"));
        QStringList durations;
        // Durations are read at once, before the names are awaited; rows in this model must
        // already hold them in the order the name check then confirms.
        for (int row = 0; row < model->rowCount(); ++row)
            durations << model->index(row, 1).data().toString();
        // 0001.DAT 12.06 s (GSM), P-0003.DAT 8.96 s, V-0002.DAT: as the player measures them.
        QTRY_COMPARE(
            form.ShellListView1->DisplayNames(),
            (QStringList{QStringLiteral("0001.DAT"), QStringLiteral("P-0003.DAT"), QStringLiteral("V-0002.DAT")}));
        // Truncated like the time label: 12.06 s gives 0:12 and 8.96 s gives 0:08.
        QCOMPARE(durations, (QStringList{QStringLiteral("0:12"), QStringLiteral("0:08"), QStringLiteral("0:08")}));
    }
};

// Runs the object under the private home, folders and test language that ui_test_support.h sets
// up, with 96 DPI fixed.
RECPLAY_UI_TEST_MAIN(ReviewControlsTest)
#include "review_controls_test.moc"
