// Spans and exports as the window makes them: Shift+M at a span's start and end or over the A-B
// loop, a span's kind from its menu, the export (recconv's, in a process of its own) with its
// manifest beside it and the redact spans applied, and the protect switch in the settings menu.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

#include "tests/ui/ui_test_support.h"
#include "tests/ui/window_test_support.h"
#include "ui/av_main.h"

using recplay::Mark;
using recplay::MarkKind;
using recplay::TForm1;
using recplay::testing::TestWindow;

namespace {

std::string Bytes(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class EvidenceTest : public QObject {
    Q_OBJECT
private slots:
    void spansAreMarkedTheirKindSetAndAPassageExportedRedactedWithItsManifest() {
        recplay::testing::ErrorBoxes boxes;
        const QString recording = folder_.path() + QStringLiteral("/P-0003.DAT");
        QVERIFY(QFile::exists(recording) || QFile::copy(QStringLiteral(RECPLAY_SAMPLES_DIR "/P-0003.DAT"), recording));
        TestWindow window(Bytes(folder_.path()));
        TForm1& form = window.form();
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QVERIFY(QTest::qWaitFor([&] { return form.ShellListView1->SelectByPath(Bytes(recording)); }, 10000));
        form.ShellListView1->setFocus();
        QTest::keyClick(form.ShellListView1, Qt::Key_Return);
        QVERIFY(window.Playing());

        // Shift+M at the start and again at the end.
        QVERIFY(window.HearUpTo(1000));
        QTest::keyClick(form.ShellListView1, Qt::Key_M, Qt::ShiftModifier);
        QCOMPARE(form.lvMarks->Count(), 0);
        QVERIFY(window.HearUpTo(1500));
        QTest::keyClick(form.ShellListView1, Qt::Key_M, Qt::ShiftModifier);
        QCOMPARE(form.lvMarks->Count(), 1);
        const Mark span = form.lvMarks->Shown().at(0);
        QCOMPARE(span.endMs.value_or(0) - span.positionMs, 500);
        // Its menu makes it a redact span.
        emit form.lvMarks->KindRequested(span.id, MarkKind::Redact);
        QCOMPARE(form.lvMarks->Shown().at(0).kind, MarkKind::Redact);
        QVERIFY(form.lvMarks->Text(0, 0).contains(QStringLiteral("消音")));

        // Shift+M over the A-B loop marks the loop, which Ctrl+E would export.
        QTest::keyClick(form.ShellListView1, Qt::Key_A);
        QVERIFY(window.HearUpTo(2500));
        QTest::keyClick(form.ShellListView1, Qt::Key_B);
        QTest::keyClick(form.ShellListView1, Qt::Key_M, Qt::ShiftModifier);
        QCOMPARE(form.lvMarks->Count(), 2);
        const auto loop = form.Session().Loop();
        QVERIFY(loop);
        QCOMPARE(form.Evidence().PassageToExport(), (std::optional(std::pair{loop->aMs, loop->bMs})));

        // The export: [0.5 s, 2 s) with the redact span inside, and its manifest.
        const QString output = folder_.path() + QStringLiteral("/clip.wav");
        QSignalSpy finished(&form.Evidence(), &recplay::TEvidenceActions::Finished);
        const qint64 a = span.positionMs;
        QVERIFY(form.Evidence().Export(500, 2000, output));
        QVERIFY(finished.wait(30000));
        QVERIFY2(finished.at(0).at(0).toBool(), qPrintable(finished.at(0).at(2).toString()));
        const QJsonObject manifest =
            QJsonDocument::fromJson(ReadAll(output + QStringLiteral(".manifest.json"))).object();
        QCOMPARE(manifest[QLatin1String("start")].toObject()[QLatin1String("sample")].toInt(), 4000);
        QCOMPARE(manifest[QLatin1String("end")].toObject()[QLatin1String("sample")].toInt(), 16000);
        const QJsonArray redacted = manifest[QLatin1String("redacted")].toArray();
        QCOMPARE(redacted.size(), 1);
        QCOMPARE(redacted[0].toObject()[QLatin1String("start")].toObject()[QLatin1String("ms")].toInteger(), a);
        const QByteArray wav = ReadAll(output);
        QCOMPARE(wav.size(), 44 + 2 * 12000);
        const QByteArray plain = ReadAll(QStringLiteral(RECPLAY_SAMPLES_DIR "/P-0003.DAT.pcm"));
        QCOMPARE(wav.mid(44, 2 * (a * 8 - 4000)), plain.mid(2 * 4000, 2 * (a * 8 - 4000)));
        const auto* clip = reinterpret_cast<const qint16*>(wav.constData() + 44);
        // Well inside the span: the tone's peak every eighth sample, nothing of the call.
        const qint64 inside = a * 8 - 4000 + 42;
        QCOMPARE(std::abs(clip[inside]), 3277);
        QCOMPARE(clip[inside + 2], 0);

        // Silence instead of the tone, from the settings menu.
        form.Evidence().SilenceAction()->trigger();
        const QString silent = folder_.path() + QStringLiteral("/silent.flac");
        QVERIFY(form.Evidence().Export(500, 2000, silent));
        QVERIFY(finished.wait(30000));
        QVERIFY2(finished.at(1).at(0).toBool(), qPrintable(finished.at(1).at(2).toString()));
        const QJsonObject silentManifest =
            QJsonDocument::fromJson(ReadAll(silent + QStringLiteral(".manifest.json"))).object();
        QCOMPARE(silentManifest[QLatin1String("clip")].toObject()[QLatin1String("kind")].toString(),
                 QStringLiteral("flac"));
        QCOMPARE(silentManifest[QLatin1String("redacted")].toArray()[0].toObject()[QLatin1String("fill")].toString(),
                 QStringLiteral("silence"));

        // Protect, from the settings menu, is the session's and remembered.
        QVERIFY(!form.Session().Protect());
        form.Evidence().ProtectAction()->trigger();
        QVERIFY(form.Session().Protect());
        QCOMPARE(boxes.messages, QStringList());
    }

private:
    QTemporaryDir folder_;
};

RECPLAY_UI_TEST_MAIN(EvidenceTest)
#include "evidence_test.moc"
