// Skip silence and the automatic volume in the window: their key and boxes, remembered between
// runs, and skip silence heard through a sound server of the test's own on a call with a long
// silence in the middle.
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstring>
#include <vector>

#include "decode/ima_adpcm.h"
#include "analysis/recording_analysis.h"
#include "tests/player/player_test_support.h"
#include "tests/ui/ui_test_support.h"
#include "ui/av_main.h"

using recplay::TForm1;
using recplay::TMPModes;

namespace {

constexpr int kSilentBlocks = 127;  // 127 × 505 samples: just over 8 s

// "V-" speech, 8 s of silence (all-zero blocks decode to zero samples), the same speech again, and
// the samples it decodes to.
struct SpeechSilenceSpeech {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("V-call.DAT"));
    std::vector<std::int16_t> samples;

    SpeechSilenceSpeech() {
        QFile speech(QStringLiteral(RECPLAY_SAMPLES_DIR "/V-0002.DAT"));
        QFile decoded(QStringLiteral(RECPLAY_SAMPLES_DIR "/V-0002.DAT.pcm"));
        if (!speech.open(QIODevice::ReadOnly) || !decoded.open(QIODevice::ReadOnly))
            return;
        const QByteArray blocks = speech.readAll();
        const QByteArray pcm = decoded.readAll();
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly))
            return;
        out.write(blocks);
        out.write(QByteArray(kSilentBlocks * static_cast<int>(recplay::kImaBlockBytes), '\0'));
        out.write(blocks);
        std::vector<std::int16_t> once(static_cast<std::size_t>(pcm.size() / 2));
        std::memcpy(once.data(), pcm.constData(), once.size() * 2);
        samples = once;
        samples.insert(samples.end(), kSilentBlocks * recplay::kImaSamplesPerBlock, 0);
        samples.insert(samples.end(), once.begin(), once.end());
    }
};

}  // namespace

class SkipSilenceTest : public QObject {
    Q_OBJECT
private slots:
    void theKeyAndTheBoxesTurnThemAndTheyAreRemembered() {
        QTemporaryDir folder;
        {
            TForm1 form(QFile::encodeName(folder.path()).toStdString());
            recplay::PlaybackEngine& engine = form.MediaPlayer1->Engine();
            // A first start: the automatic volume is on, skip silence is off.
            QVERIFY(form.cbAutoVolume->isChecked() && engine.AutoVolume());
            QVERIFY(!form.cbSkipSilence->isChecked() && !engine.SkipSilence());
            form.show();
            QApplication::setActiveWindow(&form);
            QVERIFY(QTest::qWaitForWindowActive(&form));
            for (const bool on : {true, false, true}) {
                QTest::keyClick(form.ShellListView1, Qt::Key_S);
                QCOMPARE(form.cbSkipSilence->isChecked(), on);
                QCOMPARE(engine.SkipSilence(), on);
            }
            QTest::mouseClick(form.cbAutoVolume, Qt::LeftButton);
            QVERIFY(!form.cbAutoVolume->isChecked() && !engine.AutoVolume());
        }
        TForm1 again(QFile::encodeName(folder.path()).toStdString());
        QVERIFY(again.cbSkipSilence->isChecked() && again.MediaPlayer1->Engine().SkipSilence());
        QVERIFY(!again.cbAutoVolume->isChecked() && !again.MediaPlayer1->Engine().AutoVolume());
        again.SetAutoVolume(true);
        again.SetSkipSilence(false);
    }

    // The 8 s silence goes by in a fraction of a second, and every sample of speech is heard.
    void aLongSilenceIsSkippedAndAllSpeechHeard() {
        recplay::testing::ErrorBoxes boxes;
        recplay::test::PrivateSoundServer server;
        QVERIFY(server.Start());
        const QByteArray savedServer = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", server.Address().toUtf8());
        SpeechSilenceSpeech call;
        QVERIFY(!call.samples.empty());
        {
            TForm1 form(QFile::encodeName(call.dir.path()).toStdString());
            // Exact samples to compare: no gain.
            form.SetAutoVolume(false);
            form.SetSkipSilence(true);
            recplay::test::SinkRecorder recorder(server);
            const std::size_t before = recorder.Samples().size();
            form.OpenRecording(QFile::encodeName(call.path).toStdString());
            QVERIFY(QTest::qWaitFor([&] { return form.MediaPlayer1->Mode() == TMPModes::mpPlaying; }, 10000));
            QVERIFY(QTest::qWaitFor([&] { return form.MediaPlayer1->Mode() == TMPModes::mpStopped; }, 60000));
            // The sink's own clock: what it rendered from the start to the end of the play.
            const std::vector<std::int16_t> all = recorder.Samples();
            const std::vector<std::int16_t> heard(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
            const auto length = static_cast<std::ptrdiff_t>(call.samples.size());
            QVERIFY2(std::ssize(heard) < length - 6 * 8000,
                     qPrintable(QStringLiteral("%1 samples played of %2").arg(heard.size()).arg(length)));
            // Only silence was left out: every stretch of speech is heard, in order. Looked for by
            // short runs of its samples: a stream's first few milliseconds may be missing from the
            // sink's monitor, and on a loaded machine the monitor drops a few now and then.
            recplay::RecordingAnalysis analysis;
            analysis.Feed(call.samples);
            analysis.Finish();
            const std::vector<recplay::SpeechSegment> segments = analysis.Segments();
            QVERIFY(segments.size() >= 2);
            constexpr std::ptrdiff_t kRun = 40;
            auto from = heard.begin();
            for (const recplay::SpeechSegment& segment : segments) {
                for (const std::int64_t at : {segment.beginSample + 400, (segment.beginSample + segment.endSample) / 2,
                                              segment.endSample - 400 - kRun}) {
                    const auto run = call.samples.begin() + static_cast<std::ptrdiff_t>(at);
                    const auto found = std::search(from, heard.end(), run, run + kRun);
                    QVERIFY2(found != heard.end(), qPrintable(QStringLiteral("speech at sample %1 not heard").arg(at)));
                    from = found;
                }
            }
            QCOMPARE(form.MediaPlayer1->Position(), form.MediaPlayer1->Length());
        }
        if (savedServer.isNull())
            qunsetenv("PULSE_SERVER");
        else
            qputenv("PULSE_SERVER", savedServer);
        QCOMPARE(boxes.messages, QStringList());
    }
};

RECPLAY_UI_TEST_MAIN(SkipSilenceTest)
#include "skip_silence_test.moc"
