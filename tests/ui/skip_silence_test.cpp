// Skip silence, reduce hiss and the automatic volume in the window: their key and boxes reach the session and
// are remembered between runs. How they sound is tested on the session (tests/session/).
#include <QCheckBox>
#include <QTemporaryDir>
#include <QTest>

#include "tests/ui/ui_test_support.h"
#include "tests/ui/window_test_support.h"
#include "ui/av_main.h"

using recplay::TForm1;
using recplay::testing::TestWindow;

class SkipSilenceTest : public QObject {
    Q_OBJECT
private slots:
    void theKeyAndTheBoxesTurnThemAndTheyAreRemembered() {
        QTemporaryDir folder;
        QTemporaryDir data;
        {
            TestWindow window(QFile::encodeName(folder.path()).toStdString(), data.path());
            TForm1& form = window.form();
            recplay::ReviewSession& session = window.session();
            // A first start: the automatic volume is on, skip silence is off.
            QVERIFY(form.cbAutoVolume->isChecked() && session.AutoVolume());
            QVERIFY(!form.cbSkipSilence->isChecked() && !session.SkipSilence());
            form.show();
            QApplication::setActiveWindow(&form);
            QVERIFY(QTest::qWaitForWindowActive(&form));
            for (const bool on : {true, false, true}) {
                QTest::keyClick(form.ShellListView1, Qt::Key_S);
                QCOMPARE(form.cbSkipSilence->isChecked(), on);
                QCOMPARE(session.SkipSilence(), on);
            }
            QTest::mouseClick(form.cbAutoVolume, Qt::LeftButton);
            QVERIFY(!form.cbAutoVolume->isChecked() && !session.AutoVolume());
            // Reduce hiss: off at first, a box of its own.
            QVERIFY(!form.cbDenoise->isChecked() && !session.Denoise());
            QTest::mouseClick(form.cbDenoise, Qt::LeftButton);
            QVERIFY(session.Denoise());
            // Set elsewhere (the session bus, say), the boxes follow.
            session.SetAutoVolume(true);
            QVERIFY(form.cbAutoVolume->isChecked());
            session.SetAutoVolume(false);
        }
        TestWindow again(QFile::encodeName(folder.path()).toStdString(), data.path());
        QVERIFY(again.form().cbSkipSilence->isChecked() && again.session().SkipSilence());
        QVERIFY(!again.form().cbAutoVolume->isChecked() && !again.session().AutoVolume());
        QVERIFY(again.form().cbDenoise->isChecked() && again.session().Denoise());
    }
};

RECPLAY_UI_TEST_MAIN(SkipSilenceTest)
#include "skip_silence_test.moc"
