// The window's playback handlers against the real media player, sound going to the sound server
// the tests run under: double-click to play, the bar following playback, pressing, dragging and
// releasing the bar, and the error boxes.
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTest>

#include "tests/ui/ui_test_support.h"
#include "ui/av_main.h"

using recplay::TForm1;
using recplay::TMPBtnType;
using recplay::TMPModes;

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

void DoubleClick(TForm1& form, const QString& name) {
    QTest::mouseDClick(form.ShellListView1->viewport(), Qt::LeftButton, {}, RowCentre(form, name));
}

QPoint ThumbCentre(recplay::TAvoTrackBar* bar) {
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.subControls = QStyle::SC_None;
    option.activeSubControls = QStyle::SC_None;
    option.orientation = bar->orientation();
    option.maximum = bar->maximum();
    option.minimum = bar->minimum();
    option.tickPosition = bar->tickPosition();
    option.tickInterval = bar->tickInterval();
    option.upsideDown = false;
    option.direction = bar->layoutDirection();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    option.rect = bar->rect();
    return bar->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, bar).center();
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
        QVERIFY(form.MediaPlayer1->IsOpen());
        QCOMPARE(form.MediaPlayer1->Mode(), TMPModes::mpPlaying);
        QCOMPARE(form.lbFile->text(), samples.Path(QStringLiteral("P-0003.DAT")));
        QCOMPARE(form.TrackBar1->Max(), 8960);  // 71,680 samples at 8 kHz, in milliseconds
        QCOMPARE(form.MediaPlayer1->Length(), 8960);
        QVERIFY(form.Timer1->Enabled());
        QCOMPARE(form.MediaPlayer1->EnabledButtons(), TMPBtnType::btPause | TMPBtnType::btStop);

        // The bar follows playback once a second.
        QTRY_VERIFY_WITH_TIMEOUT(form.TrackBar1->Position() > 0, 10000);
        QVERIFY(form.TrackBar1->Position() <= form.MediaPlayer1->Position());

        // Neither the double-click nor its clicks start renaming the entry.
        QTest::qWait(2 * QApplication::doubleClickInterval());
        for (const QLineEdit* editor : form.ShellListView1->findChildren<QLineEdit*>())
            QVERIFY(!editor->isVisible());

        // Another recording replaces the first, from its start.
        DoubleClick(form, QStringLiteral("0001.DAT"));
        QCOMPARE(boxes.messages, QStringList());
        QCOMPARE(form.TrackBar1->Max(), 12060);
        QCOMPARE(form.lbFile->text(), samples.Path(QStringLiteral("0001.DAT")));
        QVERIFY(form.MediaPlayer1->Position() < 3000);

        // A double-click that finds nothing selected closes the player and leaves the rest.
        form.ShellListView1->selectionModel()->clearSelection();
        form.ShellListView1DblClick(form.ShellListView1);
        QVERIFY(!form.MediaPlayer1->IsOpen());
        QCOMPARE(form.lbFile->text(), samples.Path(QStringLiteral("0001.DAT")));
        QVERIFY(form.Timer1->Enabled());
        QCOMPARE(form.TrackBar1->Max(), 12060);
    }

    void pressingDraggingAndReleasingTheBarSeeks() {
        recplay::testing::ErrorBoxes boxes;
        SampleFolder samples;
        TForm1 form(samples.Bytes());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        DoubleClick(form, QStringLiteral("0001.DAT"));
        QTRY_VERIFY_WITH_TIMEOUT(form.TrackBar1->Position() > 0, 10000);
        recplay::TAvoTrackBar* bar = form.TrackBar1;

        QTest::mousePress(bar, Qt::LeftButton, {}, ThumbCentre(bar));
        QVERIFY(!form.Timer1->Enabled());
        QCOMPARE(form.MediaPlayer1->Mode(), TMPModes::mpPaused);

        // Each movement of the thumb seeks the player to it.
        const QPoint middle(bar->width() / 2, ThumbCentre(bar).y());
        QTest::mouseMove(bar, middle);
        const int sought = bar->Position();
        QVERIFY2(sought > 4000 && sought < 8000, qPrintable(QString::number(sought)));
        QCOMPARE(form.MediaPlayer1->Position(), sought);
        QCOMPARE(form.MediaPlayer1->Mode(), TMPModes::mpPaused);

        QTest::mouseRelease(bar, Qt::LeftButton, {}, middle);
        QCOMPARE(form.MediaPlayer1->Mode(), TMPModes::mpPlaying);
        QVERIFY(form.Timer1->Enabled());
        QTRY_VERIFY_WITH_TIMEOUT(form.MediaPlayer1->Position() > sought, 10000);
        QVERIFY(form.MediaPlayer1->Position() < sought + 4000);
        QTRY_VERIFY_WITH_TIMEOUT(bar->Position() > sought, 10000);  // the ticks follow again

        // The right button pauses and plays on from the same place; the bar does not move.
        const int before = bar->Position();
        QTest::mousePress(bar, Qt::RightButton, {}, QPoint(bar->width() - 5, middle.y()));
        QCOMPARE(form.MediaPlayer1->Mode(), TMPModes::mpPaused);
        QVERIFY(!form.Timer1->Enabled());
        const qint64 pausedAt = form.MediaPlayer1->Position();
        QCOMPARE(bar->Position(), before);
        QTest::mouseRelease(bar, Qt::RightButton, {}, QPoint(bar->width() - 5, middle.y()));
        QCOMPARE(form.MediaPlayer1->Mode(), TMPModes::mpPlaying);
        QVERIFY(form.Timer1->Enabled());
        QVERIFY(form.MediaPlayer1->Position() >= pausedAt);

        // Dragged to the end and released, the recording plays again from the beginning.
        QTest::mousePress(bar, Qt::LeftButton, {}, ThumbCentre(bar));
        QTest::mouseMove(bar, QPoint(bar->width() + 50, middle.y()));
        QCOMPARE(bar->Position(), bar->Max());
        QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(bar->width() + 50, middle.y()));
        QCOMPARE(form.MediaPlayer1->Mode(), TMPModes::mpPlaying);
        QVERIFY2(form.MediaPlayer1->Position() < 3000, qPrintable(QString::number(form.MediaPlayer1->Position())));
        QCOMPARE(boxes.messages, QStringList());
    }

    void theBarBeforeAnyRecordingShowsNoDeviceOpen() {
        recplay::testing::ErrorBoxes boxes;
        SampleFolder samples;
        TForm1 form(samples.Bytes());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        recplay::TAvoTrackBar* bar = form.TrackBar1;

        QTest::mousePress(bar, Qt::LeftButton, {}, ThumbCentre(bar));
        QCOMPARE(boxes.messages, QStringList{kNotOpen});  // the pause
        QVERIFY(!form.Timer1->Enabled());
        QTest::mouseRelease(bar, Qt::LeftButton, {}, ThumbCentre(bar));
        // The release's change report seeks, then the release plays: each meets the closed player.
        QCOMPARE(boxes.messages, (QStringList{kNotOpen, kNotOpen, kNotOpen}));
        QVERIFY(!form.Timer1->Enabled());
        QVERIFY(!form.MediaPlayer1->IsOpen());
        QCOMPARE(form.lbFile->text(), QStringLiteral("[无]"));
    }

    void aRecordingThatCannotBeConvertedIsReportedAndNotOpened() {
        recplay::testing::ErrorBoxes boxes;
        SampleFolder samples;
        TForm1 form(samples.Bytes());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QString gone = samples.Path(QStringLiteral("V-0002.DAT"));
        QVERIFY(QFile::remove(gone));  // vanished after the folder was listed

        DoubleClick(form, QStringLiteral("V-0002.DAT"));
        QCOMPARE(boxes.messages.size(), 1);
        qInfo().noquote() << "error box:" << boxes.messages[0];
        QVERIFY2(boxes.messages[0].contains(gone), qPrintable(boxes.messages[0]));
        QVERIFY2(boxes.messages[0].contains(QStringLiteral("No such file or directory")),
                 qPrintable(boxes.messages[0]));
        QVERIFY(!form.MediaPlayer1->IsOpen());
        QCOMPARE(form.lbFile->text(), gone);
        QVERIFY(!form.Timer1->Enabled());
        QCOMPARE(form.TrackBar1->Max(), 10);
        QVERIFY(!QFile::exists(gone));  // not re-created empty
    }
};

RECPLAY_UI_TEST_MAIN(PlaybackTest)
#include "playback_test.moc"
