// The file list: the recordings of one folder in a report view (name, duration, size, type, date,
// and what the analysis and the review found: talk, longest silence, loudness, marks, reviewed),
// read in the background and filled in batches, following its folder as files come and go. It is
// sorted by any column and filtered by the filter line's conditions; next and previous follow it
// as shown.
#pragma once

#include <QAbstractTableModel>
#include <QFileSystemWatcher>
#include <QIcon>
#include <QLabel>
#include <QTimer>
#include <QTreeView>
#include <functional>
#include <optional>
#include <unordered_map>
#include <memory>
#include <string>
#include <vector>

#include "filter/call_filter.h"
#include "marks/marks_store.h"
#include "session/list_figures.h"
#include "ui/controls.h"
#include "ui/folder_lister.h"

namespace recplay {

// The rows of the list: one kept entry each, in the list's order of names.
class RecordingListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { kName, kDuration, kSize, kType, kDate, kTalk, kSilence, kLoudness, kMarks, kReviewed, kColumns };
    // True on every column of the recording that plays.
    static constexpr int kPlayingRole = Qt::UserRole + 1;
    // A number to sort a column by; none for a figure not known yet.
    static constexpr int kSortRole = Qt::UserRole + 2;
    // A column's name where it is remembered ("talk"); a stable word, not its header's text.
    static const char* ColumnKey(int column);

    explicit RecordingListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // A new name for an entry goes to the rename handler; the entry takes it only when it says so.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    using RenameHandler = std::function<bool(int row, const QString& newName)>;
    void SetRenameHandler(RenameHandler handler) { rename_ = std::move(handler); }

    const TShellFolder& Entry(int row) const { return rows_[static_cast<std::size_t>(row)].entry; }
    void SetEntryPath(int row, std::string path, QString displayName);

    // Replaces every row.
    void Reset(std::vector<FolderEntry> entries);
    // Appends rows that sort after every row there (a batch of a listing being filled in).
    void Append(std::vector<FolderEntry>::iterator first, std::vector<FolderEntry>::iterator last);
    // Brings the rows to `entries` (sorted the same way) with as few row changes as it takes, so
    // that the selection, the scroll position and an open editor survive a file coming or going.
    void Merge(std::vector<FolderEntry> entries);

    // What the database or a measurement told of recordings listed; others are left alone.
    void SetStates(const std::vector<ListState>& states);
    // The recording at `path` was reviewed at `at` (none: it is not).
    void SetReviewed(const std::string& path, std::optional<Reviewed> reviewed);
    // The recording at `path` has these marks (its count and notes, for the filter).
    void SetMarks(const std::string& path, std::int64_t count, std::string notes);
    std::optional<Reviewed> ReviewedOf(int row) const { return rows_[static_cast<std::size_t>(row)].reviewed; }
    // What a filter looks at of a row (views into the row: valid until the rows change).
    CallFacts Facts(int row) const;
    std::optional<double> SortValue(int row, int column) const;
    std::vector<std::string> Paths() const;

    // The recording being played gets a marker; empty for none.
    void SetPlayingPath(const std::string& path);
    const std::string& PlayingPath() const { return playing_; }
    int RowOfPath(const std::string& path) const;

private:
    struct Row {
        TShellFolder entry;
        qint64 sizeBytes;
        QDateTime modified;
        std::string nameUtf8;  // for the filter
        std::optional<RecordingFigures> figures;
        std::optional<Reviewed> reviewed;
        std::int64_t markCount = 0;
        std::string notes;
    };
    static Row RowOf(FolderEntry&& entry);
    // The row of each path, made again when rows come, go or are renamed.
    int FindRow(const std::string& path) const;
    void ChangedFacts(int row);
    mutable std::unordered_map<std::string, int> rowOf_;
    mutable bool rowOfStale_ = true;

    std::vector<Row> rows_;
    RenameHandler rename_;
    std::string playing_;
    mutable QIcon fileIcon_;
    mutable QIcon playingIcon_;
};

class RecordingListProxy;

class TShellListView : public QTreeView {
    Q_OBJECT
public:
    using TAddFolderEvent = std::function<void(QObject* sender, const TShellFolder& folder, bool& canAdd)>;

    explicit TShellListView(QWidget* parent = nullptr);
    ~TShellListView() override;

    void SetOnAddFolder(TAddFolderEvent handler) { onAddFolder_ = std::move(handler); }
    void SetOnDblClick(TNotifyEvent handler) { onDblClick_ = std::move(handler); }

