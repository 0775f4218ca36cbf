// The main window without sound: its make-up, the ".DAT" filter, and the folder tree and file list
// over real folders.
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QRawFont>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "tests/support/scoped_environment.h"
#include "tests/ui/ui_test_support.h"
#include "tests/ui/window_test_support.h"
#include "ui/av_main.h"
#include "ui/messages.h"

using recplay::TForm1;
using recplay::TShellFolder;

namespace {

std::string Bytes(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

void Touch(const std::string& path, const std::string& content = "x") {
    std::ofstream(path, std::ios::binary) << content;
}

}  // namespace

// An object whose events fail, as a handler of the window can.
class Failing : public QObject {
public:
    int handled = 0;
    bool event(QEvent* event) override {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        ++handled;
        throw recplay::EMCIDeviceError("the handler failed");
    }
};

class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    // The window opens as the user left it: the folder (given on the command line too), its size,
    // and maximised or not.
    void theFolderTheSizeAndTheMaximisedStateAreRemembered() {
        QTemporaryDir data;
        QTemporaryDir folder;
        const std::string shown = Bytes(folder.path());
        {
            recplay::testing::TestWindow window(shown, data.path());
            TForm1& form = window.form();
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            // The window fits itself to the screen once it is up: the user's resize comes after.
            QCoreApplication::processEvents();
            QTRY_COMPARE(form.size(), QSize(837, 618));
            form.resize(700, 500);
            form.close();
        }
        {
            recplay::testing::TestWindow window({}, data.path());
            TForm1& form = window.form();
            QCOMPARE(form.ShellListView1->Folder(), shown);
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            QCOMPARE(form.size(), QSize(700, 500));
            form.showMaximized();
            QTRY_VERIFY(form.isMaximized());
            form.close();
        }
        recplay::testing::TestWindow window({}, data.path());
        window.form().show();
        QVERIFY(QTest::qWaitForWindowExposed(&window.form()));
        QVERIFY(window.form().isMaximized());
        window.form().showNormal();
        QTRY_COMPARE(window.form().size(), QSize(700, 500));
    }

