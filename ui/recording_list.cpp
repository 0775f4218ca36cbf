/*
 * A table model of a folder's recordings, and the tree view that shows it through a filtering,
 * sorting proxy. The view reads the folder with FolderLister, lets onAddFolder_ drop entries, and
 * then either merges the reading into the rows already shown (a refresh) or appends it in batches
 * of kBatchRows over turns of the message loop (a first reading). Figures, review state and marks
 * reach the rows later from ListFigures, and Prioritise tells it which paths to read first,
 * starting from the rows in view. The model is addressed by source row, which the view converts
 * with Shown and SourceRow; lookups by path go through a map that is rebuilt lazily after any
 * change marks it stale. A rename goes from the editor through setData to the view's Rename, which
 * checks the name and never replaces an existing file.
 */
#include "ui/recording_list.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileIconProvider>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <algorithm>
#include <cerrno>

#include "decode/recording.h"
#include "decode/wav.h"
#include "platform/paths.h"
#include "ui/application.h"
#include "ui/list_filter.h"
#include "ui/messages.h"
#include "ui/rename_rules.h"

namespace recplay {

namespace {

// Pixels added to each column's measured content width in FitColumns.
constexpr int kBoldRoom = 10;

// Orders by CompareNames first and, when that calls two names equal, by their raw bytes, so
// distinct names always get a strict order. Merge walks the rows and the new entries in this
// order.
bool Before(const QString& aName, const std::string& aBytes, const QString& bName, const std::string& bBytes) {
    const int order = CompareNames(aName, bName);
    return order != 0 ? order < 0 : aBytes < bBytes;
}

// The name in the file system's encoding, the same kind of bytes as FolderEntry::name, which
// Before uses to break ties.
std::string BytesOf(const QString& name) {
    return QFile::encodeName(name).toStdString();
}

}  // namespace

// ---- RecordingListModel ----

RecordingListModel::RecordingListModel(QObject* parent) : QAbstractTableModel(parent) {}

int RecordingListModel::rowCount(const QModelIndex& parent) const {
    // A table has no child rows, so a valid parent always gives 0.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int RecordingListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

// Figures, review state, notes and marks start empty until SetStates fills them. nameUtf8 caches
// the display name for Facts.
RecordingListModel::Row RecordingListModel::RowOf(FolderEntry&& entry) {
    Row row{TShellFolder(std::move(entry.path), std::move(entry.displayName)),
            entry.sizeBytes,
            entry.modified,
            {},
            {},
            {},
            0,
            {}};
    row.nameUtf8 = row.entry.DisplayName().toStdString();
    return row;
}

// The stable keys that ColumnsState writes and RestoreColumnsState reads back. Outside
// 0..kColumns-1 the key is empty, which matches no column when the state is restored.
const char* RecordingListModel::ColumnKey(int column) {
    static const char* const kKeys[kColumns] = {"name", "duration", "size",     "type",  "date",
                                                "talk", "silence",  "loudness", "marks", "reviewed"};
    return column >= 0 && column < kColumns ? kKeys[column] : "";
}

namespace {

// Milliseconds a recording of this size plays, from its size and kind alone.
qint64 PlayedMs(const TShellFolder& entry, qint64 sizeBytes) {
    // Negative sizes count as 0. The result is samples × 1000 / kSampleRate, truncated, so 2.5 ×
    // kSampleRate samples give 2500 ms; the format is chosen from the path, so a rename can change
    // the duration shown.
    const std::uint64_t samples = SamplesForSourceBytes(FormatForPath(entry.PathName()),
                                                        static_cast<std::uint64_t>(std::max<qint64>(sizeBytes, 0)));
    return static_cast<qint64>(samples * 1000 / kSampleRate);
}

double Seconds(std::int64_t samples) {
    return static_cast<double>(samples) / kSampleRate;
}

}  // namespace

CallFacts RecordingListModel::Facts(int row) const {
    // row must be a valid source row; it is not checked.
    const Row& entry = rows_[static_cast<std::size_t>(row)];
    CallFacts facts;
    facts.name = entry.nameUtf8;
    facts.notes = entry.notes;
    if (entry.figures)
        facts.figures = CallFigures::FromSamples(entry.figures->samples, entry.figures->speechSamples,
                                                 entry.figures->longestSilenceSamples, entry.figures->integratedLufs,
                                                 static_cast<int>(kSampleRate));
    // The length comes from the file's size, never from decoding.
    facts.seconds = static_cast<double>(PlayedMs(entry.entry, entry.sizeBytes)) / 1000.0;
    facts.reviewed = entry.reviewed.has_value();
    facts.markCount = entry.markCount;
    return facts;
}

// Gives the number behind the sort role. It returns nullopt for columns with no number, for figure
// columns before figures arrive, and for unreviewed rows in the reviewed column.
std::optional<double> RecordingListModel::SortValue(int row, int column) const {
    const Row& entry = rows_[static_cast<std::size_t>(row)];
    switch (column) {
        case kDuration: return static_cast<double>(PlayedMs(entry.entry, entry.sizeBytes));
        case kSize: return static_cast<double>(entry.sizeBytes);
        case kDate: return static_cast<double>(entry.modified.toMSecsSinceEpoch());
        case kMarks: return static_cast<double>(entry.markCount);
        case kReviewed:
            return entry.reviewed ? std::optional<double>(static_cast<double>(entry.reviewed->at)) : std::nullopt;
        default: break;
    }
    if (!entry.figures)
        return std::nullopt;
    const RecordingFigures& figures = *entry.figures;
    switch (column) {
        case kTalk:
            // A ratio from 0 to 1, and 0 when no samples were counted, so that nothing is divided
            // by zero.
            return figures.samples > 0
                       ? static_cast<double>(figures.speechSamples) / static_cast<double>(figures.samples)
                       : 0.0;
        case kSilence: return Seconds(figures.longestSilenceSamples);
        // Nothing loud enough to measure sorts as the quietest.
        case kLoudness: return figures.integratedLufs.value_or(-1000.0);
        default: return std::nullopt;
    }
}

// In source order, not in the order shown.
std::vector<std::string> RecordingListModel::Paths() const {
    std::vector<std::string> paths;
    paths.reserve(rows_.size());
    for (const Row& row : rows_)
        paths.push_back(row.entry.PathName());
    return paths;
}

int RecordingListModel::FindRow(const std::string& path) const {
    // The map is rebuilt in one pass after any change marks it stale, so the first lookup after a
    // change costs a pass over all rows and later ones are map lookups. If two rows share a path,
    // emplace keeps the first.
    if (rowOfStale_) {
        rowOf_.clear();
        rowOf_.reserve(rows_.size());
        for (std::size_t row = 0; row < rows_.size(); ++row)
            rowOf_.emplace(rows_[row].entry.PathName(), static_cast<int>(row));
        rowOfStale_ = false;
    }
    const auto found = rowOf_.find(path);
    return found == rowOf_.end() ? -1 : found->second;
}

void RecordingListModel::ChangedFacts(int row) {
    // Repaints only the columns from kTalk to kReviewed, the ones that SetStates, SetReviewed and
    // SetMarks change.
    emit dataChanged(index(row, kTalk), index(row, kReviewed));
}

void RecordingListModel::SetStates(const std::vector<ListState>& states) {
    for (const ListState& state : states) {
        // Paths no longer listed, such as a file removed since the request, are skipped.
        const int row = FindRow(state.path);
        if (row < 0)
            continue;
        Row& entry = rows_[static_cast<std::size_t>(row)];
        // A measured state replaces only the figures and leaves review, marks and notes alone; any
        // other state replaces all four.
        if (state.measured) {
            entry.figures = state.state.figures;
        } else {
            entry.figures = state.state.figures;
            entry.reviewed = state.state.reviewed;
            entry.markCount = state.state.markCount;
            entry.notes = state.notes;
        }
        ChangedFacts(row);
    }
}

void RecordingListModel::SetReviewed(const std::string& path, std::optional<Reviewed> reviewed) {
    const int row = FindRow(path);
    if (row < 0)
        return;
    Row& entry = rows_[static_cast<std::size_t>(row)];
    // The database keeps the first date: a call reviewed again keeps the date shown.
    if (reviewed && entry.reviewed)
        return;
    entry.reviewed = reviewed;
    ChangedFacts(row);
}

void RecordingListModel::SetMarks(const std::string& path, std::int64_t count, std::string notes) {
    const int row = FindRow(path);
    if (row < 0)
        return;
    Row& entry = rows_[static_cast<std::size_t>(row)];
    // Unchanged marks and notes send no dataChanged.
    if (entry.markCount == count && entry.notes == notes)
        return;
    entry.markCount = count;
    entry.notes = std::move(notes);
    ChangedFacts(row);
}

QVariant RecordingListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size()))
        return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    // An empty playing_ marks no row, not even one with an empty path.
    const bool playing = !playing_.empty() && row.entry.PathName() == playing_;
    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            switch (index.column()) {
                case kName: return row.entry.DisplayName();
                case kDuration: {
                    // How long the recording plays, from its size and kind alone: nothing is decoded to list it.
                    const qint64 milliseconds = PlayedMs(row.entry, row.sizeBytes);
                    // Hours are shown from 3,600,000 ms (one hour) on; 3,599,999 ms is still given
                    // without them.
                    return FormatDuration(milliseconds, milliseconds >= 3'600'000);
                }
                // Sizes in whole kilobytes, rounded up, as a file manager shows them.
                case kSize: return tr("%1 KB").arg((std::max<qint64>(row.sizeBytes, 0) + 1023) / 1024);
                case kType: {
                    // The text after the last dot, upper-cased: "a.dat" gives "DAT 文件". A name
                    // with no dot, or ending in one, gives plain "文件".
                    const qsizetype dot = row.entry.DisplayName().lastIndexOf(u'.');
                    const QString suffix = dot < 0 ? QString() : row.entry.DisplayName().mid(dot + 1).toUpper();
                    return suffix.isEmpty() ? tr("文件") : tr("%1 文件").arg(suffix);
                }
                case kDate: return row.modified.toString(QStringLiteral("yyyy/M/d H:mm"));
                // A row with no marks shows an empty cell rather than 0.
                case kMarks: return row.markCount > 0 ? QVariant(static_cast<qlonglong>(row.markCount)) : QVariant();
                case kReviewed:
                    if (!row.reviewed)
                        return {};
                    // at is seconds since the epoch, shown as the date only.
                    return QDateTime::fromSecsSinceEpoch(row.reviewed->at).toString(QStringLiteral("yyyy/M/d"));
            }
            // The figure columns stay empty until SetStates brings figures for the row.
            if (!row.figures)
                return {};
            switch (index.column()) {
                // The ratio from SortValue shown as a whole percent: 0.426 gives "43 %".
                case kTalk: return tr("%1 %").arg(std::lround(*SortValue(index.row(), kTalk) * 100));
                case kSilence: return tr("%1 秒").arg(Seconds(row.figures->longestSilenceSamples), 0, 'f', 1);
                case kLoudness:
                    // No integrated loudness is shown as "静音", and SortValue sorts it as -1000.
                    if (!row.figures->integratedLufs)
                        return tr("静音");
                    return tr("%1 LUFS").arg(*row.figures->integratedLufs, 0, 'f', 1);
            }
            return {};
        case kSortRole: {
            const std::optional<double> value = SortValue(index.row(), index.column());
            return value ? QVariant(*value) : QVariant();
        }
        case Qt::TextAlignmentRole:
            // Durations, sizes and every column from kTalk on are numbers and are right-aligned.
            if (index.column() == kDuration || index.column() == kSize || index.column() >= kTalk)
                return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
            return {};
        case Qt::DecorationRole:
            if (index.column() != kName)
                return {};
            // Made once: asking the icon theme for each of thousands of rows stalls the window.
            if (fileIcon_.isNull()) {
                fileIcon_ = QFileIconProvider().icon(QFileIconProvider::File);
                playingIcon_ = QApplication::style()->standardIcon(QStyle::SP_MediaPlay);
            }
            return playing ? playingIcon_ : fileIcon_;
        case kPlayingRole: return playing;
        case Qt::ToolTipRole:
            // The reviewed column tells whether a review came from playing to the end or from a
            // reviewer.
            if (index.column() == kReviewed && row.reviewed)
                return row.reviewed->by == ReviewedBy::PlayedToEnd ? tr("已播放到结尾") : tr("由审阅人标为已审阅");
            return playing ? tr("正在播放") : QVariant();
    }
    return {};
}

