// The interface's language follows the locale: English where English comes first, Simplified Chinese
// (the texts the window was designed with) otherwise. ctest runs this program once per language;
// each run checks the window, a box's caption and a system reason in its own language.
#include <QTest>

#include "tests/ui/ui_test_support.h"
#include "ui/av_main.h"
#include "ui/messages.h"

class LanguageTest : public QObject {
    Q_OBJECT
private slots:
    void theLanguageComesFromTheFirstOfTheLocalesLanguages() {
        const struct {
            QStringList languages;
            const char* chosen;
        } cases[] = {
            {{QStringLiteral("en-US"), QStringLiteral("en")}, "en"},
            {{QStringLiteral("en")}, "en"},
            {{QStringLiteral("en-GB")}, "en"},
            {{QStringLiteral("zh-CN"), QStringLiteral("zh")}, "zh_CN"},
            {{QStringLiteral("de-DE"), QStringLiteral("en")}, "zh_CN"},
            {{QStringLiteral("C")}, "zh_CN"},
            {{}, "zh_CN"},
        };
        for (const auto& c : cases)
            QCOMPARE(recplay::TApplication::LanguageFor(c.languages), QLatin1String(c.chosen));
    }

    void theWindowAndItsBoxesSpeakTheChosenLanguage() {
        auto* application = qobject_cast<recplay::TApplication*>(QCoreApplication::instance());
        const bool english = qEnvironmentVariable("LANGUAGE").startsWith(QStringLiteral("en"));
        QCOMPARE(application->Language(), english ? QStringLiteral("en") : QStringLiteral("zh_CN"));
        QTemporaryDir folder;
        application->CreateForm(recplay::Form1, QFile::encodeName(folder.path()).toStdString());
        recplay::TForm1& form = *recplay::Form1;
        QCOMPARE(recplay::Form1->windowTitle(),
                 english ? QStringLiteral("Recording Player") : QStringLiteral("录音文件播放器"));
        QCOMPARE(recplay::TApplication::Caption(), recplay::Form1->windowTitle());
        QCOMPARE(form.Label1->text(), english ? QStringLiteral("Current file:") : QStringLiteral("当前文件："));
        QCOMPARE(form.lbFile->text(), english ? QStringLiteral("[none]") : QStringLiteral("[无]"));
        QCOMPARE(form.ShellListView1->model()->headerData(0, Qt::Horizontal).toString(),
                 english ? QStringLiteral("Name") : QStringLiteral("名称"));
        QCOMPARE(
            form.ShellListView1->model()->headerData(recplay::RecordingListModel::kReviewed, Qt::Horizontal).toString(),
            english ? QStringLiteral("Reviewed") : QStringLiteral("已审阅"));
        QVERIFY(form.edFilter->placeholderText().startsWith(english ? QStringLiteral("Filter:")
                                                                    : QStringLiteral("筛选：")));
        // The system's words and the player's own reasons, which the lower layers give in English.
        QCOMPARE(recplay::ReasonText(std::string("Permission denied")),
                 english ? QStringLiteral("Permission denied") : QStringLiteral("没有权限"));
        QCOMPARE(recplay::ReasonText(std::string("The sound server refused the sound output (error 7).")),
                 english ? QStringLiteral("The sound server refused the sound output (error 7).")
                         : QStringLiteral("声音服务器拒绝了声音输出（错误 7）。"));
        // Qt's own dialogs (the export's save dialog) too.
        QCOMPARE(QCoreApplication::translate("QFileDialog", "&Save"),
                 english ? QStringLiteral("&Save") : QStringLiteral("保存(&S)"));
        // An error escaping a handler: its box in the same language.
        recplay::testing::ErrorBoxes boxes;
        recplay::RunGuarded([] { throw recplay::EMCIDeviceError("No MCI device open"); });
        QCOMPARE(boxes.messages,
                 QStringList{english ? QStringLiteral("No MCI device open") : QStringLiteral("没有打开的录音")});
        delete recplay::Form1;
        QVERIFY(recplay::Form1 == nullptr);
    }
};

RECPLAY_UI_TEST_MAIN(LanguageTest)
#include "language_test.moc"
