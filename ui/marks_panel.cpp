#include "ui/marks_panel.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <algorithm>
#include <functional>
#include <utility>

#include "ui/controls.h"

namespace recplay {
namespace {

constexpr int kTimeColumn = TMarksPanel::kTimeColumn;
constexpr int kNoteColumn = TMarksPanel::kNoteColumn;
// What a reviewer types is kept whole: the limit is only there so that a paste of a whole document
// does not become one row's note.
constexpr int kNoteMaxChars = 10'000;

class NoteDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto* line = qobject_cast<QLineEdit*>(editor))
            line->setMaxLength(kNoteMaxChars);
        return editor;
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        // A longer note (another program's) opens whole: the limit must not cut what is kept.
        if (auto* line = qobject_cast<QLineEdit*>(editor))
            line->setMaxLength(
                std::max<int>(kNoteMaxChars, static_cast<int>(index.data(Qt::EditRole).toString().size())));
        QStyledItemDelegate::setEditorData(editor, index);
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        // Tab leaves the note as it is typed, rather than opening the next mark's note selected
        // whole, where the next key would replace it.
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
                auto* editor = qobject_cast<QWidget*>(object);
                emit commitData(editor);
                emit closeEditor(editor, QAbstractItemDelegate::NoHint);
                return true;
            }
        }
        return QStyledItemDelegate::eventFilter(object, event);
    }
};

bool IsEnter(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// A note as a row shows it: its first line, its start when long, and isolated from the text around
// it, so that a right-to-left override typed in a note turns only the note, never the time beside
// it or the rows below.
QString Shown(const std::string& note, int chars, bool firstLineOnly) {
    QString text = QString::fromStdString(
        note.size() > static_cast<std::size_t>(chars) * 4 ? note.substr(0, static_cast<std::size_t>(chars) * 4) : note);
    bool cut = text.size() > chars || note.size() > static_cast<std::size_t>(chars) * 4;
    if (firstLineOnly) {
        if (const qsizetype line = text.indexOf(u'\n'); line >= 0) {
            text.truncate(line);
            cut = true;
        }
    }
    if (text.size() > chars)
        text.truncate(chars);
    if (cut)
        text += QChar(0x2026);                    // …
    return QChar(0x2068) + text + QChar(0x2069);  // first strong isolate ... pop directional isolate
}

}  // namespace

class MarksModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    std::vector<Mark> marks;
    bool hours = false;
    // A note typed into a row: the panel tells the window.
    std::function<void(std::int64_t id, const QString& note)> edited;

    // A place's time; a span's start and end, and whether it is redacted.
    QString TimeText(const Mark& mark) const {
        QString time = FormatDuration(mark.positionMs, hours);
        if (mark.endMs)
            time += QStringLiteral("–") + FormatDuration(*mark.endMs, hours);
        if (mark.kind == MarkKind::Redact)
            time += QStringLiteral(" ") + TMarksPanel::tr("消音");
        return time;
    }

    void Set(const std::vector<Mark>& shown) {
        beginResetModel();
        marks = shown;
        hours = !marks.empty() && std::max(marks.back().positionMs, marks.back().endMs.value_or(0)) >= 3'600'000;
        endResetModel();
    }
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(marks.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 2; }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        return section == kTimeColumn ? TMarksPanel::tr("时间") : TMarksPanel::tr("备注");
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        Qt::ItemFlags result = QAbstractTableModel::flags(index);
        if (index.isValid() && index.column() == kNoteColumn)
            result |= Qt::ItemIsEditable;
        return result;
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount())
            return {};
        const Mark& mark = marks[static_cast<std::size_t>(index.row())];
        switch (role) {
            case Qt::DisplayRole:
                return index.column() == kTimeColumn ? TimeText(mark)
                                                     : Shown(mark.note, TMarksPanel::kNoteRowChars, true);
            case Qt::EditRole:
                // What the editor opens on: the note as kept, whole.
                return index.column() == kTimeColumn ? FormatDuration(mark.positionMs, hours)
                                                     : QString::fromStdString(mark.note);
            case Qt::ToolTipRole:
                // The note in full (its long start) where the row shows only its first line.
                return mark.note.empty() ? QVariant() : QVariant(Shown(mark.note, TMarksPanel::kNoteTipChars, false));
            default: return {};
        }
    }
    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        if (!index.isValid() || index.column() != kNoteColumn || role != Qt::EditRole)
            return false;
        Mark& mark = marks[static_cast<std::size_t>(index.row())];
        const std::string note = value.toString().toStdString();
        if (note == mark.note)
            return true;
        mark.note = note;
        emit dataChanged(index.siblingAtColumn(kTimeColumn), index);
        if (edited)
            edited(mark.id, value.toString());
        return true;
    }
};

