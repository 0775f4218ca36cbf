#include "ui/shell_tree_view.h"

#include <QFile>
#include <QTimer>
#include <filesystem>
#include <utility>

#include "ui/recording_list.h"

namespace recplay {

TShellTreeView::TShellTreeView(QWidget* parent) : QTreeView(parent) {
    setHeaderHidden(true);
    setIndentation(19);
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Folders load in the background: until the user takes over, keep the folder selected at
    // start in view as the rows on the way to it arrive and settle.
    followTimer_.setSingleShot(true);
    connect(&followTimer_, &QTimer::timeout, this, [this] { followCurrent_ = false; });
    UseModel(new QFileSystemModel(this));
}

void TShellTreeView::UseModel(QFileSystemModel* model) {
    QFileSystemModel* before = std::exchange(model_, model);
    // Folders made or removed while the player runs show as they come and go (the folders that have
    // been opened are watched, as a file manager watches them).
    model_->setOption(QFileSystemModel::DontWatchForChanges, false);
    model_->setFilter(QDir::Dirs | QDir::Drives | QDir::NoDotAndDotDot);
    model_->setReadOnly(true);
    model_->setRootPath(QStringLiteral("/"));
    setModel(model_);
    delete before;
    for (int column = 1; column < model_->columnCount(); ++column)
        hideColumn(column);
    const auto follow = [this] {
        if (followCurrent_)
            ScrollToCurrentSoon();
    };
    connect(model_, &QFileSystemModel::rowsInserted, this, follow);
    connect(model_, &QFileSystemModel::layoutChanged, this, follow);
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current, const QModelIndex&) { OnCurrentChanged(current); });
}

void TShellTreeView::Refresh() {
    // Read anew from the file system, where watching cannot see (a network share, say), with the
    // folder shown kept.
    const std::string shown = SelectedFolder();
    UseModel(new QFileSystemModel(this));
    if (!shown.empty())
        SelectFolder(shown);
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
