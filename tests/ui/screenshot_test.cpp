// The window on a real X display, showing the sample recordings; its picture is saved into the
// build tree so that a reader of the test log can look at it.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <cstdio>

#include "tests/ui/ui_test_support.h"
#include "ui/av_main.h"

class ScreenshotTest : public QObject {
    Q_OBJECT
private slots:
    void theWindowShowsTheSamples() {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            QSKIP("needs a real X display (run under scripts/with-desktop.sh)");
        recplay::TForm1 form(QFile::encodeName(QStringLiteral(RECPLAY_SAMPLES_DIR)).toStdString());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTRY_COMPARE(form.ShellListView1->Count(), 3);
        QTRY_VERIFY(form.ShellListView1->SelectByName(QStringLiteral("0001.DAT")));
        form.lbFile->SetCaption(QStringLiteral(RECPLAY_SAMPLES_DIR "/0001.DAT"));
        form.activateWindow();
        QTest::qWait(500);  // let the window paint

        const QPixmap picture = form.screen()->grabWindow(form.winId());
        QCOMPARE(picture.size(), form.size() * form.devicePixelRatio());
        QVERIFY(QDir().mkpath(QStringLiteral(RECPLAY_TEST_OUTPUT_DIR)));
        const QString path = QStringLiteral(RECPLAY_TEST_OUTPUT_DIR "/recplay-window.png");
        QVERIFY(picture.save(path, "PNG"));
        qInfo().noquote() << "screenshot of the window:" << path;
    }
};

int main(int argc, char** argv) {
    // Without an X display the platform cannot even start: report the test as skipped.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::puts("screenshot_test: no DISPLAY (run under scripts/with-desktop.sh); skipped");
        return 77;
    }
    recplay::TApplication application(argc, argv);
    ScreenshotTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "screenshot_test.moc"