TMarksPanel::TMarksPanel(QWidget* parent) : QTreeView(parent), model_(new MarksModel(this)) {
    setModel(model_);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // A click jumps; only a double-click or F2 opens the note.
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    setItemDelegateForColumn(kNoteColumn, new NoteDelegate(this));
    header()->setStretchLastSection(true);
    header()->setSectionResizeMode(kTimeColumn, QHeaderView::ResizeToContents);
    setToolTip(
        tr("标记：M 在听到的地方加一个标记；单击或回车：跳到那里；F2 或双击：编辑备注（回车保存，Esc 放弃）；"
           "Delete：删除标记"));

    connect(this, &QTreeView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid())
            emit JumpRequested(MarkAt(index.row()).positionMs);
    });
    model_->edited = [this](std::int64_t id, const QString& note) { emit NoteEdited(id, note); };
}

void TMarksPanel::SetMarks(const std::vector<Mark>& marks, std::int64_t current) {
    // A note being typed stays open, whatever happens meanwhile (the recording ends, the next one
    // starts): the rows are shown anew once it is closed.
    if (Editing()) {
        pending_ = Pending{marks, current};
        return;
    }
    pending_.reset();
    model_->Set(marks);
    if (const int row = RowOf(current); current != 0 && row >= 0)
        setCurrentIndex(model_->index(row, kTimeColumn));
}

std::vector<Mark> TMarksPanel::Shown() const {
    return model_->marks;
}

int TMarksPanel::Count() const {
    return model_->rowCount();
}

QString TMarksPanel::Text(int row, int column) const {
    return model_->index(row, column).data(Qt::DisplayRole).toString();
}

QString TMarksPanel::ToolTip(int row, int column) const {
    return model_->index(row, column).data(Qt::ToolTipRole).toString();
}

QRect TMarksPanel::RowRect(int row) const {
    return visualRect(model_->index(row, kTimeColumn)).united(visualRect(model_->index(row, kNoteColumn)));
}

bool TMarksPanel::IsSelected(int row) const {
    return selectionModel()->isRowSelected(row, {});
}

int TMarksPanel::RowOf(std::int64_t id) const {
    const auto& marks = model_->marks;
    const auto found = std::find_if(marks.begin(), marks.end(), [id](const Mark& mark) { return mark.id == id; });
    return found == marks.end() ? -1 : static_cast<int>(found - marks.begin());
}

std::optional<Mark> TMarksPanel::SelectedMark() const {
    const int row = CurrentMark();
    return row >= 0 ? std::optional<Mark>(MarkAt(row)) : std::nullopt;
}

const Mark& TMarksPanel::MarkAt(int row) const {
    return model_->marks[static_cast<std::size_t>(row)];
}

int TMarksPanel::CurrentMark() const {
    const QModelIndex index = currentIndex();
    return index.isValid() && IsSelected(index.row()) ? index.row() : -1;
}

bool TMarksPanel::EditNote(std::int64_t id) {
    const int row = RowOf(id);
    if (row < 0)
        return false;
    setFocus();
    const QModelIndex note = model_->index(row, kNoteColumn);
    setCurrentIndex(note);
    scrollTo(note);
    edit(note, QAbstractItemView::AllEditTriggers, nullptr);
    return Editing();
}