    void theWindowIsBuiltAsDesigned() {
        QTemporaryDir folder;
        TForm1 form(Bytes(folder.path()));
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));

        QCOMPARE(form.windowTitle(), QStringLiteral("录音文件播放器"));
        QCOMPARE(form.size(), QSize(837, 618));
        // The strip holds a second row for speed, volume and time below the designed 46 pixels.
        QCOMPARE(form.Panel1->geometry(), QRect(0, 0, 837, 544));
        QCOMPARE(form.Panel2->geometry(), QRect(0, 544, 837, 74));
        QCOMPARE(form.ShellTreeView1->width(), 217);
        QCOMPARE(form.Splitter1->handleWidth(), 3);
        QCOMPARE(form.ShellListView1->mapTo(form.Panel1, QPoint(0, 0)).x(), 220);
        QCOMPARE(form.ShellListView1->width(), 617);
        QCOMPARE(form.MediaPlayer1->geometry(), QRect(16, 8, 85, 30));
        // The bar takes the strip's width, less a margin.
        QCOMPARE(form.TrackBar1->geometry(), QRect(104, 5, 837 - 104 - 8, 22));
        QCOMPARE(form.Label1->text(), QStringLiteral("当前文件："));
        QCOMPARE(form.lbFile->text(), QStringLiteral("[无]"));
        QCOMPARE(form.Label1->x(), 112);
        QCOMPARE(form.lbFile->x(), 184);
        for (QWidget* label : {static_cast<QWidget*>(form.Label1), static_cast<QWidget*>(form.lbFile)}) {
            // Whole inside the strip, however tall the font's lines are.
            QVERIFY(form.Panel2->rect().contains(label->geometry()));
        }

        // The texts are drawn with a face that has the Chinese characters in it.
        QCOMPARE(form.font().pixelSize(), 14);
        const QRawFont face = QRawFont::fromFont(form.Label1->font(), QFontDatabase::SimplifiedChinese);
        for (const QChar c : QStringLiteral("录音文件播放器当前文件无"))
            QVERIFY2(face.supportsCharacter(c), qPrintable(QFontInfo(form.font()).family()));

        QVERIFY(!form.Timer1->Enabled());
        QCOMPARE(form.Timer1->Interval(), 1000u);
        QCOMPARE(form.TrackBar1->Min(), 0);
        QCOMPARE(form.TrackBar1->Max(), 10);
        QCOMPARE(form.TrackBar1->Position(), 0);
        QCOMPARE(form.TrackBar1->TimingStep(), 500u);
        QVERIFY(!form.Session().IsOpen());

        // The list is a report: name, duration, size, type and date, then what the analysis and the
        // review found (talk, longest silence, loudness, marks, reviewed); one row selected at most.
        QCOMPARE(form.ShellListView1->model()->columnCount(), 10);
        QCOMPARE(form.ShellListView1->selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(form.ShellListView1->selectionBehavior(), QAbstractItemView::SelectRows);

        // Only the panels follow the window; the strip's controls keep their places.
        form.resize(1000, 700);
        QTRY_COMPARE(form.Panel2->geometry(), QRect(0, 626, 1000, 74));
        QCOMPARE(form.Panel1->size(), QSize(1000, 626));
        QCOMPARE(form.ShellTreeView1->width(), 217);
        // The bar grows with the strip.
        QCOMPARE(form.TrackBar1->geometry(), QRect(104, 5, 1000 - 104 - 8, 22));
    }

    void anErrorEscapingAnEventIsShownAndTheProgramGoesOn() {
        recplay::testing::ErrorBoxes boxes;
        Failing failing;
        QCoreApplication::postEvent(&failing, new QEvent(QEvent::User));
        QCoreApplication::postEvent(&failing, new QEvent(QEvent::User));
        QTRY_COMPARE(failing.handled, 2);
        QCOMPARE(boxes.messages,
                 (QStringList{QStringLiteral("the handler failed"), QStringLiteral("the handler failed")}));
    }

    void theFilterKeepsOnlyNamesEndingInDat_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("listed");
        QTest::newRow("upper case") << QStringLiteral("P-0001.DAT") << true;
        QTest::newRow("lower case") << QStringLiteral("V-0002.dat") << true;
        QTest::newRow("mixed case") << QStringLiteral("0003.Dat") << true;
        QTest::newRow("only an extension") << QStringLiteral(".dat") << true;
        QTest::newRow("Chinese name") << QStringLiteral("通话录音.DAT") << true;
        QTest::newRow("longer extension") << QStringLiteral("0004.DATA") << false;
        QTest::newRow("another extension after") << QStringLiteral("0005.dat.bak") << false;
        QTest::newRow("no extension") << QStringLiteral("0006") << false;
        QTest::newRow("bare dot") << QStringLiteral("0007.") << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("dat without the dot") << QStringLiteral("0010DAT") << false;
        QTest::newRow("backslash after the dot") << QStringLiteral("a.DAT\\b") << false;
        QTest::newRow("colon after the dot") << QStringLiteral("a.D:AT") << false;
        QTest::newRow("only ASCII letters change case") << QStringLiteral("0011.dａt") << false;
        QTest::newRow("dotless i is not i") << QStringLiteral("0012.DAı") << false;
    }
    void theFilterKeepsOnlyNamesEndingInDat() {
        QFETCH(QString, name);
        QFETCH(bool, listed);
        QTemporaryDir folder;
        TForm1 form(Bytes(folder.path()));
        const TShellFolder entry(Bytes(folder.path() + u'/' + name), name);
        for (const bool incoming : {true, false}) {  // the verdict is assigned in every case
            bool canAdd = incoming;
            form.ShellListView1AddFolder(form.ShellListView1, entry, canAdd);
            QCOMPARE(canAdd, listed);
        }
    }

    void theListShowsTheFoldersRecordingsSortedByName() {
        QTemporaryDir temporary;
        const std::string folder = Bytes(temporary.path());
        for (const char* name :
             {"P-0001.DAT", "V-0002.dat", "0003.Dat", "0004.DATA", "0005.dat.bak", "0006", "0007.", "0008.DAT",
              ".0010.DAT", "10.DAT", "9.dat", "\xe5\xbd\x95\xe9\x9f\xb3.DAT", "\xff\xfe.DAT"})
            Touch(folder + "/" + name);
        Touch(folder + "/.hidden", "0008.DAT\n");  // the desktop's list of hidden names
        QVERIFY(QDir(temporary.path()).mkdir(QStringLiteral("0009.DAT")));
        Touch(folder + "/0009.DAT/inside.DAT");

        TForm1 form(folder);
        QCOMPARE(form.ShellListView1->Folder(), folder);
        QCOMPARE(form.ShellTreeView1->SelectedFolder(), folder);
        const QString invalid = QFile::decodeName(QByteArray("\xff\xfe.DAT"));
        QTRY_COMPARE(form.ShellListView1->DisplayNames(),
                     (QStringList{QStringLiteral("0003.Dat"), QStringLiteral("9.dat"), QStringLiteral("10.DAT"),
                                  QStringLiteral("P-0001.DAT"), QStringLiteral("V-0002.dat"),
                                  QStringLiteral("录音.DAT"), invalid}));

        // The entry keeps its path in the file system's own bytes.
        QTRY_VERIFY(form.ShellListView1->SelectByName(invalid));
        QCOMPARE(form.ShellListView1->Selected()->PathName(), folder + "/\xff\xfe.DAT");

        // Nothing watches the folder: a new recording shows once the folder is chosen again.
        Touch(folder + "/0100.DAT");
        form.ShellListView1->SetFolder(folder);
        QTRY_COMPARE(form.ShellListView1->Count(), 7);
        QVERIFY(form.ShellTreeView1->SelectFolder(folder + "/0009.DAT"));
        QTRY_COMPARE(form.ShellListView1->DisplayNames(), QStringList{QStringLiteral("inside.DAT")});
        QVERIFY(form.ShellTreeView1->SelectFolder(folder));
        QTRY_COMPARE(form.ShellListView1->Count(), 8);
        std::filesystem::remove_all(folder);  // QTemporaryDir cannot name the entry that is not UTF-8
    }

    void theTreeShowsFoldersOnlyAndStartsAtTheDesktop() {
        QTemporaryDir home;
        recplay::test::ScopedEnvironment environment;
        environment.Set("HOME", QFile::encodeName(home.path()).toStdString())
            .Set("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/.config")).toStdString());
        {
            // No desktop folder: home.
            TForm1 form;
            QCOMPARE(form.ShellTreeView1->SelectedFolder(), Bytes(home.path()));
            // Not expanded: a folder of thousands of recordings is not read twice, once by the tree.
            QVERIFY(!form.ShellTreeView1->isExpanded(form.ShellTreeView1->currentIndex()));
        }
        // A first start again: nothing remembered.
        QVERIFY(QDir(home.path() + QStringLiteral("/.config")).removeRecursively());
        QVERIFY(QDir(home.path()).mkdir(QStringLiteral("Desktop")));
        Touch(Bytes(home.path() + QStringLiteral("/Desktop/0001.DAT")));
        QVERIFY(QDir(home.path()).mkdir(QStringLiteral(".hidden-folder")));
        {
            TForm1 form;
            QCOMPARE(form.ShellTreeView1->SelectedFolder(), Bytes(home.path() + QStringLiteral("/Desktop")));
            QTRY_COMPARE(form.ShellListView1->DisplayNames(), QStringList{QStringLiteral("0001.DAT")});
            auto* model = form.ShellTreeView1->FileSystemModel();
            const QModelIndex homeNode = model->index(home.path());
            QVERIFY(form.ShellTreeView1->isExpanded(homeNode));
            QTRY_COMPARE(model->rowCount(homeNode), 1);  // Desktop; not the hidden folder, not the file
            // A folder made while the player runs appears, and one removed goes, without a word from
            // the user; F5 reads the tree anew and keeps the folder shown.
            QVERIFY(QDir(home.path()).mkdir(QStringLiteral("calls")));
            QTRY_COMPARE(model->rowCount(homeNode), 2);
            QVERIFY(QDir(home.path()).rmdir(QStringLiteral("calls")));
            QTRY_COMPARE(model->rowCount(homeNode), 1);
            form.ShellTreeView1->Refresh();
            QCOMPARE(form.ShellTreeView1->SelectedFolder(), Bytes(home.path() + QStringLiteral("/Desktop")));
            QTRY_COMPARE(form.ShellListView1->DisplayNames(), QStringList{QStringLiteral("0001.DAT")});
        }
        // The folder last shown is where the next start opens; once it is gone, the desktop again.
        QVERIFY(QDir(home.path()).mkdir(QStringLiteral("calls")));
        {
            TForm1 form;
            form.ShellTreeView1->SelectFolder(Bytes(home.path() + QStringLiteral("/calls")));
        }
        {
            TForm1 form;
            QCOMPARE(form.ShellListView1->Folder(), Bytes(home.path() + QStringLiteral("/calls")));
        }
        QVERIFY(QDir(home.path()).rmdir(QStringLiteral("calls")));
        {
            TForm1 form;
            QCOMPARE(form.ShellListView1->Folder(), Bytes(home.path() + QStringLiteral("/Desktop")));
        }
    }

    void aRelativeStartFolderListsFullPaths() {
        QTemporaryDir temporary;
        QVERIFY(QDir(temporary.path()).mkdir(QStringLiteral("录音")));
        Touch(Bytes(temporary.path() + QStringLiteral("/录音/0001.DAT")));
        const QString saved = QDir::currentPath();
        QVERIFY(QDir::setCurrent(temporary.path()));
        TForm1 form(Bytes(QStringLiteral("录音/")));
        QDir::setCurrent(saved);
        QTRY_VERIFY(form.ShellListView1->SelectByName(QStringLiteral("0001.DAT")));
        QCOMPARE(form.ShellListView1->Selected()->PathName(),
                 Bytes(temporary.path() + QStringLiteral("/录音/0001.DAT")));
        QCOMPARE(form.ShellTreeView1->SelectedFolder(), Bytes(temporary.path() + QStringLiteral("/录音")));
    }

    // The list follows its folder: recordings copied in, removed or renamed outside the player show
    // within a second or two; F5 reads it again (a file that grew has a longer duration); a folder
    // that cannot be read says so in the list's place; a folder of thousands comes in whole, in order.
    void theListFollowsItsFolderAndSaysWhenItCannotReadIt() {
        QTemporaryDir temporary;
        const std::string folder = Bytes(temporary.path());
        Touch(folder + "/0001.DAT", std::string(3400, 'x'));
        TForm1 form(folder);
        QTRY_COMPARE(form.ShellListView1->DisplayNames(), QStringList{QStringLiteral("0001.DAT")});
        QAbstractItemModel* model = form.ShellListView1->model();
        QCOMPARE(model->index(0, 1).data().toString(), QStringLiteral("0:02"));

        Touch(folder + "/0000.DAT");
        Touch(folder + "/notes.txt");
        QTRY_COMPARE_WITH_TIMEOUT(form.ShellListView1->DisplayNames(),
                                  (QStringList{QStringLiteral("0000.DAT"), QStringLiteral("0001.DAT")}), 5000);
        QTRY_VERIFY(form.ShellListView1->SelectByName(QStringLiteral("0001.DAT")));
        std::filesystem::rename(folder + "/0000.DAT", folder + "/0002.DAT");
        QTRY_COMPARE_WITH_TIMEOUT(form.ShellListView1->DisplayNames(),
                                  (QStringList{QStringLiteral("0001.DAT"), QStringLiteral("0002.DAT")}), 5000);
        QCOMPARE(form.ShellListView1->Selected()->DisplayName(), QStringLiteral("0001.DAT"));  // kept
        std::filesystem::remove(folder + "/0002.DAT");
        QTRY_COMPARE_WITH_TIMEOUT(form.ShellListView1->DisplayNames(), QStringList{QStringLiteral("0001.DAT")}, 5000);

        // The directory does not change when a file grows: F5 reads the sizes again.
        Touch(folder + "/0001.DAT", std::string(34 * 50 * 75, 'x'));
        form.ShellListView1->Refresh();  // what F5 does
        QTRY_COMPARE_WITH_TIMEOUT(model->index(0, 1).data().toString(), QStringLiteral("1:15"), 5000);

        // Gone, or not a folder: said in the list's place, with the system's reason.
        const struct {
            std::string folder;
            const char* reason;
        } unreadable[] = {{folder + "/missing", "No such file or directory"},
                          {folder + "/0001.DAT", "Not a directory"}};
        for (const auto& c : unreadable) {
            form.ShellListView1->SetFolder(c.folder);
            QTRY_VERIFY(!form.ShellListView1->FolderProblem().isEmpty());
            QVERIFY2(form.ShellListView1->FolderProblem().contains(recplay::ReasonText(std::string(c.reason))),
                     qPrintable(form.ShellListView1->FolderProblem()));
            QTRY_COMPARE(form.ShellListView1->Count(), 0);
        }

        // More than one batch: all of them, in the order of names.
        QTemporaryDir many;
        constexpr int kMany = recplay::TShellListView::kBatchRows * 2 + 7;
        for (int i = kMany; i > 0; --i)
            Touch(Bytes(many.path() + QStringLiteral("/%1.DAT").arg(i)));
        form.ShellListView1->SetFolder(Bytes(many.path()));
        QTRY_VERIFY_WITH_TIMEOUT(!form.ShellListView1->Listing(), 20000);
        QTRY_COMPARE(form.ShellListView1->Count(), kMany);
        QVERIFY(form.ShellListView1->FolderProblem().isEmpty());
        const QStringList names = form.ShellListView1->DisplayNames();
        QCOMPARE(names.first(), QStringLiteral("1.DAT"));
        QCOMPARE(names[9], QStringLiteral("10.DAT"));
        QCOMPARE(names.last(), QStringLiteral("%1.DAT").arg(kMany));
    }

    // A new name typed for a recording (the editor hands it to the model as here): what is refused
    // with a box, what is asked about, what is done. Each case starts from the folder's state
    // after the cases before it.
    void aRecordingIsRenamedOnlyToANameThatKeepsItARecording() {
        recplay::testing::ErrorBoxes boxes;
        QStringList questions;
        bool answer = false;
        const auto previous = recplay::TApplication::SetQuestionHook([&](const QString& question) {
            questions.push_back(question);
            return answer;
        });
        QTemporaryDir temporary;
        const std::string folder = Bytes(temporary.path());
        Touch(folder + "/0001.DAT", "first");
        Touch(folder + "/0002.DAT", "second");
        TForm1 form(folder);
        QAbstractItemModel* model = form.ShellListView1->model();
        // Listed in the background when that takes long (a loaded machine).
        QTRY_VERIFY(!form.ShellListView1->Listing());
        const struct {
            const char* what;
            QString from;
            QString to;
            bool answer;
            bool renamed;
            const char* box;  // a word the box must hold; null: no box
            bool asked;
        } cases[] = {
            {"blank", QStringLiteral("0001.DAT"), QStringLiteral(" "), false, false, "名称不能为空", false},
            {"empty", QStringLiteral("0001.DAT"), QString(), false, false, "名称不能为空", false},
            {"without .DAT", QStringLiteral("0001.DAT"), QStringLiteral("0001.txt"), false, false, ".DAT", false},
            {"a bare ]", QStringLiteral("0001.DAT"), QStringLiteral("]"), false, false, ".DAT", false},
            {"a name that exists", QStringLiteral("0001.DAT"), QStringLiteral("0002.DAT"), false, false, "已有同名",
             false},
            {"a slash", QStringLiteral("0001.DAT"), QStringLiteral("a/b.DAT"), false, false, "/", false},
            {"the prefix, declined", QStringLiteral("0001.DAT"), QStringLiteral("P-0001.DAT"), false, false, nullptr,
             true},
            {"the prefix, confirmed", QStringLiteral("0001.DAT"), QStringLiteral("P-0001.DAT"), true, true, nullptr,
             true},
            {"a plain new name", QStringLiteral("0002.DAT"), QStringLiteral("通话 0002.dat"), false, true, nullptr,
             false},
            {"unchanged", QStringLiteral("P-0001.DAT"), QStringLiteral("P-0001.DAT"), false, false, nullptr, false},
        };
        for (const auto& c : cases) {
            boxes.messages.clear();
            questions.clear();
            answer = c.answer;
            const int row = static_cast<int>(form.ShellListView1->DisplayNames().indexOf(c.from));
            QVERIFY2(row >= 0, c.what);
            QCOMPARE(model->setData(model->index(row, 0), c.to), c.renamed);
            QVERIFY2(QFile::exists(temporary.path() + u'/' + (c.renamed ? c.to : c.from)), c.what);
            if (c.renamed)
                QVERIFY2(!QFile::exists(temporary.path() + u'/' + c.from), c.what);
            QCOMPARE(boxes.messages.size(), c.box != nullptr ? 1 : 0);
            if (c.box != nullptr) {
                QVERIFY2(boxes.messages[0].contains(QString::fromUtf8(c.box)), qPrintable(boxes.messages[0]));
                QVERIFY2(boxes.messages[0].contains(c.from), qPrintable(boxes.messages[0]));
            }
            QCOMPARE(questions.size(), c.asked ? 1 : 0);
            // The list is sorted by name: a renamed entry takes its place at once.
            QVERIFY2(form.ShellListView1->DisplayNames().contains(c.renamed ? c.to : c.from), c.what);
            if (c.renamed)
                QVERIFY2(!form.ShellListView1->DisplayNames().contains(c.from), c.what);
        }
        QFile kept(temporary.path() + QStringLiteral("/通话 0002.dat"));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("second"));
        // The list follows the folder: the renamed entries take their places in the order of names.
        QTRY_COMPARE(form.ShellListView1->DisplayNames(),
                     (QStringList{QStringLiteral("P-0001.DAT"), QStringLiteral("通话 0002.dat")}));
        recplay::TApplication::SetQuestionHook(previous);
    }
};

RECPLAY_UI_TEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
