#include "ui/controls.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHeaderView>
#include <QMouseEvent>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>

#include "ui/application.h"
#include "decode/recording.h"
#include "decode/wav.h"
#include "platform/file_io.h"
#include "platform/paths.h"

namespace recplay {

// ---- TTimer ----

TTimer::TTimer(QObject* owner) : QObject(owner) {
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (onTimer_)
            RunGuarded([this] { onTimer_(this); });
    });
}

void TTimer::SetEnabled(bool enabled) {
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    UpdateTimer();
}

void TTimer::SetInterval(unsigned milliseconds) {
    if (milliseconds == interval_)
        return;
    interval_ = milliseconds;
    UpdateTimer();
}

void TTimer::SetOnTimer(TNotifyEvent handler) {
    onTimer_ = std::move(handler);
    UpdateTimer();
}

void TTimer::UpdateTimer() {
    timer_.stop();
    if (enabled_ && interval_ != 0 && onTimer_) {
        // QTimer takes an int; a longer interval than it can hold never runs out in practice.
        timer_.start(static_cast<int>(std::min<unsigned>(interval_, 0x7fffffff)));
    }
}

// ---- TPanel, TLabel, TSplitter ----

TPanel::TPanel(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::NoFrame);
}

TLabel::TLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
}

void TLabel::SetCaption(const QString& caption) {
    setText(caption);
    resize(sizeHint().width(), height());
}

TSplitter::TSplitter(QWidget* parent) : QSplitter(Qt::Horizontal, parent) {
    setHandleWidth(3);
    setChildrenCollapsible(false);
    setOpaqueResize(true);
}

// ---- file system helpers ----

namespace {

constexpr int kPathRole = Qt::UserRole + 1;

// Names that a folder's ".hidden" file lists, one a line: the desktop's way of hiding a file whose
// name does not start with a dot.
std::set<std::string> HiddenNames(const std::string& folder) {
    std::set<std::string> names;
    std::ifstream in(JoinPath(folder, ".hidden"), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            names.insert(line);
    }
    return names;
}

struct Listing {
    std::string name;  // bytes
    std::string path;
    QString displayName;
    QFileInfo info;
};

// The folder's non-folder, non-hidden entries, in no particular order.
std::vector<Listing> ListNonFolders(const std::string& folder) {
    std::vector<Listing> result;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return result;
    const std::set<std::string> hidden = HiddenNames(folder);
    while (const dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name.empty() || name.front() == '.' || hidden.count(name) != 0)
            continue;
        std::string path = JoinPath(folder, name);
        struct stat status {};
        // A link to a folder is a folder; a dangling link is still an entry of the folder.
        if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
            continue;
        QString displayName = QFile::decodeName(QByteArray::fromStdString(name));
        QFileInfo info(QFile::decodeName(QByteArray::fromStdString(path)));
        result.push_back({std::move(name), std::move(path), std::move(displayName), std::move(info)});
    }
    ::closedir(dir);
    return result;
}

bool IsDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

}  // namespace

QString FormatDuration(qint64 milliseconds, bool withHours) {
    const qint64 seconds = std::max<qint64>(milliseconds, 0) / 1000;
    if (withHours)
        return QStringLiteral("%1:%2:%3")
            .arg(seconds / 3600)
            .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

int CompareNames(const QString& a, const QString& b) {
    // As a person reads names: runs of digits by their value ("9" before "10"), everything else
    // without regard to case. Independent of the locale, so the order is the same everywhere.
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            qsizetype endA = i;
            qsizetype endB = j;
            while (endA < a.size() && IsDigit(a[endA]))
                ++endA;
            while (endB < b.size() && IsDigit(b[endB]))
                ++endB;
            qsizetype startA = i;
            qsizetype startB = j;
            while (startA + 1 < endA && a[startA] == u'0')
                ++startA;
            while (startB + 1 < endB && b[startB] == u'0')
                ++startB;
            const qsizetype lengthA = endA - startA;
            const qsizetype lengthB = endB - startB;
            if (lengthA != lengthB)
                return lengthA < lengthB ? -1 : 1;
            const int digits = QStringView(a).sliced(startA, lengthA).compare(QStringView(b).sliced(startB, lengthB));
            if (digits != 0)
                return digits < 0 ? -1 : 1;
            i = endA;
            j = endB;
            continue;
        }
        const char32_t ca = a[i].toCaseFolded().unicode();
        const char32_t cb = b[j].toCaseFolded().unicode();
        if (ca != cb)
            return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

// ---- TShellTreeView ----

TShellTreeView::TShellTreeView(QWidget* parent) : QTreeView(parent), model_(new QFileSystemModel(this)) {
    model_->setOption(QFileSystemModel::DontWatchForChanges, true);
    model_->setFilter(QDir::Dirs | QDir::Drives | QDir::NoDotAndDotDot);
    model_->setReadOnly(true);
    model_->setRootPath(QStringLiteral("/"));
    setModel(model_);
    for (int column = 1; column < model_->columnCount(); ++column)
        hideColumn(column);
    setHeaderHidden(true);
    setIndentation(19);
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Folders load in the background: until the user takes over, keep the folder selected at
    // start in view as the rows on the way to it arrive and settle.
    followTimer_.setSingleShot(true);
    connect(&followTimer_, &QTimer::timeout, this, [this] { followCurrent_ = false; });
    const auto follow = [this] {
        if (followCurrent_)
            ScrollToCurrentSoon();
    };
    connect(model_, &QFileSystemModel::rowsInserted, this, follow);
    connect(model_, &QFileSystemModel::layoutChanged, this, follow);
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current, const QModelIndex&) { OnCurrentChanged(current); });
}