QVariant RecordingListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Only the horizontal header has text; every other orientation and role gives nothing.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
        case kName: return tr("名称");
        case kDuration: return tr("时长");
        case kSize: return tr("大小");
        case kType: return tr("类型");
        case kDate: return tr("修改日期");
        case kTalk: return tr("通话占比");
        case kSilence: return tr("最长静音");
        case kLoudness: return tr("响度");
        case kMarks: return tr("标记");
        case kReviewed: return tr("已审阅");
    }
    return {};
}

Qt::ItemFlags RecordingListModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    // Only the name can be edited; the view opens its editor on F2 alone.
    if (index.column() == kName)
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool RecordingListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // The model does not change the row itself: the rename handler, TShellListView::Rename, calls
    // SetEntryPath when the file has been renamed, and its result is what the editor is told.
    if (role != Qt::EditRole || index.column() != kName || !index.isValid() || !rename_)
        return false;
    return rename_(index.row(), value.toString());
}

void RecordingListModel::SetEntryPath(int row, std::string path, QString displayName) {
    // The path changes, so the path map must be rebuilt.
    rowOfStale_ = true;
    Row& entry = rows_[static_cast<std::size_t>(row)];
    // The playing mark follows the renamed file.
    if (entry.entry.PathName() == playing_)
        playing_ = path;
    entry.entry.SetPathName(std::move(path), std::move(displayName));
    entry.nameUtf8 = entry.entry.DisplayName().toStdString();
    // The whole row is repainted, since type and duration depend on the name.
    emit dataChanged(index(row, 0), index(row, kColumns - 1));
}

