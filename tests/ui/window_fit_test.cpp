// The window on screens of several sizes (the test runs once per size): it opens whole on the
// screen's available area, centred, at its designed size where that fits, with the strip along the
// bottom in reach.
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include "tests/ui/ui_test_support.h"
#include "ui/av_main.h"

class WindowFitTest : public QObject {
    Q_OBJECT
private slots:
    void theWindowFitsTheScreen() {
        QTemporaryDir folder;
        recplay::TForm1 form(QFile::encodeName(folder.path()).toStdString());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QRect area = form.screen()->availableGeometry();
        qInfo() << "screen" << area << "window" << form.frameGeometry() << "inside" << form.geometry();
        QTRY_VERIFY2(area.contains(form.frameGeometry()), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                         .arg(form.frameGeometry().x())
                                                                         .arg(form.frameGeometry().y())
                                                                         .arg(form.frameGeometry().width())
                                                                         .arg(form.frameGeometry().height())));
        const QSize designed(837, 618);
        // Once the window manager has told its frame, the window takes what the screen leaves.
        QTRY_COMPARE(form.size(), designed.boundedTo(area.size() - (form.frameGeometry().size() - form.size())));
        QTRY_VERIFY(area.contains(form.frameGeometry()));
        qInfo() << "fitted" << form.frameGeometry() << "inside" << form.geometry();
        // Centred, as far as the area allows.
        QTRY_VERIFY(qAbs(form.frameGeometry().center().x() - area.center().x()) <= 1);
        QVERIFY(qAbs(form.frameGeometry().center().y() - area.center().y()) <= 1);

        // The whole strip is inside the window and every control in reach: the player's buttons, the bar
        // to its right end, the labels, speed, the switches, volume, the settings and the time; the
        // reviewer's controls below the designed strip (in as many rows as the width needs) none over
        // another.
        const std::initializer_list<const QWidget*> strip{form.MediaPlayer1, form.TrackBar1, form.Label1, form.lbTime};
        const std::initializer_list<const QWidget*> reviewer{form.cbSpeed,  form.cbSkipSilence, form.cbDenoise,
                                                             form.tbVolume, form.lbVolume,      form.cbAutoVolume,
                                                             form.cbNext,   form.btSettings};
        for (const auto* controls : {&strip, &reviewer}) {
            for (const QWidget* control : *controls) {
                const QRect inWindow(control->mapTo(&form, QPoint(0, 0)), control->size());
                QVERIFY2(form.rect().contains(inWindow), qPrintable(control->objectName()));
            }
        }
        for (const QWidget* control : reviewer) {
            QVERIFY2(control->y() >= 46, qPrintable(control->objectName()));
            for (const QWidget* other : reviewer)
                QVERIFY2(other == control || !control->geometry().intersects(other->geometry()),
                         qPrintable(control->objectName() + u' ' + other->objectName()));
        }
        form.grab().save(
            QStringLiteral(RECPLAY_TEST_OUTPUT_DIR "/window-fit-%1x%2.png").arg(area.width()).arg(area.height()));
        // The bar takes the strip's width, less a margin.
        QCOMPARE(form.TrackBar1->geometry().right(), form.Panel2->width() - 8 - 1);
    }
};

RECPLAY_UI_TEST_MAIN(WindowFitTest)
#include "window_fit_test.moc"