void TShellTreeView::SetShellListView(TShellListView* list) {
    list_ = list;
}

bool TShellTreeView::SelectFolder(const std::string& given) {
    // The list gives full paths to what it shows, so a relative folder is made absolute first.
    std::error_code error;
    std::string folder = std::filesystem::absolute(given, error).lexically_normal().string();
    if (error)
        folder = given;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const QModelIndex index = model_->index(QFile::decodeName(QByteArray::fromStdString(folder)));
    if (!index.isValid()) {
        // A folder the tree does not show (a hidden one, say) can still be listed.
        if (list_ != nullptr)
            list_->SetFolder(folder);
        return false;
    }
    for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent())
        expand(parent);
    followCurrent_ = true;
    followTimer_.start(3000);
    selecting_ = &folder;
    setCurrentIndex(index);
    selecting_ = nullptr;
    expand(index);
    scrollTo(index);
    return true;
}

void TShellTreeView::ScrollToCurrentSoon() {
    // After the rows that arrive with a loaded folder have been laid out.
    QTimer::singleShot(0, this, [this] {
        if (currentIndex().isValid())
            scrollTo(currentIndex());
    });
}

void TShellTreeView::mousePressEvent(QMouseEvent* event) {
    followCurrent_ = false;
    QTreeView::mousePressEvent(event);
}

void TShellTreeView::wheelEvent(QWheelEvent* event) {
    followCurrent_ = false;
    QTreeView::wheelEvent(event);
}

void TShellTreeView::keyPressEvent(QKeyEvent* event) {
    followCurrent_ = false;
    QTreeView::keyPressEvent(event);
}

void TShellTreeView::showEvent(QShowEvent* event) {
    QTreeView::showEvent(event);
    ScrollToCurrentSoon();
}

std::string TShellTreeView::SelectedFolder() const {
    const QModelIndex index = currentIndex();
    if (!index.isValid())
        return {};
    return QFile::encodeName(model_->filePath(index)).toStdString();
}

void TShellTreeView::OnCurrentChanged(const QModelIndex& current) {
    if (list_ == nullptr || !current.isValid())
        return;
    if (selecting_ != nullptr) {
        list_->SetFolder(*selecting_);
    } else {
        list_->SetFolder(QFile::encodeName(model_->filePath(current)).toStdString());
    }
}

// ---- TShellListView ----

TShellListView::TShellListView(QWidget* parent) : QTreeView(parent), model_(new QStandardItemModel(this)) {
    model_->setHorizontalHeaderLabels({QStringLiteral("名称"), QStringLiteral("时长"), QStringLiteral("大小"),
                                       QStringLiteral("类型"), QStringLiteral("修改日期")});
    setModel(model_);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    setSortingEnabled(false);
    header()->setSectionsMovable(false);
    header()->resizeSection(0, 220);
    header()->resizeSection(1, 70);
    header()->resizeSection(2, 90);
    header()->resizeSection(3, 120);
    connect(model_, &QStandardItemModel::itemChanged, this, [this](QStandardItem* item) { OnItemChanged(item); });
}

TShellListView::~TShellListView() = default;

void TShellListView::SetFolder(const std::string& folder) {
    if (shown_ && folder == folder_)
        return;
    folder_ = folder;
    shown_ = true;
    Enumerate();
}

void TShellListView::Refresh() {
    if (shown_)
        Enumerate();
}