// Replaces every row at once; the entries are moved into the rows.
void RecordingListModel::Reset(std::vector<FolderEntry> entries) {
    rowOfStale_ = true;
    beginResetModel();
    rows_.clear();
    rows_.reserve(entries.size());
    for (FolderEntry& entry : entries)
        rows_.push_back(RowOf(std::move(entry)));
    rowOfStale_ = true;
    endResetModel();
}

// Moves entries out of [first, last), which leaves them moved-from in the caller's vector. An
// empty range inserts nothing.
void RecordingListModel::Append(std::vector<FolderEntry>::iterator first, std::vector<FolderEntry>::iterator last) {
    rowOfStale_ = true;
    if (first == last)
        return;
    const int from = static_cast<int>(rows_.size());
    beginInsertRows({}, from, from + static_cast<int>(last - first) - 1);
    for (auto it = first; it != last; ++it)
        rows_.push_back(RowOf(std::move(*it)));
    rowOfStale_ = true;
    endInsertRows();
}

// Brings the rows into line with a new reading, keeping the rows that are unchanged. Both
// sequences must follow Before's order. For rows A, B, D and entries A, C, D: A is kept; for C, B
// sorts before it and is removed, then C is inserted at row 1; D is kept.
void RecordingListModel::Merge(std::vector<FolderEntry> entries) {
    rowOfStale_ = true;
    std::size_t row = 0;
    for (FolderEntry& entry : entries) {
        // Rows that sort before the next entry are gone from the folder. Most rows are the same
        // entry as before, found by their path without comparing names.
        std::size_t gone = row;
        // Names are compared only when the row's path differs, so an unchanged row costs one path
        // comparison.
        if (gone < rows_.size() && rows_[gone].entry.PathName() != entry.path) {
            while (gone < rows_.size() &&
                   Before(rows_[gone].entry.DisplayName(), BytesOf(rows_[gone].entry.DisplayName()), entry.displayName,
                          entry.name))
                ++gone;
        }
        if (gone > row) {
            beginRemoveRows({}, static_cast<int>(row), static_cast<int>(gone) - 1);
            rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(row),
                        rows_.begin() + static_cast<std::ptrdiff_t>(gone));
            endRemoveRows();
        }
        if (row < rows_.size() && rows_[row].entry.PathName() == entry.path) {
            Row& kept = rows_[row];
            // Only size and time are compared; a change repaints the whole row, since the duration
            // follows the size.
            if (kept.sizeBytes != entry.sizeBytes || kept.modified != entry.modified) {
                kept.sizeBytes = entry.sizeBytes;
                kept.modified = entry.modified;
                emit dataChanged(index(static_cast<int>(row), 0), index(static_cast<int>(row), kColumns - 1));
            }
        } else {
            beginInsertRows({}, static_cast<int>(row), static_cast<int>(row));
            rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(row), RowOf(std::move(entry)));
            endInsertRows();
        }
        ++row;
    }
    // Rows past the last entry sort after every entry and are gone.
    if (row < rows_.size()) {
        beginRemoveRows({}, static_cast<int>(row), static_cast<int>(rows_.size()) - 1);
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(row), rows_.end());
        endRemoveRows();
    }
    rowOfStale_ = true;
}

