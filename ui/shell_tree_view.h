// The folder tree: the file system's folders, driving the file list beside it.
#pragma once

#include <QFileSystemModel>
#include <QTimer>
#include <QTreeView>
#include <string>

namespace recplay {

class TShellListView;

// The folder tree: the file system's folders (hidden ones left out), driving the list. It follows
// folders made or removed in the folders it has opened.
class TShellTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit TShellTreeView(QWidget* parent = nullptr);

    void SetShellListView(TShellListView* list);
    // Selects `folder` (bytes; a relative one is taken from the working folder), expanding it and
    // its ancestors; the bound list shows it.
    bool SelectFolder(const std::string& folder);
    // The folder of the selected node, as bytes; empty with none.
    std::string SelectedFolder() const;
    // Reads the folders anew (F5), keeping the one shown.
    void Refresh();

    QFileSystemModel* FileSystemModel() const { return model_; }

protected:
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void OnCurrentChanged(const QModelIndex& current);
    void ScrollToCurrentSoon();

    void UseModel(QFileSystemModel* model);

    QFileSystemModel* model_ = nullptr;
    TShellListView* list_ = nullptr;
    // The folder being selected by SelectFolder, in its own bytes, which a QString may not keep.
    const std::string* selecting_ = nullptr;
    bool followCurrent_ = false;
    QTimer followTimer_;
};

}  // namespace recplay