void TShellListView::Enumerate() {
    enumerating_ = true;
    model_->removeRows(0, model_->rowCount());
    entries_.clear();

    std::vector<Listing> kept;
    for (Listing& listing : ListNonFolders(folder_)) {
        TShellFolder candidate(listing.path, listing.displayName);
        bool canAdd = true;
        if (onAddFolder_)
            RunGuarded([&] { onAddFolder_(this, candidate, canAdd); });
        if (canAdd)
            kept.push_back(std::move(listing));
    }

    std::sort(kept.begin(), kept.end(), [](const Listing& a, const Listing& b) {
        const int order = CompareNames(a.displayName, b.displayName);
        return order != 0 ? order < 0 : a.name < b.name;
    });

    QFileIconProvider icons;
    for (Listing& listing : kept) {
        auto* name = new QStandardItem(icons.icon(listing.info), listing.displayName);
        name->setData(static_cast<int>(entries_.size()), kPathRole);
        name->setEditable(true);
        // Sizes in whole kilobytes, rounded up, as a file manager shows them.
        const qint64 kilobytes = (std::max<qint64>(listing.info.size(), 0) + 1023) / 1024;
        auto* size = new QStandardItem(QStringLiteral("%1 KB").arg(kilobytes));
        // How long the recording plays, from its size and kind alone: nothing is decoded to list it.
        const std::uint64_t samples = SamplesForSourceBytes(
            FormatForPath(listing.path), static_cast<std::uint64_t>(std::max<qint64>(listing.info.size(), 0)));
        const qint64 milliseconds = static_cast<qint64>(samples * 1000 / kSampleRate);
        auto* duration = new QStandardItem(FormatDuration(milliseconds, milliseconds >= 3'600'000));
        duration->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        size->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        const QString suffix = listing.info.suffix().toUpper();
        auto* type = new QStandardItem(suffix.isEmpty() ? QStringLiteral("文件") : suffix + QStringLiteral(" 文件"));
        auto* date = new QStandardItem(listing.info.lastModified().toString(QStringLiteral("yyyy/M/d H:mm")));
        for (QStandardItem* item : {duration, size, type, date})
            item->setEditable(false);
        model_->appendRow({name, duration, size, type, date});
        entries_.push_back(std::make_unique<TShellFolder>(std::move(listing.path), std::move(listing.displayName)));
    }
    enumerating_ = false;
}

const TShellFolder* TShellListView::Selected() const {
    const QModelIndexList rows = selectionModel()->selectedRows();
    if (rows.isEmpty())
        return nullptr;
    const int row = rows.first().row();
    if (row < 0 || row >= static_cast<int>(entries_.size()))
        return nullptr;
    return entries_[static_cast<std::size_t>(row)].get();
}

bool TShellListView::SelectByName(const QString& displayName) {
    for (int row = 0; row < model_->rowCount(); ++row) {
        if (model_->item(row, 0)->text() == displayName) {
            const QModelIndex index = model_->index(row, 0);
            selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            return true;
        }
    }
    return false;
}

bool TShellListView::SelectByPath(const std::string& path) {
    for (std::size_t row = 0; row < entries_.size(); ++row) {
        if (entries_[row]->PathName() == path) {
            const QModelIndex index = model_->index(static_cast<int>(row), 0);
            selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            scrollTo(index);
            return true;
        }
    }
    return false;
}

QStringList TShellListView::DisplayNames() const {
    QStringList names;
    for (const auto& entry : entries_)
        names.push_back(entry->DisplayName());
    return names;
}

void TShellListView::mouseDoubleClickEvent(QMouseEvent* event) {
    QTreeView::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton && indexAt(event->position().toPoint()).isValid() && onDblClick_)
        RunGuarded([this] { onDblClick_(this); });
}

void TShellListView::OnItemChanged(QStandardItem* item) {
    if (enumerating_ || item->column() != 0)
        return;
    const int row = item->data(kPathRole).toInt();
    if (row < 0 || row >= static_cast<int>(entries_.size()))
        return;
    TShellFolder& entry = *entries_[static_cast<std::size_t>(row)];
    const QString newName = item->text();
    if (newName == entry.DisplayName())
        return;

    const std::string newBytes = QFile::encodeName(newName).toStdString();
    const std::string newPath = JoinPath(folder_, newBytes);
    QString failure;
    if (newBytes.empty() || newBytes == "." || newBytes == ".." || newBytes.find('/') != std::string::npos) {
        failure = QStringLiteral("Invalid file name");
    } else if (::renameat2(AT_FDCWD, entry.PathName().c_str(), AT_FDCWD, newPath.c_str(), RENAME_NOREPLACE) != 0) {
        // An existing file of the new name is never replaced.
        failure = QString::fromStdString(ErrnoText(errno));
    }
    if (!failure.isEmpty()) {
        enumerating_ = true;  // the old name comes back without another rename
        item->setText(entry.DisplayName());
        enumerating_ = false;
        TApplication::ShowException(
            QStringLiteral("Cannot rename \"%1\" to \"%2\": %3").arg(entry.DisplayName(), newName, failure));
        return;
    }
    entry.SetPathName(newPath, newName);
}

}  // namespace recplay