void RecordingListModel::SetPlayingPath(const std::string& path) {
    // The old row and the new row are both repainted; an empty path on either side has no row.
    const int before = RowOfPath(playing_);
    playing_ = path;
    const int after = RowOfPath(playing_);
    for (const int row : {before, after})
        if (row >= 0)
            emit dataChanged(index(row, 0), index(row, kColumns - 1));
}

int RecordingListModel::RowOfPath(const std::string& path) const {
    // An empty path answers -1 without rebuilding the map.
    return path.empty() ? -1 : FindRow(path);
}

// ---- TShellListView ----

namespace {

// Shows the playing row in bold, from kPlayingRole.
class PlayingRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.data(RecordingListModel::kPlayingRole).toBool())
            option->font.setBold(true);
    }
};

}  // namespace

TShellListView::TShellListView(QWidget* parent)
    : QTreeView(parent),
      model_(new RecordingListModel(this)),
      proxy_(new RecordingListProxy(model_, this)),
      problem_(new QLabel(viewport())) {
    // The view works on the proxy, so every index it hands out is a proxy index; use SourceRow
    // before asking the model.
    setModel(proxy_);
    // The recording that plays is written in bold, in the list's own font, and its icon is the size
    // of the others: every row keeps one height, so that a click lands on the row aimed at.
    setItemDelegate(new PlayingRowDelegate(this));
    setIconSize(QSize(16, 16));
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // Renaming only on F2 (or the context menu): a click on the selected row, or a key meant for the
    // player, must never open the name editor.
    setEditTriggers(QAbstractItemView::EditKeyPressed);
    // Names in the file manager's order at first; a click on a header sorts by its column.
    header()->setSortIndicator(RecordingListModel::kName, Qt::AscendingOrder);
    // Sorting happens in the proxy, by the column the header names.
    setSortingEnabled(true);
    header()->setSectionsMovable(false);
    header()->setStretchLastSection(true);
    header()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header(), &QHeaderView::customContextMenuRequested, this, &TShellListView::ShowColumnsMenu);
    // Saved column state follows each change of sort.
    connect(header(), &QHeaderView::sortIndicatorChanged, this, [this] { emit ColumnsChanged(); });
    // Scrolling and layout changes restart this timer, so Prioritise runs once, 100 ms after they
    // stop.
    prioritise_.setSingleShot(true);
    prioritise_.setInterval(100);
    connect(&prioritise_, &QTimer::timeout, this, &TShellListView::Prioritise);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { prioritise_.start(); });
    connect(proxy_, &QAbstractItemModel::layoutChanged, this, [this] { prioritise_.start(); });
    connect(header(), &QHeaderView::sectionResized, this, [this] {
        // A column counts as sized by the user only while a mouse button is down on a visible
        // header, and never during FitColumns's own resizing; from then on FitColumns does
        // nothing.
        if (!fittingColumns_ && header()->isVisible() && QApplication::mouseButtons() != Qt::NoButton)
            userSizedColumns_ = true;
    });
    // A committed edit goes through setData to Rename.
    model_->SetRenameHandler([this](int row, const QString& newName) { return Rename(row, newName); });
    connect(&lister_, &FolderLister::Listed, this,
            [this](const std::shared_ptr<FolderListing>& listing) { OnListed(listing); });

    problem_->setWordWrap(true);
    problem_->setAlignment(Qt::AlignCenter);
    // Plain text, so the system's error words are never read as markup.
    problem_->setTextFormat(Qt::PlainText);
    problem_->hide();

    // Files that come, go or are renamed while the folder is shown: one reading for a burst.
    changed_.setSingleShot(true);
    // Changes within 250 ms of each other lead to a single Refresh.
    changed_.setInterval(250);
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { changed_.start(); });
    connect(&changed_, &QTimer::timeout, this, [this] {
        if (Editing())
            changed_.start();  // the editor's row stays put until the name is given
        else
            Refresh();
    });
}