    // Lists `folder` (bytes) anew unless it is the one already shown. The rows arrive in the
    // background; Listing() is true until the last of them is in.
    void SetFolder(const std::string& folder);
    // Reads the shown folder again (F5, or a change the watcher saw).
    void Refresh();
    const std::string& Folder() const { return folder_; }
    bool Listing() const { return lister_.Busy() || !pending_.empty(); }
    // Why the shown folder could not be read; empty when it could.
    QString FolderProblem() const { return problem_->isHidden() ? QString() : problem_->text(); }

    // The selected entry, or nullptr.
    const TShellFolder* Selected() const;
    bool SelectByName(const QString& displayName);
    // Selects the entry with this full path (bytes) and brings it into view; false when the list
    // has none. Asked for before the rows are in, it is done once they are.
    bool SelectByPath(const std::string& path);
    // The recording `rows` after (before, when negative) `from`, or, when `from` is not listed, the
    // selected one (with none selected, the one that plays); the first or the last when there is
    // nothing to count from. Empty past either end.
    std::string NeighbourPath(const std::string& from, int rows) const;
    // Every recording listed, whether the filter shows it or not.
    int Count() const { return model_->rowCount(); }
    QStringList DisplayNames() const;

    using QTreeView::edit;
    // Opens the name editor on the selected entry (F2, or the context menu's entry).
    void RenameSelected();
    bool Editing() const { return state() == QAbstractItemView::EditingState; }

    void SetPlayingPath(const std::string& path) { model_->SetPlayingPath(path); }

    // Fills the figures, reviewed states and marks of every listed recording from the database at
    // `databasePath` (empty: the user's own), measuring what it lacks in the background.
    void UseFigures(const std::string& databasePath);
    ListFigures* Figures() const { return figures_.get(); }
    // Shows only the recordings `filter` picks (as their figures come).
    void SetFilter(CallFilter filter);
    void SetReviewed(const std::string& path, std::optional<Reviewed> reviewed) { model_->SetReviewed(path, reviewed); }
    void SetMarks(const std::string& path, std::int64_t count, std::string notes) {
        model_->SetMarks(path, count, std::move(notes));
    }
    // Whether the listed recording at `path` is reviewed (false when not listed).
    bool IsReviewed(const std::string& path) const;
    // The reviewer asks from the context menu that `path` be reviewed, or not.
    using ReviewHandler = std::function<void(const std::string& path, bool reviewed)>;
    void SetOnReview(ReviewHandler handler) { onReview_ = std::move(handler); }
    // The order and the columns shown, as remembered ("sort=talk:desc;hidden=type,date").
    QString ColumnsState() const;
    void RestoreColumnsState(const QString& state);
    RecordingListModel* Model() const { return model_; }
    RecordingListProxy* Proxy() const { return proxy_; }

    // How many rows one turn of the message loop adds while a listing is filled in.
    static constexpr int kBatchRows = 2000;

signals:
    // The name editor opened or closed: the window's keys stay out of it meanwhile.
    void EditingChanged(bool editing);
    // The rows of a listing are all in.
    void Listed();
    // The reviewer sorted by another column, or turned a column on or off.
    void ColumnsChanged();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void OnListed(const std::shared_ptr<FolderListing>& listing);
    void FillBatch();
    void FitColumns();
    void ShowProblem(int error);
    bool Rename(int row, const QString& newName);

    // The waiting measurements are taken nearest the rows in view first.
    void Prioritise();
    void ShowColumnsMenu(const QPoint& at);
    // The model's row of a row shown, and back (-1: none, or filtered out).
    int SourceRow(const QModelIndex& shown) const;
    QModelIndex Shown(int sourceRow) const;

    RecordingListModel* model_;
    RecordingListProxy* proxy_;
    std::unique_ptr<ListFigures> figures_;
    QTimer prioritise_;
    ReviewHandler onReview_;
    FolderLister lister_;
    QFileSystemWatcher watcher_;
    QTimer changed_;  // gathers a burst of changes into one reading
    QLabel* problem_;
    std::string folder_;
    bool shown_ = false;
    bool merge_ = false;                // the listing on its way refreshes the rows rather than replacing them
    std::vector<FolderEntry> pending_;  // kept entries still to be added
    std::size_t next_ = 0;
    bool fittingColumns_ = false;
    bool userSizedColumns_ = false;  // the user dragged a column's border: the widths are theirs
    std::string selectWhenListed_;
    TAddFolderEvent onAddFolder_;
    TNotifyEvent onDblClick_;
};

}  // namespace recplay
