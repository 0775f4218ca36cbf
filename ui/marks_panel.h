// The reviewer's marks of the open recording, one row each (time and note) in order of time, under
// the recording list. The panel only shows and asks: the window keeps the marks in the store and
// hands the rows back here after every change. The rows are a model's, drawn only where seen, so
// that a call with hundreds of thousands of marks (only a script makes them) opens and takes one
// more without holding the window.
#pragma once

#include <QTreeView>
#include <cstdint>
#include <optional>
#include <vector>

#include "marks/marks_store.h"

namespace recplay {

class MarksModel;

class TMarksPanel : public QTreeView {
    Q_OBJECT
public:
    explicit TMarksPanel(QWidget* parent = nullptr);

    static constexpr int kTimeColumn = 0;
    static constexpr int kNoteColumn = 1;
    // A row shows a note's first line, at most this many characters; its tooltip a longer start.
    static constexpr int kNoteRowChars = 200;
    static constexpr int kNoteTipChars = 2'000;

    // Shows `marks` (already in order); the row of `current` is selected when it is among them. While
    // a note is being typed, once it is closed.
    void SetMarks(const std::vector<Mark>& marks, std::int64_t current = 0);
    // The marks shown, in order.
    std::vector<Mark> Shown() const;
    // Opens the note of the mark `id` for editing; false when it is not shown.
    bool EditNote(std::int64_t id);
    bool Editing() const { return state() == QAbstractItemView::EditingState; }

    // Rows as shown: how many, a cell's text and tooltip, where a row is, whether it is selected,
    // the row of a mark's id (-1: not shown).
    int Count() const;
    QString Text(int row, int column) const;
    QString ToolTip(int row, int column) const;
    QRect RowRect(int row) const;
    bool IsSelected(int row) const;
    int RowOf(std::int64_t id) const;
    // The mark of the selected row; none when no row is selected.
    std::optional<Mark> SelectedMark() const;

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
    // The selected mark's row; -1: none.
    int CurrentMark() const;
    const Mark& MarkAt(int row) const;
    MarksModel* model_;
    struct Pending {
        std::vector<Mark> marks;
        std::int64_t current;
    };
    std::optional<Pending> pending_;  // rows to show once the note being typed is closed
};

}  // namespace recplay