TShellListView::~TShellListView() = default;

void TShellListView::SetFolder(const std::string& folder) {
    // Showing the folder already shown does nothing.
    if (shown_ && folder == folder_)
        return;
    // The old folder is no longer watched; the new one is watched only once its listing answers,
    // in OnListed.
    if (!folder_.empty())
        watcher_.removePath(QFile::decodeName(QByteArray::fromStdString(folder_)));
    folder_ = folder;
    shown_ = true;
    // A new folder is always filled in batches, never merged.
    merge_ = false;
    pending_.clear();
    model_->Reset({});
    problem_->hide();
    lister_.Start(folder_);
    // A folder of the usual size is read at once, so the list is there with the window; a large
    // one comes in while the window answers.
    if (const std::shared_ptr<FolderListing> listing = lister_.Wait(50))
        OnListed(listing);
}

void TShellListView::Refresh() {
    if (!shown_)
        return;
    // A merge happens only when rows are shown and no batch fill is under way; otherwise the
    // reading replaces the rows, as on a first reading.
    merge_ = model_->rowCount() != 0 && pending_.empty();
    // The rows shown stay until the new reading is in: nothing to wait for here.
    lister_.Start(folder_);
}

void TShellListView::OnListed(const std::shared_ptr<FolderListing>& listing) {
    // A listing for a folder that is no longer shown is dropped.
    if (listing->folder != folder_)
        return;
    // On an error the rows are cleared and the error is shown over the list, and Listed is still
    // sent.
    if (listing->error != 0) {
        model_->Reset({});
        pending_.clear();
        ShowProblem(listing->error);
        emit Listed();
        return;
    }
    problem_->hide();
    // Watched once it has answered: watching looks the folder up on this thread, and a folder on a
    // file system that stalls (a hung network share) must hold only the lister's thread.
    if (watcher_.directories().isEmpty())
        watcher_.addPath(QFile::decodeName(QByteArray::fromStdString(folder_)));
    std::vector<FolderEntry> kept;
    for (FolderEntry& entry : listing->entries) {
        const TShellFolder candidate(entry.path, entry.displayName);
        bool canAdd = true;
        // onAddFolder_ may clear canAdd to leave an entry out of the list.
        if (onAddFolder_)
            RunGuarded([&] { onAddFolder_(this, candidate, canAdd); });
        if (canAdd)
            kept.push_back(std::move(entry));
    }
    if (merge_) {
        // The path is copied before the merge changes the rows; if the selected row is removed and
        // added again, it is selected again by path.
        const TShellFolder* selected = Selected();
        const std::string selectedPath = selected != nullptr ? selected->PathName() : std::string();
        model_->Merge(std::move(kept));
        if (!selectedPath.empty() && Selected() == nullptr)
            SelectByPath(selectedPath);
        if (figures_)
            figures_->SetPaths(model_->Paths());
        prioritise_.start();
        emit Listed();
        return;
    }
    // A first reading: the rows are emptied and pending_ fills them in batches.
    model_->Reset({});
    pending_ = std::move(kept);
    next_ = 0;
    FillBatch();
}

void TShellListView::FillBatch() {
    // Each call appends up to kBatchRows entries from next_ on; 2.5 × kBatchRows entries take
    // three calls.
    const std::size_t end = std::min(pending_.size(), next_ + static_cast<std::size_t>(kBatchRows));
    const bool first = next_ == 0;
    model_->Append(pending_.begin() + static_cast<std::ptrdiff_t>(next_),
                   pending_.begin() + static_cast<std::ptrdiff_t>(end));
    next_ = end;
    // Columns are fitted after the first batch and the last batch only, not after each one.
    if (first || next_ == pending_.size())
        FitColumns();
    // A selection asked for while listing is made as soon as its row arrives.
    if (!selectWhenListed_.empty() && model_->RowOfPath(selectWhenListed_) >= 0)
        SelectByPath(std::exchange(selectWhenListed_, std::string()));
    if (next_ < pending_.size()) {
        // The rest on later turns of the message loop, so that the window answers in between.
        QTimer::singleShot(0, this, [this, folder = folder_] {
            // The folder captured at scheduling time, and next_ reset to 0 by a new reading, make
            // a stale continuation do nothing.
            if (folder == folder_ && next_ != 0 && next_ < pending_.size())
                FillBatch();
        });
        return;
    }
    // With everything in, ListFigures gets all the paths and Listed is sent once.
    pending_.clear();
    next_ = 0;
    if (figures_)
        figures_->SetPaths(model_->Paths());
    prioritise_.start();
    emit Listed();
}

