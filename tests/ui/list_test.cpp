// The list's columns as the reviewer uses them: figures filled from the analysis, a header click
// that sorts, the filter line that picks the same calls recconv --where picks, the reviewed state
// set by a key, and next and previous that follow the list as it is shown.
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

#include "tests/support/call_table.h"
#include "tests/ui/ui_test_support.h"
#include "tests/ui/window_test_support.h"
#include "ui/av_main.h"
#include "ui/list_filter.h"

using recplay::RecordingListModel;
using recplay::TForm1;
using recplay::TShellListView;
using recplay::testing::TestWindow;

namespace {

// Returns the path in the file system's own encoding, which is the form the list, the session and
// the call table take paths in.
std::string Bytes(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// Returns the list's names in the order they are shown, after sorting and filtering. They are
// UTF-8 std::strings so they compare directly with a pick's `picked` vector.
std::vector<std::string> Names(const TShellListView& list) {
    std::vector<std::string> names;
    for (const QString& name : list.DisplayNames())
        names.push_back(name.toStdString());
    return names;
}

// Every row's figures are in and nothing is left to measure.
bool Filled(const TShellListView& list) {
    // Not filled while there are no figures or they are still busy, or while any row lacks a
    // silence value.
    if (list.Figures() == nullptr || !list.Figures()->Idle())
        return false;
    for (int row = 0; row < list.Model()->rowCount(); ++row)
        if (!list.Model()->SortValue(row, RecordingListModel::kSilence))
            return false;
    // An empty model counts as not filled, so a wait cannot succeed before the folder has been
    // listed.
    return list.Model()->rowCount() > 0;
}

// Clicks the header of `column`, brought into view first.
void ClickHeader(TShellListView& list, int column) {
    // The header's section positions are relative to its viewport, so the column is scrolled into
    // view first; otherwise the click could land off screen.
    list.scrollTo(list.model()->index(0, column), QAbstractItemView::EnsureVisible);
    QHeaderView* header = list.header();
    // The middle of the section. For example, a section starting at 300 and 80 wide is clicked at
    // x = 340.
    const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
}

}  // namespace

class ListTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // One call table is written once into folder_ and shared by every test; the folder is
        // given with a trailing slash.
        QVERIFY(folder_.isValid());
        QVERIFY(recplay::test::WriteCallTable(Bytes(folder_.path()) + '/'));
    }

    void theTableIsSortedByAHeaderClickAndFilteredAsRecconvPicksIt() {
        QTemporaryDir data;
        // Each test has its own data folder, so settings and reviewed states start empty. A later
        // TestWindow on the same data path reads what this one saved.
        TestWindow window(Bytes(folder_.path()), data.path());
        TForm1& form = window.form();
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        TShellListView& list = *form.ShellListView1;
        // The figures are measured in the background for every row, hence the long wait.
        QVERIFY(QTest::qWaitFor([&] { return Filled(list); }, 60000));

        // The first click sorts by the column; another turns the order round: longest first.
        ClickHeader(list, RecordingListModel::kSilence);
        QCOMPARE(list.header()->sortIndicatorSection(), int{RecordingListModel::kSilence});
        // The first click's order is not assumed: if it sorted ascending, a second click turns it
        // round.
        if (list.header()->sortIndicatorOrder() == Qt::AscendingOrder)
            ClickHeader(list, RecordingListModel::kSilence);
        QCOMPARE(list.header()->sortIndicatorOrder(), Qt::DescendingOrder);

        // Names are compared as ordered vectors, so each `where` must pick the same calls as
        // recconv and show them in the pick's order.
        for (const recplay::test::TablePick& pick : recplay::test::TablePicks()) {
            form.edFilter->setText(QString::fromStdString(pick.where));
            QVERIFY2(Names(list) == pick.picked, pick.where.c_str());
        }

        // Typed, the letters are the line's: none of them is a player's key (N, P, S, M...).
        QVERIFY(QTest::qWaitForWindowActive(&form));
        form.edFilter->clear();
        form.edFilter->setFocus();
        QTest::keyClicks(form.edFilter, QStringLiteral("nospeech"));
        QCOMPARE(form.edFilter->text(), QStringLiteral("nospeech"));
        QCOMPARE(Names(list), std::vector<std::string>{"V-silence.DAT"});
        // Nothing was opened or checked and silence skipping stayed off, so none of the typed
        // letters reached the player's shortcuts.
        QVERIFY(window.session().Recording().empty() && window.session().Checking().empty());
        QVERIFY(!window.session().SkipSilence());

        // A line that cannot be meant says so and leaves the filter as it was.
        form.edFilter->setText(QStringLiteral("silence>"));
        // The tooltip quotes the line it could not understand, while the rows still follow the
        // previous filter.
        QVERIFY(form.edFilter->toolTip().contains(QStringLiteral("silence>")));
        QCOMPARE(Names(list), std::vector<std::string>{"V-silence.DAT"});
        form.edFilter->clear();
        QVERIFY(!form.edFilter->toolTip().contains(QStringLiteral("无法理解")));

        // The header's menu turns a column off (and on again); the order is remembered, and so are
        // the columns turned off.
        const auto chooseInHeaderMenu = [&](const QString& column) {
            // Queued with a zero delay because the emit below opens the menu in its own event
            // loop. This lambda runs inside that loop, picks the action whose text is the column's
            // caption, and Return triggers it.
            QTimer::singleShot(0, [column] {
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                QVERIFY(menu != nullptr);
                for (QAction* action : menu->actions())
                    if (action->text() == column)
                        menu->setActiveAction(action);
                QTest::keyClick(menu, Qt::Key_Return);
            });
            emit list.header()->customContextMenuRequested(QPoint(5, 5));
        };
        // Each choice toggles its column: type off, date off, type on, then type off again, which
        // leaves type and date hidden.
        chooseInHeaderMenu(QStringLiteral("类型"));
        QVERIFY(list.isColumnHidden(RecordingListModel::kType));
        chooseInHeaderMenu(QStringLiteral("修改日期"));
        QVERIFY(list.isColumnHidden(RecordingListModel::kDate));
        chooseInHeaderMenu(QStringLiteral("类型"));
        QVERIFY(!list.isColumnHidden(RecordingListModel::kType));
        chooseInHeaderMenu(QStringLiteral("类型"));
        // The flush writes the settings to disk, so the second window, built on the same data
        // folder, restores the sort and the hidden columns.
        QCOMPARE(list.ColumnsState(), QStringLiteral("sort=silence:desc;hidden=type,date"));
        window.session().Settings().Flush();
        TestWindow again(Bytes(folder_.path()), data.path());
        TShellListView& shown = *again.form().ShellListView1;
        QCOMPARE(shown.header()->sortIndicatorSection(), int{RecordingListModel::kSilence});
        QCOMPARE(shown.header()->sortIndicatorOrder(), Qt::DescendingOrder);
        QVERIFY(shown.isColumnHidden(RecordingListModel::kType));
        // An untouched column stays shown, so the restore hides only what was saved.
        QVERIFY(!shown.isColumnHidden(RecordingListModel::kTalk));
        // A second opening finds every figure in the database.
        QVERIFY(QTest::qWaitFor([&] { return Filled(shown); }, 10000));
        QCOMPARE(Names(shown), recplay::test::TablePicks().front().picked);
    }

    void reviewedByTheKeyIsShownFilteredAndKeptAcrossARestart() {
        QTemporaryDir data;
        const std::string talk = Bytes(folder_.path() + QStringLiteral("/V-talk.DAT"));
        {
            TestWindow window(Bytes(folder_.path()), data.path());
            TForm1& form = window.form();
            form.show();
            QVERIFY(QTest::qWaitForWindowActive(&form));
            TShellListView& list = *form.ShellListView1;
            QVERIFY(QTest::qWaitFor([&] { return Filled(list); }, 60000));
            QVERIFY(list.SelectByPath(talk));
            list.setFocus();
            // Ctrl+R on the focused list toggles the selected row's reviewed state.
            QTest::keyClick(&list, Qt::Key_R, Qt::ControlModifier);
            QVERIFY(list.IsReviewed(talk));
            const int row = list.Model()->RowOfPath(talk);
            QVERIFY(!list.Model()->index(row, RecordingListModel::kReviewed).data().toString().isEmpty());
            form.edFilter->setText(QStringLiteral("unreviewed"));
            QVERIFY(!list.DisplayNames().contains(QStringLiteral("V-talk.DAT")));
            // "unreviewed" drops only V-talk.DAT, and "reviewed" does not also match the
            // unreviewed rows.
            QCOMPARE(list.DisplayNames().size(), 4);
            form.edFilter->setText(QStringLiteral("reviewed"));
            QCOMPARE(list.DisplayNames(), QStringList{QStringLiteral("V-talk.DAT")});
        }
        TestWindow window(Bytes(folder_.path()), data.path());
        TShellListView& list = *window.form().ShellListView1;
        // Figures and reviewed states load asynchronously in the new window, so both are waited
        // for.
        QVERIFY(QTest::qWaitFor([&] { return Filled(list) && list.IsReviewed(talk); }, 10000));
        // Ctrl+R again: no longer reviewed.
        QVERIFY(list.SelectByPath(talk));
        // Shown and active first, or the key would not reach the list.
        window.form().show();
        QVERIFY(QTest::qWaitForWindowActive(&window.form()));
        list.setFocus();
        QTest::keyClick(&list, Qt::Key_R, Qt::ControlModifier);
        QVERIFY(!list.IsReviewed(talk));
    }

    void nextFollowsTheListAsSortedAndFilteredEvenPastACallThatLeavesIt() {
        QTemporaryDir data;
        TestWindow window(Bytes(folder_.path()), data.path());
        TForm1& form = window.form();
        TShellListView& list = *form.ShellListView1;
        QVERIFY(QTest::qWaitFor([&] { return Filled(list); }, 60000));
        list.sortByColumn(RecordingListModel::kSilence, Qt::DescendingOrder);
        form.edFilter->setText(QStringLiteral("unreviewed speech"));
        const std::vector<std::string> shown = Names(list);
        QCOMPARE(shown.size(), std::size_t{4});
        const auto path = [&](const std::string& name) { return Bytes(folder_.path()) + '/' + name; };
        // An empty path with a step of +1 gives the first row shown.
        QCOMPARE(list.NeighbourPath({}, 1), path(shown[0]));
        QCOMPARE(list.NeighbourPath(path(shown[0]), 1), path(shown[1]));
        QCOMPARE(list.NeighbourPath(path(shown[2]), -1), path(shown[1]));
        // The second one reviewed leaves the list: counted from where it was, N goes to the third.
        window.session().SetReviewed(path(shown[1]), true);
        QCOMPARE(Names(list).size(), std::size_t{3});
        QCOMPARE(list.NeighbourPath(path(shown[1]), 1), path(shown[2]));
        QCOMPARE(list.NeighbourPath(path(shown[1]), -1), path(shown[0]));
        // N from the first, as the session asks the list.
        recplay::ReviewSession& session = window.session();
        // Opening is asynchronous, so the test waits until the session reports the recording.
        session.Open(path(shown[0]));
        QVERIFY(QTest::qWaitFor([&] { return session.Recording() == path(shown[0]); }, 10000));
        // From the first row, N skips the row that left the list. An empty Checking means the open
        // has settled.
        QVERIFY(session.OpenNeighbour(1));
        QVERIFY(QTest::qWaitFor([&] { return session.Recording() == path(shown[2]) && session.Checking().empty(); },
                                10000));
    }

    void aMarkAndItsNoteAreCountedAndFoundByTheFilterAtOnce() {
        QTemporaryDir data;
        TestWindow window(Bytes(folder_.path()), data.path());
        TForm1& form = window.form();
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        TShellListView& list = *form.ShellListView1;
        QVERIFY(QTest::qWaitFor([&] { return Filled(list); }, 60000));
        const std::string quiet = Bytes(folder_.path() + QStringLiteral("/V-quiet.DAT"));
        form.OpenRecording(quiet);
        QVERIFY(window.Playing());
        // Playback runs for a second so the mark falls after the start of the recording.
        QVERIFY(window.HearUpTo(1000));
        form.edFilter->setText(QStringLiteral("marked"));
        QVERIFY(Names(list).empty());
        // The mark counts for the "marked" filter at once. It then focuses a note editor, which
        // must be a different line from the filter.
        form.AddMark();
        QCOMPARE(Names(list), std::vector<std::string>{"V-quiet.DAT"});
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        QVERIFY(editor != nullptr && editor != form.edFilter);
        QTest::keyClicks(editor, QStringLiteral("asks for a Refund"));
        QTest::keyClick(editor, Qt::Key_Return);
        // Editing ends only once Return has been processed, hence the retrying check.
        QTRY_VERIFY(!form.lvMarks->Editing());
        // The lower-case "refund" finds the note's "Refund".
        form.edFilter->setText(QStringLiteral("refund"));
        QCOMPARE(Names(list), std::vector<std::string>{"V-quiet.DAT"});
        const int row = list.Model()->RowOfPath(quiet);
        QCOMPARE(list.Model()->index(row, RecordingListModel::kMarks).data().toInt(), 1);
    }

private:
    // A single call folder lives as long as the test object and serves every test.
    QTemporaryDir folder_;
};

RECPLAY_UI_TEST_MAIN(ListTest)
#include "list_test.moc"
