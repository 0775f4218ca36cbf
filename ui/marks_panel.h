// The reviewer's marks of the open recording, one row each (time and note) in order of time, under
// the recording list. The panel only shows and asks: the window keeps the marks in the store and
// hands the rows back here after every change.
#pragma once

#include <QTreeWidget>
#include <cstdint>
#include <optional>
#include <vector>

#include "marks/marks_store.h"

namespace recplay {

class TMarksPanel : public QTreeWidget {
    Q_OBJECT
public:
    explicit TMarksPanel(QWidget* parent = nullptr);

    // Shows `marks` (already in order); the row of `current` is selected when it is among them. While
    // a note is being typed, once it is closed.
    void SetMarks(const std::vector<Mark>& marks, std::int64_t current = 0);
    // The marks shown, in order.
    std::vector<Mark> Shown() const;
    // Opens the note of the mark `id` for editing; false when it is not shown.
    bool EditNote(std::int64_t id);
    bool Editing() const { return state() == QAbstractItemView::EditingState; }

signals:
    // A click on a row, or Enter on it.
    void JumpRequested(qint64 positionMs);
    void NoteEdited(qint64 id, const QString& note);
    void DeleteRequested(qint64 id);
    // From a span's menu: its kind (redact or a plain passage), or its export.
    void KindRequested(qint64 id, recplay::MarkKind kind);
    void ExportRequested(qint64 id);
    // A note editor opened (true) or closed (false): the window's keys are the editor's meanwhile.
    void EditingChanged(bool editing);

protected:
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QTreeWidgetItem* ItemOf(std::int64_t id) const;
    QTreeWidgetItem* CurrentMark() const;
    bool filling_ = false;  // rows being set from the store, not edited by the user
    struct Pending {
        std::vector<Mark> marks;
        std::int64_t current;
    };
    std::optional<Pending> pending_;  // rows to show once the note being typed is closed
};

}  // namespace recplay