void TShellListView::FitColumns() {
    // Until the user sizes a column, each is as wide as what it shows, and the name takes what the
    // others leave (at least its content, up to the view's width less theirs).
    if (userSizedColumns_ || model_->rowCount() == 0)
        return;
    fittingColumns_ = true;
    // What a column needs: its widest text (a bold playing row a little wider) or its header's words.
    const auto needed = [this](int column) {
        // Content is measured by sizeHintForColumn, header words by sectionSizeHint, and the
        // larger wins.
        return std::max(sizeHintForColumn(column) + kBoldRoom, header()->sectionSizeHint(column));
    };
    int others = 0;
    for (int column = RecordingListModel::kName + 1; column < RecordingListModel::kColumns; ++column) {
        // Hidden columns take no room.
        if (isColumnHidden(column))
            continue;
        setColumnWidth(column, needed(column));
        others += needed(column);
    }
    const int room = viewport()->width() - others;
    // The name gets its content width, kept between 120 and the room left. With an 800 px viewport
    // and 500 px of other columns, a name needing 400 gets 300 and one needing 100 gets 120. When
    // less than 120 is left, the name still gets 120.
    setColumnWidth(RecordingListModel::kName, std::clamp(needed(RecordingListModel::kName), 120, std::max(120, room)));
    fittingColumns_ = false;
}

void TShellListView::ShowProblem(int error) {
    problem_->setText(tr("无法读取此文件夹：%1").arg(ErrnoReason(error)));
    // The message covers the viewport less 12 px on each side.
    problem_->setGeometry(viewport()->rect().adjusted(12, 12, -12, -12));
    problem_->show();
}

void TShellListView::resizeEvent(QResizeEvent* event) {
    QTreeView::resizeEvent(event);
    // FitColumns returns at once when the user has sized a column or the list is empty.
    FitColumns();
    problem_->setGeometry(viewport()->rect().adjusted(12, 12, -12, -12));
}

// Maps the first selected row back to the source model; null when nothing is selected or the row
// is out of range.
const TShellFolder* TShellListView::Selected() const {
    const QModelIndexList rows = selectionModel()->selectedRows();
    if (rows.isEmpty())
        return nullptr;
    const int row = SourceRow(rows.first());
    if (row < 0 || row >= model_->rowCount())
        return nullptr;
    return &model_->Entry(row);
}

bool TShellListView::SelectByName(const QString& displayName) {
    for (int row = 0; row < model_->rowCount(); ++row) {
        // Picks the first source row with that name that the filter shows; unlike SelectByPath, it
        // does not scroll to it.
        if (model_->Entry(row).DisplayName() == displayName && Shown(row).isValid()) {
            selectionModel()->setCurrentIndex(Shown(row),
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            return true;
        }
    }
    return false;
}

bool TShellListView::SelectByPath(const std::string& path) {
    const int row = model_->RowOfPath(path);
    // A path not yet listed is remembered while a listing is under way, and FillBatch selects it
    // when its row arrives.
    if (row < 0) {
        if (Listing())
            selectWhenListed_ = path;
        return false;
    }
    const QModelIndex index = Shown(row);
    // A row the filter hides cannot be selected.
    if (!index.isValid())
        return false;
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(index);
    return true;
}

std::string TShellListView::NeighbourPath(const std::string& from, int rows) const {
    // Counted in the list as shown (sorted, filtered) from `from` when it is listed; otherwise from
    // the selection, and with nothing selected from the recording that plays. A recording listed
    // but filtered out (reviewed just now, under "unreviewed") is counted from where it would be.
    const auto shownRow = [&](const std::string& path) -> std::optional<int> {
        const int source = path.empty() ? -1 : model_->RowOfPath(path);
        if (source < 0)
            return std::nullopt;
        const QModelIndex shown = Shown(source);
        if (shown.isValid())
            return shown.row();
        // Where it would be: the first row shown that comes after it, less a half.
        int after = 0;
        // Counts the shown rows that sort before the hidden one. With shown rows r0, r1, r2 and
        // the hidden row between r0 and r1, after is 1: a step forward starts from 0 and lands on
        // r1, and a step back starts from 1 and lands on r0.
        while (after < proxy_->rowCount() && proxy_->ShownBefore(SourceRow(proxy_->index(after, 0)), source))
            ++after;
        return rows > 0 ? after - 1 : after;
    };
    std::optional<int> at = shownRow(from);
    if (!at) {
        const QModelIndexList selected = selectionModel()->selectedRows();
        if (!selected.isEmpty())
            at = selected.first().row();
    }
    if (!at)
        at = shownRow(model_->PlayingPath());
    const int count = proxy_->rowCount();
    // With nothing to count from, a step forward starts at the first row and a step back at the
    // last. A target outside the list gives an empty path.
    const int to = !at ? (rows > 0 ? 0 : count - 1) : *at + rows;
    if (to < 0 || to >= count)
        return {};
    return model_->Entry(SourceRow(proxy_->index(to, 0))).PathName();
}

QStringList TShellListView::DisplayNames() const {
    // In the order shown, after sorting and filtering.
    QStringList names;
    for (int row = 0; row < proxy_->rowCount(); ++row)
        names.push_back(model_->Entry(SourceRow(proxy_->index(row, 0))).DisplayName());
    return names;
}

int TShellListView::SourceRow(const QModelIndex& shown) const {
    if (!shown.isValid())
        return -1;
    // Accepts either a proxy index or a source index.
    const QModelIndex source = shown.model() == proxy_ ? proxy_->mapToSource(shown) : shown;
    return source.isValid() ? source.row() : -1;
}

QModelIndex TShellListView::Shown(int sourceRow) const {
    // Invalid for rows out of range and for rows the filter hides.
    if (sourceRow < 0 || sourceRow >= model_->rowCount())
        return {};
    return proxy_->mapFromSource(model_->index(sourceRow, 0));
}

void TShellListView::RenameSelected() {
    const QModelIndexList rows = selectionModel()->selectedRows();
    // QAbstractItemView::edit goes through the edit override below, so EditingChanged is sent.
    if (!rows.isEmpty())
        QAbstractItemView::edit(rows.first());
}

bool TShellListView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    const bool wasEditing = Editing();
    const bool opened = QTreeView::edit(index, trigger, event);
    // EditingChanged(true) is sent only when no editor was open before.
    if (opened && !wasEditing && Editing())
        emit EditingChanged(true);
    return opened;
}

