// The window's playback handlers: double-click to play, the bar following playback, pressing,
// dragging and releasing the bar, and the error boxes. Two cases play through the sound server the
// tests run under, as a user hears it; the rest play into a test sink, whose clock the test moves.
#include <QDir>
#include <QFont>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMouseEvent>
#include <QMessageBox>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include "tests/ui/ui_test_support.h"
#include "tests/ui/window_test_support.h"
#include "ui/av_main.h"

using recplay::TForm1;
using recplay::TMPBtnType;
using recplay::TMPModes;
using recplay::testing::TestWindow;
using recplay::testing::ThumbCentre;

namespace {

const QString kNotOpen = QStringLiteral("No MCI device open");

// The samples in a folder of the test's own, so that one can vanish.
class SampleFolder {
public:
    SampleFolder() {
        for (const char* name : {"0001.DAT", "P-0003.DAT", "V-0002.DAT"}) {
            QFile::copy(QStringLiteral(RECPLAY_SAMPLES_DIR "/") + QLatin1String(name), Path(QLatin1String(name)));
        }
    }
    QString Path(const QString& name) const { return dir_.path() + u'/' + name; }
    std::string Bytes() const { return QFile::encodeName(dir_.path()).toStdString(); }

private:
    QTemporaryDir dir_;
};

QPoint RowCentre(TForm1& form, const QString& name) {
    const QStringList names = form.ShellListView1->DisplayNames();
    const int row = static_cast<int>(names.indexOf(name));
    Q_ASSERT(row >= 0);
    return form.ShellListView1->visualRect(form.ShellListView1->model()->index(row, 0)).center();
}

// The recording's first samples are played, or it failed to start.
bool Started(TForm1& form) {
    const recplay::ReviewSession& session = form.Session();
    return QTest::qWaitFor(
        [&] { return session.Checking().empty() && ((session.IsOpen() && !session.Opening()) || !session.Converting()); },
        10000);
}

recplay::SessionProblem SoundProblem(const QString& reason) {
    return {recplay::SessionProblem::Kind::Sound, {}, {}, reason};
}

// Hears `milliseconds` more of the recording, then waits for the bar's next tick.
bool HearAndTick(TestWindow& window, qint64 milliseconds) {
    const qint64 target = window.session().Position() + milliseconds;
    if (!window.HearUpTo(target))
        return false;
    return QTest::qWaitFor([&] { return window.form().TrackBar1->Position() >= target; }, 5000);
}

// Double-clicks the entry and waits until its recording plays or has failed to.
void DoubleClick(TForm1& form, const QString& name) {
    QTest::mouseDClick(form.ShellListView1->viewport(), Qt::LeftButton, {}, RowCentre(form, name));
    QVERIFY(Started(form));
}

}  // namespace

