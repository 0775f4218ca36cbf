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
#include "ui/recording_list.h"
#include "decode/duration_text.h"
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

bool IsDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

}  // namespace

QString FormatDuration(qint64 milliseconds, bool withHours) {
    return QString::fromStdString(
        ClockText(static_cast<std::uint64_t>(std::max<qint64>(milliseconds, 0) / 1000), withHours));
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
    // Not expanded: its subfolders come when the user opens it, and the tree does not read a folder
    // of thousands of recordings on the window's thread to find them.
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

}  // namespace recplay