void TShellListView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    QTreeView::closeEditor(editor, hint);
    // EditingChanged(false) waits until no editor remains.
    if (!Editing())
        emit EditingChanged(false);
}

void TShellListView::mouseDoubleClickEvent(QMouseEvent* event) {
    QTreeView::mouseDoubleClickEvent(event);
    // The default handling runs first; only a left double-click on a row, not on empty space,
    // reaches onDblClick_.
    if (event->button() == Qt::LeftButton && indexAt(event->position().toPoint()).isValid() && onDblClick_)
        RunGuarded([this] { onDblClick_(this); });
}

void TShellListView::contextMenuEvent(QContextMenuEvent* event) {
    // Where the pointer is, whichever part of the view the event came through; from the keyboard,
    // the selected row.
    const QModelIndex index = event->reason() == QContextMenuEvent::Mouse
                                  ? indexAt(viewport()->mapFromGlobal(event->globalPos()))
                                  : currentIndex();
    if (!index.isValid())
        return;
    // The row is selected before the menu opens, so the actions apply to it.
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QMenu menu(this);
    QAction* rename = menu.addAction(tr("重命名"));
    rename->setShortcut(QKeySequence(Qt::Key_F2));
    // Path and review state are taken before exec, which runs its own event loop.
    const std::string path = Selected() != nullptr ? Selected()->PathName() : std::string();
    const bool reviewed = IsReviewed(path);
    QAction* review = menu.addAction(reviewed ? tr("标为未审阅") : tr("标为已审阅"));
    review->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    QAction* chosen = menu.exec(event->globalPos());
    // The review action sets the opposite of the state the menu was opened with.
    if (chosen == rename)
        RenameSelected();
    else if (chosen == review && onReview_ && !path.empty())
        onReview_(path, !reviewed);
}

bool TShellListView::IsReviewed(const std::string& path) const {
    const int row = model_->RowOfPath(path);
    return row >= 0 && model_->ReviewedOf(row).has_value();
}

void TShellListView::UseFigures(const std::string& databasePath) {
    // A second call replaces the earlier ListFigures.
    figures_ = std::make_unique<ListFigures>(databasePath);
    connect(figures_.get(), &ListFigures::StatesRead, this, [this](const std::vector<ListState>& states) {
        model_->SetStates(states);
        prioritise_.start();
    });
    // A list already filled is handed over at once; while listing is under way, FillBatch or
    // OnListed hands it over at the end.
    if (model_->rowCount() != 0 && !Listing())
        figures_->SetPaths(model_->Paths());
}

void TShellListView::SetFilter(CallFilter filter) {
    proxy_->SetFilter(std::move(filter));
    prioritise_.start();
}

void TShellListView::Prioritise() {
    // Nothing is done while ListFigures has nothing waiting.
    if (!figures_ || figures_->Waiting() == 0)
        return;
    // The rows in view, then outwards from them, then the rows the filter hides.
    const int count = proxy_->rowCount();
    const QModelIndex top = indexAt(QPoint(0, 0));
    int first = top.isValid() ? top.row() : 0;
    const QModelIndex bottom = indexAt(QPoint(0, viewport()->height() - 1));
    // When the list is shorter than the view, bottom is invalid and at most 51 rows from first on
    // are taken.
    int last = bottom.isValid() ? bottom.row() : std::min(count - 1, first + 50);
    std::vector<std::string> order;
    order.reserve(static_cast<std::size_t>(model_->rowCount()));
    const auto take = [&](int row) { order.push_back(model_->Entry(SourceRow(proxy_->index(row, 0))).PathName()); };
    // Only rows the proxy shows are ordered. With 100 rows and rows 10 to 19 in view, the order is
    // 10..19, then 20, 9, 21, 8 and outwards.
    for (int row = first; row <= last && row < count; ++row)
        take(row);
    for (int step = 1; first - step >= 0 || last + step < count; ++step) {
        if (last + step < count)
            take(last + step);
        if (first - step >= 0)
            take(first - step);
    }
    figures_->Prioritise(order);
}