class PlaybackTest : public QObject {
    Q_OBJECT
private slots:
    void aDoubleClickConvertsAndPlaysTheRecording() {
        recplay::testing::ErrorBoxes boxes;
        SampleFolder samples;
        TForm1 form(samples.Bytes());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));

        DoubleClick(form, QStringLiteral("P-0003.DAT"));
        QCOMPARE(boxes.messages, QStringList());
        QVERIFY(form.Session().IsOpen());
        QCOMPARE(form.MediaPlayer1->Mode(), TMPModes::mpPlaying);
        QCOMPARE(form.lbFile->text(), samples.Path(QStringLiteral("P-0003.DAT")));
        QCOMPARE(form.TrackBar1->Max(), 8960);  // 71,680 samples at 8 kHz, in milliseconds
        QCOMPARE(form.Session().Length(), 8960);
        QVERIFY(form.Timer1->Enabled());
        QCOMPARE(form.MediaPlayer1->EnabledButtons(), TMPBtnType::btPause | TMPBtnType::btStop);

        // The bar follows playback once a second.
        QTRY_VERIFY_WITH_TIMEOUT(form.TrackBar1->Position() > 0, 10000);
        QVERIFY(form.TrackBar1->Position() <= form.Session().Position());

        // Neither the double-click nor its clicks start renaming the entry: an editor they opened
        // would come once the double-click interval has passed.
        QVERIFY(!QTest::qWaitFor([&] { return form.ShellListView1->Editing(); },
                                 QApplication::doubleClickInterval() + 100));

        // Another recording replaces the first, from its start.
        DoubleClick(form, QStringLiteral("0001.DAT"));
        QCOMPARE(boxes.messages, QStringList());
        QCOMPARE(form.TrackBar1->Max(), 12060);
        QCOMPARE(form.lbFile->text(), samples.Path(QStringLiteral("0001.DAT")));
        QVERIFY(form.Session().Position() < 3000);

        // A double-click that hits no recording changes nothing: beside the entries, or (for the
        // handler) with nothing selected.
        const QPoint belowTheEntries(RowCentre(form, QStringLiteral("V-0002.DAT")) + QPoint(0, 200));
        QVERIFY(!form.ShellListView1->indexAt(belowTheEntries).isValid());
        QTest::mouseDClick(form.ShellListView1->viewport(), Qt::LeftButton, {}, belowTheEntries);
        form.ShellListView1->selectionModel()->clearSelection();
        form.ShellListView1DblClick(form.ShellListView1);
        QCOMPARE(boxes.messages, QStringList());
        QVERIFY(form.Session().IsOpen());
        QCOMPARE(form.MediaPlayer1->Mode(), TMPModes::mpPlaying);
        QCOMPARE(form.lbFile->text(), samples.Path(QStringLiteral("0001.DAT")));
        QVERIFY(form.Timer1->Enabled());
        QCOMPARE(form.TrackBar1->Max(), 12060);
    }

    void aLongRecordingPlaysWhileItIsConverted() {
        recplay::testing::ErrorBoxes boxes;
        SampleFolder samples;
        // An hour of speech: the sample's GSM records over and over.
        QFile sample(samples.Path(QStringLiteral("0001.DAT")));
        QVERIFY(sample.open(QIODevice::ReadOnly));
        const QByteArray records = sample.readAll();
        const qsizetype recordBytes = 34;
        const qsizetype available = records.size() / recordBytes;
        QByteArray hour;
        for (int i = 0; i < 3600 * 50; ++i)  // 50 records of 20 ms a second
            hour.append(records.constData() + (i % available) * recordBytes, recordBytes);
        QFile out(samples.Path(QStringLiteral("0100.DAT")));
        QVERIFY(out.open(QIODevice::WriteOnly));
        QCOMPARE(out.write(hour), hour.size());
        out.close();
        TForm1 form(samples.Bytes());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));

        DoubleClick(form, QStringLiteral("0100.DAT"));
        QCOMPARE(form.MediaPlayer1->Mode(), TMPModes::mpPlaying);
        QVERIFY(form.Session().Converting());
        QCOMPARE(form.TrackBar1->Max(), 3600 * 1000);
        QTRY_VERIFY_WITH_TIMEOUT(form.Session().Position() > 0, 5000);

        // Another recording while the first is still being converted: the first stops, the
        // second plays, and what ends up in the WAV file is the second one.
        QVERIFY(form.Session().Converting());
        DoubleClick(form, QStringLiteral("0001.DAT"));
        QCOMPARE(form.lbFile->text(), samples.Path(QStringLiteral("0001.DAT")));
        QCOMPARE(form.Session().Length(), 12060);
        QCOMPARE(form.TrackBar1->Max(), 12060);
        QTRY_VERIFY_WITH_TIMEOUT(!form.Session().Converting(), 10000);
        QCOMPARE(form.MediaPlayer1->Mode(), TMPModes::mpPlaying);
        QCOMPARE(QFileInfo(QString::fromStdString(form.Session().WavPath())).size(), 44 + 12060 * 16);
        QTRY_VERIFY_WITH_TIMEOUT(form.Session().Position() > 500, 5000);
        QVERIFY(form.Session().Position() < 6000);
        QCOMPARE(boxes.messages, QStringList());
    }

    void theBarShowsWhereTheTalkingIsAsTheRecordingIsConverted() {
        recplay::testing::ErrorBoxes boxes;
        SampleFolder samples;
        // A call, 8 s of the quietest P- codes, the call again: 9 s, 8 s, 9 s.
        QFile sample(samples.Path(QStringLiteral("P-0003.DAT")));
        QVERIFY(sample.open(QIODevice::ReadOnly));
        const QByteArray call = sample.readAll().left(35840);  // whole 80-byte pieces: 8.96 s
        QFile out(samples.Path(QStringLiteral("P-pause.DAT")));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(call + QByteArray(32000, '\x08') + call);
        out.close();
        TestWindow window(samples.Bytes());
        TForm1& form = window.form();
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        DoubleClick(form, QStringLiteral("P-pause.DAT"));

        // Every part of the talking is on the bar, and nothing in the pause.
        QTRY_VERIFY_WITH_TIMEOUT(!form.Session().Converting(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(form.TrackBar1->Speech().size() >= 2, 5000);
        const auto& speech = form.TrackBar1->Speech();
        QVERIFY2(speech.front().first < 300, qPrintable(QString::number(speech.front().first)));
        QVERIFY2(speech.back().second > 25000, qPrintable(QString::number(speech.back().second)));
        for (const auto& [from, to] : speech)
            QVERIFY2(to <= 9100 || from >= 16900, qPrintable(QStringLiteral("%1-%2").arg(from).arg(to)));
        form.TrackBar1->grab().save(QStringLiteral(RECPLAY_TEST_OUTPUT_DIR "/speech-map.png"));

        // Another recording starts a map of its own.
        DoubleClick(form, QStringLiteral("V-0002.DAT"));
        QTRY_VERIFY_WITH_TIMEOUT(!form.Session().Converting(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!form.TrackBar1->Speech().empty(), 5000);
        QVERIFY(form.TrackBar1->Speech().back().second <= 8901);
        QCOMPARE(boxes.messages, QStringList());
    }

    void pressingDraggingAndReleasingTheBarSeeks() {
        recplay::testing::ErrorBoxes boxes;
        SampleFolder samples;
        TestWindow window(samples.Bytes());
        TForm1& form = window.form();
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        DoubleClick(form, QStringLiteral("0001.DAT"));
        QVERIFY(window.Playing());
        QVERIFY(HearAndTick(window, 1000));
        recplay::TAvoTrackBar* bar = form.TrackBar1;

        QTest::mousePress(bar, Qt::LeftButton, {}, ThumbCentre(bar));
        QVERIFY(!form.Timer1->Enabled());
        QCOMPARE(form.MediaPlayer1->Mode(), TMPModes::mpPaused);

        // Each movement of the thumb seeks the player to it.
        const QPoint middle(bar->width() / 2, ThumbCentre(bar).y());
        QTest::mouseMove(bar, middle);
        const int sought = bar->Position();
        QVERIFY2(sought > 4000 && sought < 8000, qPrintable(QString::number(sought)));
        QCOMPARE(form.Session().Position(), sought);
        QCOMPARE(form.MediaPlayer1->Mode(), TMPModes::mpPaused);

        QTest::mouseRelease(bar, Qt::LeftButton, {}, middle);
        QCOMPARE(form.MediaPlayer1->Mode(), TMPModes::mpPlaying);
        QVERIFY(form.Timer1->Enabled());
        QCOMPARE(form.Session().Position(), sought);
        QVERIFY(HearAndTick(window, 500));  // the ticks follow again
        QCOMPARE(form.Session().Position(), sought + 500);

        // The right button pauses and plays on from the same place; the bar shows what was heard.
        const int before = bar->Position();
        QTest::mousePress(bar, Qt::RightButton, {}, QPoint(bar->width() - 5, middle.y()));
        QCOMPARE(form.MediaPlayer1->Mode(), TMPModes::mpPaused);
        QVERIFY(!form.Timer1->Enabled());
        const qint64 pausedAt = form.Session().Position();
        QVERIFY2(bar->Position() >= before && bar->Position() <= pausedAt,
                 qPrintable(QStringLiteral("%1 %2 %3").arg(before).arg(bar->Position()).arg(pausedAt)));
        QTest::mouseRelease(bar, Qt::RightButton, {}, QPoint(bar->width() - 5, middle.y()));
        QCOMPARE(form.MediaPlayer1->Mode(), TMPModes::mpPlaying);
        QVERIFY(form.Timer1->Enabled());
        QVERIFY(form.Session().Position() >= pausedAt);

        // A click on the channel plays on from the place clicked.
        const QPoint quarter(bar->width() / 4, middle.y());
        QTest::mouseClick(bar, Qt::LeftButton, {}, quarter);
        QCOMPARE(form.MediaPlayer1->Mode(), TMPModes::mpPlaying);
        const qint64 clicked = form.Session().Position();
        QVERIFY2(clicked > 12060 / 4 - 1000 && clicked < 12060 / 4 + 1000, qPrintable(QString::number(clicked)));

        // Dragged to the end and released, the recording stands stopped at its end.
        QTest::mousePress(bar, Qt::LeftButton, {}, ThumbCentre(bar));
        QTest::mouseMove(bar, QPoint(bar->width() + 50, middle.y()));
        QCOMPARE(bar->Position(), bar->Max());
        QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(bar->width() + 50, middle.y()));
        QCOMPARE(form.MediaPlayer1->Mode(), TMPModes::mpStopped);
        QCOMPARE(form.Session().Position(), form.Session().Length());
        QVERIFY(form.Timer1->Enabled());
        form.Timer1Timer(form.Timer1);  // a tick later: still at the end
        QCOMPARE(form.MediaPlayer1->Mode(), TMPModes::mpStopped);
        QCOMPARE(bar->Position(), bar->Max());
        // So does a click on the thumb that stands there.
        QTest::mouseClick(bar, Qt::LeftButton, {}, ThumbCentre(bar));
        QCOMPARE(form.MediaPlayer1->Mode(), TMPModes::mpStopped);
        QCOMPARE(form.Session().Position(), form.Session().Length());
        QCOMPARE(boxes.messages, QStringList());
    }

    // On a long call a pixel of the bar is seconds; dragged with Shift held, it is a tenth of a
    // second from wherever Shift took it, and the time shows the place to the second.
    void aDragWithShiftHeldPlacesThePositionFinely() {
        recplay::testing::ErrorBoxes boxes;
        SampleFolder samples;
        QFile sample(samples.Path(QStringLiteral("0001.DAT")));
        QVERIFY(sample.open(QIODevice::ReadOnly));
        QFile out(samples.Path(QStringLiteral("long.DAT")));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(sample.readAll().repeated(300));  // an hour
        out.close();
        TestWindow window(samples.Bytes());
        TForm1& form = window.form();
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        DoubleClick(form, QStringLiteral("long.DAT"));
        QVERIFY(window.Playing());
        recplay::TAvoTrackBar* bar = form.TrackBar1;
        const QPoint thumb = ThumbCentre(bar);
        QTest::mousePress(bar, Qt::LeftButton, {}, thumb);
        const auto move = [&](QPoint to, Qt::KeyboardModifiers modifiers) {
            QMouseEvent moved(QEvent::MouseMove, to, bar->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, modifiers);
            QApplication::sendEvent(bar, &moved);
        };
        move(thumb + QPoint(100, 0), Qt::NoModifier);
        const int coarse = bar->Position();
        QVERIFY2(coarse > 300'000, qPrintable(QString::number(coarse)));  // minutes at a stroke
        move(thumb + QPoint(101, 0), Qt::ShiftModifier);
        QCOMPARE(bar->Position(), coarse);
        move(thumb + QPoint(111, 0), Qt::ShiftModifier);
        QCOMPARE(bar->Position(), coarse + 1000);
        QCOMPARE(form.Session().Position(), coarse + 1000);
        move(thumb + QPoint(106, 0), Qt::ShiftModifier);
        QCOMPARE(bar->Position(), coarse + 500);
        QTest::mouseRelease(bar, Qt::LeftButton, Qt::ShiftModifier, thumb + QPoint(106, 0));
        QCOMPARE(form.Session().Position(), coarse + 500);
        QCOMPARE(form.MediaPlayer1->Mode(), TMPModes::mpPlaying);
        QCOMPARE(boxes.messages, QStringList());
    }

    // Up to a second after the last tick, the thumb stands behind what is heard: a click on it
    // plays on from what was heard, never from the tick's older place.
    void aClickOnTheThumbPlaysOnFromWhatWasHeard() {
        recplay::testing::ErrorBoxes boxes;
        SampleFolder samples;
        TestWindow window(samples.Bytes());
        TForm1& form = window.form();
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        DoubleClick(form, QStringLiteral("0001.DAT"));
        recplay::TAvoTrackBar* bar = form.TrackBar1;
        QVERIFY(window.Playing());
        QVERIFY(HearAndTick(window, 1000));
        // Heard well past the tick's place, and no tick in between.
        window.Advance(600);
        const int tick = bar->Position();
        QTest::mousePress(bar, Qt::LeftButton, {}, ThumbCentre(bar));
        const qint64 heard = form.Session().Position();
        QVERIFY2(heard > tick + 400, qPrintable(QStringLiteral("%1 %2").arg(tick).arg(heard)));
        QTest::mouseRelease(bar, Qt::LeftButton, {}, ThumbCentre(bar));
        QCOMPARE(form.MediaPlayer1->Mode(), TMPModes::mpPlaying);
        QVERIFY2(
            form.Session().Position() == heard,
            qPrintable(QStringLiteral("tick %1 heard %2 now %3").arg(tick).arg(heard).arg(form.Session().Position())));
        QCOMPARE(boxes.messages, QStringList());
    }

    // Paused, a press takes the thumb and keeps the recording paused while the button is held; the
    // release plays on from where the thumb was let go.
    void aPressWhilePausedStaysPausedUntilTheRelease() {
        recplay::testing::ErrorBoxes boxes;
        SampleFolder samples;
        TestWindow window(samples.Bytes());
        TForm1& form = window.form();
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        DoubleClick(form, QStringLiteral("0001.DAT"));
        recplay::TAvoTrackBar* bar = form.TrackBar1;
        form.Session().PlayOrPause();
        QCOMPARE(form.MediaPlayer1->Mode(), TMPModes::mpPaused);
        const QPoint quarter(bar->width() / 4, ThumbCentre(bar).y());
        QTest::mousePress(bar, Qt::LeftButton, {}, quarter);
        QCOMPARE(form.MediaPlayer1->Mode(), TMPModes::mpPaused);
        const QPoint half(bar->width() / 2, quarter.y());
        QTest::mouseMove(bar, half);
        QCOMPARE(form.MediaPlayer1->Mode(), TMPModes::mpPaused);
        const int sought = bar->Position();
        QCOMPARE(form.Session().Position(), sought);
        QTest::mouseRelease(bar, Qt::LeftButton, {}, half);
        QCOMPARE(form.MediaPlayer1->Mode(), TMPModes::mpPlaying);
        QVERIFY(form.Session().Position() >= sought && form.Session().Position() < sought + 2000);
        QCOMPARE(boxes.messages, QStringList());
    }

    void aPressOnTheBarEndsTheSameWayWhicheverButtonAndWherever() {
        recplay::testing::ErrorBoxes boxes;
        SampleFolder samples;
        TestWindow window(samples.Bytes());
        TForm1& form = window.form();
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        DoubleClick(form, QStringLiteral("0001.DAT"));
        recplay::TAvoTrackBar* bar = form.TrackBar1;
        const QPoint inTheList = bar->mapFrom(&form, form.ShellListView1->geometry().center());
        for (const Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
            for (const QPoint releasedAt : {ThumbCentre(bar), inTheList, QPoint(-5000, -5000)}) {
                const QString where = QStringLiteral("button %1 released at %2,%3")
                                          .arg(int(button))
                                          .arg(releasedAt.x())
                                          .arg(releasedAt.y());
                QTest::mousePress(bar, button, {}, ThumbCentre(bar));
                QVERIFY2(form.MediaPlayer1->Mode() == TMPModes::mpPaused, qPrintable(where));
                QVERIFY(!form.Timer1->Enabled());
                QTest::mouseRelease(bar, button, {}, releasedAt);
                QVERIFY2(form.MediaPlayer1->Mode() == TMPModes::mpPlaying, qPrintable(where));
                QVERIFY2(form.Timer1->Enabled(), qPrintable(where));
            }
        }
        // The bar follows the player again.
        QVERIFY(HearAndTick(window, 1000));
        QCOMPARE(boxes.messages, QStringList());
    }

    void theBarDoesNothingWithNoRecordingOpen() {
        recplay::testing::ErrorBoxes boxes;
        SampleFolder samples;
        TestWindow window(samples.Bytes());
        TForm1& form = window.form();
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        recplay::TAvoTrackBar* bar = form.TrackBar1;
        const auto tryTheBar = [&] {
            const QPoint onTheChannel(bar->width() * 3 / 4, ThumbCentre(bar).y());
            for (const Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton})
                QTest::mouseClick(bar, button, {}, onTheChannel);
            QTest::mousePress(bar, Qt::LeftButton, {}, ThumbCentre(bar));
            QTest::mouseMove(bar, onTheChannel);
            QTest::mouseRelease(bar, Qt::LeftButton, {}, onTheChannel);
            bar->setFocus();
            for (const Qt::Key key : {Qt::Key_End, Qt::Key_PageUp, Qt::Key_Right})
                QTest::keyClick(bar, key);
        };

        // Before any recording.
        tryTheBar();
        QCOMPARE(boxes.messages, QStringList());
        QCOMPARE(bar->Position(), 0);
        QVERIFY(!form.Timer1->Enabled());
        QVERIFY(!form.Session().IsOpen());
        QCOMPARE(form.lbFile->text(), QStringLiteral("[无]"));

        // After a recording that could not be opened: its one box, and nothing from the bar.
        DoubleClick(form, QStringLiteral("P-0003.DAT"));
        QVERIFY(QFile::remove(samples.Path(QStringLiteral("V-0002.DAT"))));
        DoubleClick(form, QStringLiteral("V-0002.DAT"));
        QTRY_COMPARE(boxes.messages.size(), 1);
        QVERIFY(!form.Session().IsOpen());
        const int shown = bar->Position();
        tryTheBar();
        QCOMPARE(boxes.messages.size(), 1);
        QCOMPARE(bar->Position(), shown);
    }

    // What a file holds is told before anything is played: nothing in it, or bytes that do not look
    // like the encoding its name chooses (asked about: loud noise must not reach a headset unasked).
    void aRecordingWithNoAudioOrWithBytesUnlikeItsNameIsToldBeforeItPlays() {
        recplay::testing::ErrorBoxes boxes;
        QStringList questions;
        bool answer = false;
        const auto previous = recplay::TApplication::SetQuestionHook([&](const QString& question) {
            questions.push_back(question);
            return answer;
        });
        QTemporaryDir dir;
        QByteArray noise(50 * 1024, '\0');
        std::uint32_t state = 12345;
        for (char& byte : noise) {
            state = state * 1664525u + 1013904223u;
            byte = static_cast<char>(state >> 24);
        }
        QFile gsm(QStringLiteral(RECPLAY_SAMPLES_DIR "/0001.DAT"));
        QVERIFY(gsm.open(QIODevice::ReadOnly));
        const struct {
            const char* name;
            QByteArray bytes;
            bool answer;
            const char* box;  // a word of the box; null: none
            bool asked;
            bool plays;
        } cases[] = {
            {"empty.DAT", QByteArray(), false, "没有声音", false, false},
            {"short.DAT", QByteArray(30, '\xD5'), false, "没有声音", false, false},
            {"P-noise.DAT", noise, false, nullptr, true, false},
            {"P-noise.DAT", noise, true, nullptr, true, true},
            {"P-gsm.DAT", gsm.readAll(), false, nullptr, true, false},
            {"0001.DAT", QByteArray(), false, nullptr, false, true},  // the real call, copied below
        };
        QVERIFY(QFile::copy(QStringLiteral(RECPLAY_SAMPLES_DIR "/0001.DAT"), dir.path() + QStringLiteral("/0001.DAT")));
        for (const auto& c : cases) {
            const QString path = dir.path() + u'/' + QLatin1String(c.name);
            if (!QFile::exists(path)) {
                QFile file(path);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write(c.bytes);
            }
        }
        TestWindow window(QFile::encodeName(dir.path()).toStdString());
        TForm1& form = window.form();
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        for (const auto& c : cases) {
            form.Session().Close();
            boxes.messages.clear();
            questions.clear();
            answer = c.answer;
            QVERIFY(form.ShellListView1->SelectByName(QLatin1String(c.name)));
            // As Enter does it, a failure going to the application's box.
            recplay::RunGuarded([&] { form.OpenSelected(); });
            QVERIFY(Started(form));
            QVERIFY2(form.Session().IsOpen() == c.plays, c.name);
            // A box is shown once the handler is over.
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            QCOMPARE(boxes.messages.size(), c.box != nullptr ? 1 : 0);
            if (c.box != nullptr)
                QVERIFY2(boxes.messages[0].contains(QString::fromUtf8(c.box)), qPrintable(boxes.messages[0]));
            QCOMPARE(questions.size(), c.asked ? 1 : 0);
            if (c.asked)
                QVERIFY2(questions[0].contains(QLatin1String(c.name)), qPrintable(questions[0]));
        }
        recplay::TApplication::SetQuestionHook(previous);
    }

    // With "play the next" on, a recording that plays to its end is followed by the next in the
    // list, marked as the one playing; Stop is not an end. The choice is remembered.
    void theNextRecordingFollowsWhenChosenAndTheMarkerFollowsThePlay() {
        recplay::testing::ErrorBoxes boxes;
        SampleFolder samples;
        QTemporaryDir data;
        {
            TestWindow window(samples.Bytes(), data.path());
            TForm1& form = window.form();
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            form.cbNext->setChecked(true);
            DoubleClick(form, QStringLiteral("0001.DAT"));
            const auto marked = [&](const QString& name) {
                const int row = static_cast<int>(form.ShellListView1->DisplayNames().indexOf(name));
                return form.ShellListView1->model()
                    ->index(row, 0)
                    .data(recplay::RecordingListModel::kPlayingRole)
                    .toBool();
            };
            QVERIFY(marked(QStringLiteral("0001.DAT")));
            // Stopped by the user: nothing follows.
            QVERIFY(window.Playing());
            form.Session().Stop();
            window.Advance(300);
            QCOMPARE(form.FilePath(), samples.Path(QStringLiteral("0001.DAT")));
            // Played to its end: the next one.
            form.Session().Play();
            form.Session().Seek(form.Session().Length() - 300);
            window.Advance(500);
            QTRY_COMPARE_WITH_TIMEOUT(form.FilePath(), samples.Path(QStringLiteral("P-0003.DAT")), 10000);
            QTRY_VERIFY_WITH_TIMEOUT(form.MediaPlayer1->Mode() == TMPModes::mpPlaying, 10000);
            QVERIFY(marked(QStringLiteral("P-0003.DAT")));
            QVERIFY(!marked(QStringLiteral("0001.DAT")));
        }
        TestWindow again(samples.Bytes(), data.path());
        QVERIFY(again.form().cbNext->isChecked());
        QCOMPARE(boxes.messages, QStringList());
    }

    void aRecordingThatCannotBeConvertedIsReportedAndNotOpened() {
        recplay::testing::ErrorBoxes boxes;
        SampleFolder samples;
        TestWindow window(samples.Bytes());
        TForm1& form = window.form();
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QString gone = samples.Path(QStringLiteral("V-0002.DAT"));
        QVERIFY(QFile::remove(gone));  // vanished after the folder was listed

        DoubleClick(form, QStringLiteral("V-0002.DAT"));
        QTRY_COMPARE(boxes.messages.size(), 1);
        qInfo().noquote() << "error box:" << boxes.messages[0];
        QVERIFY2(boxes.messages[0].contains(gone), qPrintable(boxes.messages[0]));
        QVERIFY2(boxes.messages[0].contains(QStringLiteral("文件或文件夹不存在")), qPrintable(boxes.messages[0]));
        QVERIFY(!form.Session().IsOpen());
        QCOMPARE(form.lbFile->text(), gone);
        QVERIFY(!form.Timer1->Enabled());
        QCOMPARE(form.TrackBar1->Max(), 10);
        QVERIFY(!QFile::exists(gone));  // not re-created empty
    }

    void startingWithAFileOpensItsFolderAndPlaysIt() {
        recplay::testing::ErrorBoxes boxes;
        SampleFolder samples;
        const std::string file = QFile::encodeName(samples.Path(QStringLiteral("V-0002.DAT"))).toStdString();
        const recplay::StartPlace start = recplay::StartPlaceFor(file);
        QCOMPARE(start.folder, samples.Bytes());
        QCOMPARE(start.recording, file);
        TestWindow window(start.folder);
        TForm1& form = window.form();
        form.PlayOnStart(start.recording);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTRY_COMPARE(form.MediaPlayer1->Mode(), TMPModes::mpPlaying);
        QCOMPARE(form.ShellListView1->Selected()->PathName(), file);
        QCOMPARE(form.lbFile->text(), samples.Path(QStringLiteral("V-0002.DAT")));
        QVERIFY(form.Timer1->Enabled());
        QCOMPARE(boxes.messages, QStringList());

        // A folder is only shown.
        QCOMPARE(recplay::StartPlaceFor(samples.Bytes()).recording, std::string());
    }

    void startingWithAMissingFileShowsTheBoxOfAFailedDoubleClick() {
        recplay::testing::ErrorBoxes boxes;
        SampleFolder samples;
        const QString gone = samples.Path(QStringLiteral("0001.DAT"));
        const recplay::StartPlace start = recplay::StartPlaceFor(QFile::encodeName(gone).toStdString());
        TestWindow window(start.folder);
        TForm1& form = window.form();
        QVERIFY(QFile::remove(gone));
        form.PlayOnStart(start.recording);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTRY_COMPARE(boxes.messages.size(), 1);
        QVERIFY(!form.Session().IsOpen());
        QCOMPARE(form.lbFile->text(), gone);

        // The same file double-clicked in the list (still listed from before it went).
        DoubleClick(form, QStringLiteral("0001.DAT"));
        QTRY_COMPARE(boxes.messages.size(), 2);
        QCOMPARE(boxes.messages[0], boxes.messages[1]);

        // A missing folder too: the window starts at the desktop folder and says what is missing.
        const std::string nowhere = samples.Bytes() + "/no such folder/0001.DAT";
        const recplay::StartPlace lost = recplay::StartPlaceFor(nowhere);
        QCOMPARE(lost.folder, std::string());
        QCOMPARE(lost.recording, nowhere);
    }

    void aSoundProblemIsToldOnceNotInTheMiddleOfAHandler() {
        recplay::testing::ErrorBoxes boxes;
        SampleFolder samples;
        TestWindow window(samples.Bytes());
        TForm1& form = window.form();
        // What the player says when the sound server goes away, twice in a row (a play and a retry).
        emit form.Session().Problem(SoundProblem(QStringLiteral("The sound server went away.")));
        emit form.Session().Problem(SoundProblem(QStringLiteral("The sound server went away.")));
        QVERIFY(boxes.messages.isEmpty());  // not inside whatever handler made the player speak
        QTRY_COMPARE(boxes.messages, QStringList{QStringLiteral("The sound server went away.")});
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(boxes.messages.size(), 1);
        // A later problem is told again.
        emit form.Session().Problem(SoundProblem(QStringLiteral("No sound output is available.")));
        QTRY_COMPARE(boxes.messages.size(), 2);
    }

    void theSoundsReturnClosesTheBoxAboutItsLossAndSaysPlayWentOn() {
        SampleFolder samples;
        TestWindow window(samples.Bytes());
        TForm1& form = window.form();
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QString lost = QStringLiteral("The sound output stopped: the sound server went away.");
        // The real box, modal: the sound comes back while it is up.
        bool boxWasUp = false;
        QTimer::singleShot(200, &form, [&] {
            for (QWidget* shown : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(shown);
                boxWasUp = boxWasUp || (box && box->isVisible() && box->text() == lost);
            }
            emit form.Session().SoundRestored();
        });
        emit form.Session().Problem(SoundProblem(lost));
        QTRY_VERIFY(boxWasUp);
        QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
        QCOMPARE(QToolTip::text(), QStringLiteral("声音已恢复，继续播放"));

        // Back before the box came up: no box at all.
        recplay::testing::ErrorBoxes boxes;
        emit form.Session().Problem(SoundProblem(lost));
        emit form.Session().SoundRestored();
        // The box would be queued: once the queue is empty, none came.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(boxes.messages, QStringList());
    }
};

RECPLAY_UI_TEST_MAIN(PlaybackTest)
#include "playback_test.moc"
