// The window's side of the list: the filter line above it, its remembered columns and order, its
// figures from the marks database, and the reviewed state the session and the reviewer set.
#include <QFile>
#include <QShortcut>
#include <QVBoxLayout>

#include "filter/call_filter.h"
#include "ui/av_main.h"

namespace recplay {

namespace {

QString FilterHelp() {
    return TForm1::tr(
        "名称或备注中的字（含空格时加引号），和以下条件，全部满足的录音才列出：\n"
        "nospeech / speech：无人说话 / 有人说话\n"
        "talk<N、talk>N：通话占比低于 / 高于 N %\n"
        "silence>N：最长静音超过 N 秒\n"
        "lufs<N、lufs>N：响度低于 / 高于 N LUFS\n"
        "duration>N、duration<N：时长超过 / 不到 N 秒\n"
        "reviewed / unreviewed：已审阅 / 未审阅\n"
        "marked / unmarked：有标记 / 无标记\n"
        "!条件：不满足该条件");
}

}  // namespace

QWidget* TForm1::BuildListBox(QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    edFilter = new QLineEdit(box);
    edFilter->setObjectName(QStringLiteral("edFilter"));
    edFilter->setClearButtonEnabled(true);
    edFilter->setPlaceholderText(tr("筛选：名称或备注中的字，或条件，如 silence>10 unreviewed"));
    edFilter->setToolTip(FilterHelp());
    layout->addWidget(edFilter);
    ShellListView1->setParent(box);
    layout->addWidget(ShellListView1);
    return box;
}

void TForm1::WireList() {
    ReviewSession& session = *session_;
    ShellListView1->UseFigures(session.MarksDatabase());
    ShellListView1->RestoreColumnsState(session.Settings().ListColumns());
    connect(ShellListView1, &TShellListView::ColumnsChanged, this,
            [this] { session_->Settings().SetListColumns(ShellListView1->ColumnsState()); });

    // A line that does not parse keeps the filter that was in force, and says why.
    connect(edFilter, &QLineEdit::textChanged, this, [this](const QString& text) {
        std::string error;
        std::optional<CallFilter> filter = CallFilter::Parse(text.toStdString(), &error);
        if (!filter) {
            edFilter->setStyleSheet(QStringLiteral("QLineEdit { color: #c00000; }"));
            edFilter->setToolTip(tr("无法理解这个筛选条件：%1").arg(QString::fromStdString(error)));
            return;
        }
        edFilter->setStyleSheet({});
        edFilter->setToolTip(FilterHelp());
        ShellListView1->SetFilter(std::move(*filter));
    });

    connect(&session, &ReviewSession::ReviewedChanged, this, [this](const QString& path, qint64 at, bool byReviewer) {
        const std::string bytes = QFile::encodeName(path).toStdString();
        ShellListView1->SetReviewed(bytes, at == 0
                                               ? std::nullopt
                                               : std::optional<Reviewed>(Reviewed{
                                                     at, byReviewer ? ReviewedBy::Reviewer : ReviewedBy::PlayedToEnd}));
    });
    ShellListView1->SetOnReview(
        [this](const std::string& path, bool reviewed) { session_->SetReviewed(path, reviewed); });
    // Ctrl+R: the recording open (or, with none, the one selected) is reviewed, or no longer.
    auto* review = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_R), this);
    connect(review, &QShortcut::activated, this, [this] {
        std::string path = session_->Recording();
        if (path.empty() && ShellListView1->Selected() != nullptr)
            path = ShellListView1->Selected()->PathName();
        if (!path.empty())
            session_->SetReviewed(path, !ShellListView1->IsReviewed(path));
    });
    playerKeys_.push_back(review);

    // The open recording's marks and notes as the session holds them (written to the database a
    // moment later), for the marks column and for words looked for in notes.
    const auto showMarks = [this] {
        if (session_->Recording().empty() || !session_->MarksLoaded())
            return;
        std::string notes;
        const std::vector<Mark> marks = session_->Marks();
        for (const Mark& mark : marks) {
            if (mark.note.empty())
                continue;
            if (!notes.empty())
                notes += '\n';
            notes += mark.note;
        }
        ShellListView1->SetMarks(session_->Recording(), static_cast<std::int64_t>(marks.size()), std::move(notes));
    };
    connect(&session, &ReviewSession::MarksChanged, this, showMarks);
    // A note typed goes to the session first (connected when the panel was built).
    connect(lvMarks, &TMarksPanel::NoteEdited, this, showMarks);
}

}  // namespace recplay