QString TShellListView::ColumnsState() const {
    QStringList hidden;
    for (int column = 0; column < RecordingListModel::kColumns; ++column)
        if (isColumnHidden(column))
            hidden.push_back(QString::fromLatin1(RecordingListModel::ColumnKey(column)));
    const int sorted = header()->sortIndicatorSection();
    // For example "sort=date:desc;hidden=silence,marks".
    return QStringLiteral("sort=%1:%2;hidden=%3")
        .arg(QString::fromLatin1(RecordingListModel::ColumnKey(sorted)),
             header()->sortIndicatorOrder() == Qt::AscendingOrder ? QStringLiteral("asc") : QStringLiteral("desc"),
             hidden.join(u','));
}

// Unknown keys are ignored. A "hidden=" part first shows every column but the name, then hides the
// ones it lists, so the hidden set is replaced rather than added to.
void TShellListView::RestoreColumnsState(const QString& state) {
    const auto columnOf = [](QStringView key) {
        for (int column = 0; column < RecordingListModel::kColumns; ++column)
            if (key == QLatin1StringView(RecordingListModel::ColumnKey(column)))
                return column;
        return -1;
    };
    for (const QString& part : state.split(u';', Qt::SkipEmptyParts)) {
        if (part.startsWith(QStringLiteral("sort="))) {
            const QStringList sort = part.mid(5).split(u':');
            const int column = columnOf(sort.value(0));
            if (column >= 0)
                sortByColumn(column,
                             sort.value(1) == QStringLiteral("desc") ? Qt::DescendingOrder : Qt::AscendingOrder);
        } else if (part.startsWith(QStringLiteral("hidden="))) {
            for (int column = 1; column < RecordingListModel::kColumns; ++column)
                setColumnHidden(column, false);
            for (const QString& key : part.mid(7).split(u',', Qt::SkipEmptyParts)) {
                // The name is always shown: it is what a row is.
                const int column = columnOf(key);
                if (column > 0)
                    setColumnHidden(column, true);
            }
        }
    }
    FitColumns();
}

void TShellListView::ShowColumnsMenu(const QPoint& at) {
    QMenu menu(this);
    // The name column is not offered, so it cannot be hidden from here.
    for (int column = RecordingListModel::kName + 1; column < RecordingListModel::kColumns; ++column) {
        QAction* action = menu.addAction(model_->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString());
        action->setCheckable(true);
        action->setChecked(!isColumnHidden(column));
        action->setData(column);
    }
    QAction* chosen = menu.exec(header()->viewport()->mapToGlobal(at));
    if (chosen == nullptr)
        return;
    setColumnHidden(chosen->data().toInt(), !chosen->isChecked());
    FitColumns();
    emit ColumnsChanged();
}

bool TShellListView::Rename(int row, const QString& newName) {
    const TShellFolder& entry = model_->Entry(row);
    const QString oldName = entry.DisplayName();
    const std::string newPath = JoinPath(folder_, QFile::encodeName(newName).toStdString());
    struct stat status {};
    // lstat makes a dangling symbolic link count as an existing name; an empty name is never
    // looked up.
    const bool exists = !newName.isEmpty() && ::lstat(newPath.c_str(), &status) == 0;
    const auto refuse = [&](const QString& why) {
        TApplication::ShowException(tr("无法将“%1”重命名为“%2”：%3").arg(oldName, newName, why));
        // The box gave the focus back to an editor that is gone: the list takes it, as before F2.
        setFocus();
        return false;
    };
    // Every verdict but Accept, and AskPrefix when not confirmed, ends here with the file
    // untouched.
    switch (CheckRename(oldName, newName, exists)) {
        case RenameVerdict::Unchanged: return false;
        case RenameVerdict::RefuseBlank: return refuse(tr("名称不能为空。"));
        case RenameVerdict::RefuseInvalid: return refuse(tr("名称中不能有“/”，也不能是“.”或“..”。"));
        case RenameVerdict::RefuseNoDat:
            return refuse(tr("录音的名称须以“.DAT”结尾，否则它不再是录音，会从列表中消失。"));
        case RenameVerdict::RefuseExists: return refuse(tr("已有同名的文件。"));
        case RenameVerdict::AskPrefix:
            if (!TApplication::Confirm(
                    tr("名称开头的“P-”“V-”决定录音的解码方式。把“%1”改名为“%2”后，它将按另一种编码解码，"
                       "可能只剩噪声。仍要改名吗？")
                        .arg(oldName, newName)))
                return false;
            break;
        case RenameVerdict::Accept: break;
    }
    // An existing file of the new name is never replaced, even one that came after the check.
    if (::renameat2(AT_FDCWD, entry.PathName().c_str(), AT_FDCWD, newPath.c_str(), RENAME_NOREPLACE) != 0)
        return refuse(ErrnoReason(errno));
    // The row, its display name and the playing mark move to the new path.
    model_->SetEntryPath(row, newPath, newName);
    return true;
}

}  // namespace recplay