bool TMarksPanel::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    // Whatever column was hit, it is the note that opens: the time is where the mark is.
    const QModelIndex note = index.isValid() ? index.siblingAtColumn(kNoteColumn) : index;
    const bool wasEditing = Editing();
    const bool opened = QTreeView::edit(note, trigger, event);
    if (opened && !wasEditing && Editing())
        emit EditingChanged(true);
    return opened;
}

void TMarksPanel::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    QTreeView::closeEditor(editor, hint);
    if (Editing())
        return;
    emit EditingChanged(false);
    if (pending_) {
        const Pending shown = *std::exchange(pending_, std::nullopt);
        SetMarks(shown.marks, shown.current);
    }
}

bool TMarksPanel::event(QEvent* event) {
    // Enter on a mark jumps to it, rather than opening the recording selected in the list as it
    // does elsewhere in the window.
    if (event->type() == QEvent::ShortcutOverride && !Editing()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if (modifiers == Qt::NoModifier &&
            (IsEnter(key->key()) || key->key() == Qt::Key_Delete || key->key() == Qt::Key_F2)) {
            event->accept();
            return true;
        }
    }
    return QTreeView::event(event);
}

void TMarksPanel::keyPressEvent(QKeyEvent* event) {
    const int row = CurrentMark();
    if (row >= 0 && !Editing() && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (IsEnter(event->key())) {
            emit JumpRequested(MarkAt(row).positionMs);
            return;
        }
        if (event->key() == Qt::Key_Delete) {
            emit DeleteRequested(MarkAt(row).id);
            return;
        }
    }
    QTreeView::keyPressEvent(event);
}

void TMarksPanel::contextMenuEvent(QContextMenuEvent* event) {
    // Where the pointer is, whichever part of the view the event came through.
    const int row = event->reason() == QContextMenuEvent::Mouse
                        ? indexAt(viewport()->mapFromGlobal(event->globalPos())).row()
                        : CurrentMark();
    if (row < 0)
        return;
    setCurrentIndex(model_->index(row, kTimeColumn));
    const qint64 id = MarkAt(row).id;
    QMenu menu(this);
    QAction* editNote = menu.addAction(tr("编辑备注") + QStringLiteral("\tF2"));
    QAction* remove = menu.addAction(tr("删除标记") + QStringLiteral("\tDelete"));
    // A span's kind and its export; a place has neither.
    QAction* plain = nullptr;
    QAction* redact = nullptr;
    QAction* exportSpan = nullptr;
    if (MarkAt(row).endMs) {
        menu.addSeparator();
        const bool redacted = MarkAt(row).kind == MarkKind::Redact;
        plain = menu.addAction(tr("普通段落"));
        plain->setCheckable(true);
        plain->setChecked(!redacted);
        redact = menu.addAction(tr("消音段落（导出时换成提示音）"));
        redact->setCheckable(true);
        redact->setChecked(redacted);
        menu.addSeparator();
        exportSpan = menu.addAction(tr("导出这一段…"));
    }
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == nullptr)
        return;
    if (chosen == editNote)
        EditNote(id);
    else if (chosen == remove)
        emit DeleteRequested(id);
    else if (chosen == plain)
        emit KindRequested(id, MarkKind::Plain);
    else if (chosen == redact)
        emit KindRequested(id, MarkKind::Redact);
    else if (chosen == exportSpan)
        emit ExportRequested(id);
}

void TMarksPanel::paintEvent(QPaintEvent* event) {
    QTreeView::paintEvent(event);
    if (Count() > 0)
        return;
    // An empty panel says how it fills, in the theme's placeholder colour, so that a reviewer who
    // has not met marks yet finds the key.
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(viewport()->rect().adjusted(6, 4, -6, -4), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                     tr("按 M 在听到的地方加一个标记"));
}

}  // namespace recplay
