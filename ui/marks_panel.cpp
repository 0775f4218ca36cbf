#include "ui/marks_panel.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QStyledItemDelegate>
#include <utility>

#include "ui/controls.h"

namespace recplay {
namespace {

constexpr int kTimeColumn = 0;
constexpr int kNoteColumn = 1;
constexpr int kIdRole = Qt::UserRole;
constexpr int kPositionRole = Qt::UserRole + 1;
constexpr int kEndRole = Qt::UserRole + 2;   // a span's end; none for a place
constexpr int kKindRole = Qt::UserRole + 3;  // MarkKind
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

}  // namespace

TMarksPanel::TMarksPanel(QWidget* parent) : QTreeWidget(parent) {
    setColumnCount(2);
    setHeaderLabels({tr("时间"), tr("备注")});
    setRootIsDecorated(false);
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

    connect(this, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item) { emit JumpRequested(item->data(kTimeColumn, kPositionRole).toLongLong()); });
    connect(this, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        if (filling_ || column != kNoteColumn)
            return;
        filling_ = true;
        for (const int shown : {kTimeColumn, kNoteColumn})
            item->setToolTip(shown, item->text(kNoteColumn));
        filling_ = false;
        emit NoteEdited(item->data(kTimeColumn, kIdRole).toLongLong(), item->text(kNoteColumn));
    });
}

void TMarksPanel::SetMarks(const std::vector<Mark>& marks, std::int64_t current) {
    // A note being typed stays open, whatever happens meanwhile (the recording ends, the next one
    // starts): the rows are shown anew once it is closed.
    if (Editing()) {
        pending_ = Pending{marks, current};
        return;
    }
    pending_.reset();
    filling_ = true;
    clear();
    const bool hours = !marks.empty() && marks.back().positionMs >= 3'600'000;
    for (const Mark& mark : marks) {
        auto* item = new QTreeWidgetItem(this);
        QString time = FormatDuration(mark.positionMs, hours);
        if (mark.endMs)
            time += QStringLiteral("–") + FormatDuration(*mark.endMs, hours);
        if (mark.kind == MarkKind::Redact)
            time += QStringLiteral(" ") + tr("消音");
        item->setText(kTimeColumn, time);
        if (mark.endMs)
            item->setData(kTimeColumn, kEndRole, static_cast<qlonglong>(*mark.endMs));
        item->setData(kTimeColumn, kKindRole, static_cast<int>(mark.kind));
        item->setData(kTimeColumn, kIdRole, static_cast<qlonglong>(mark.id));
        item->setData(kTimeColumn, kPositionRole, static_cast<qlonglong>(mark.positionMs));
        item->setText(kNoteColumn, QString::fromStdString(mark.note));
        // The note in full where the row shows only its start.
        for (const int column : {kTimeColumn, kNoteColumn})
            item->setToolTip(column, QString::fromStdString(mark.note));
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        if (mark.id == current)
            setCurrentItem(item);
    }
    filling_ = false;
}

std::vector<Mark> TMarksPanel::Shown() const {
    std::vector<Mark> marks;
    for (int row = 0; row < topLevelItemCount(); ++row) {
        const QTreeWidgetItem* item = topLevelItem(row);
        const QVariant end = item->data(kTimeColumn, kEndRole);
        marks.push_back({item->data(kTimeColumn, kIdRole).toLongLong(),
                         item->data(kTimeColumn, kPositionRole).toLongLong(), item->text(kNoteColumn).toStdString(),
                         end.isValid() ? std::optional<std::int64_t>(end.toLongLong()) : std::nullopt,
                         static_cast<MarkKind>(item->data(kTimeColumn, kKindRole).toInt())});
    }
    return marks;
}

QTreeWidgetItem* TMarksPanel::ItemOf(std::int64_t id) const {
    for (int row = 0; row < topLevelItemCount(); ++row) {
        if (topLevelItem(row)->data(kTimeColumn, kIdRole).toLongLong() == id)
            return topLevelItem(row);
    }
    return nullptr;
}

QTreeWidgetItem* TMarksPanel::CurrentMark() const {
    QTreeWidgetItem* item = currentItem();
    return item != nullptr && item->isSelected() ? item : nullptr;
}

bool TMarksPanel::EditNote(std::int64_t id) {
    QTreeWidgetItem* item = ItemOf(id);
    if (item == nullptr)
        return false;
    setFocus();
    setCurrentItem(item, kNoteColumn);
    scrollToItem(item);
    editItem(item, kNoteColumn);
    return Editing();
}

bool TMarksPanel::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    // Whatever column was hit, it is the note that opens: the time is where the mark is.
    const QModelIndex note = index.isValid() ? index.siblingAtColumn(kNoteColumn) : index;
    const bool wasEditing = Editing();
    const bool opened = QTreeWidget::edit(note, trigger, event);
    if (opened && !wasEditing && Editing())
        emit EditingChanged(true);
    return opened;
}

void TMarksPanel::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    QTreeWidget::closeEditor(editor, hint);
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
    return QTreeWidget::event(event);
}

void TMarksPanel::keyPressEvent(QKeyEvent* event) {
    QTreeWidgetItem* item = CurrentMark();
    if (item != nullptr && !Editing() && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (IsEnter(event->key())) {
            emit JumpRequested(item->data(kTimeColumn, kPositionRole).toLongLong());
            return;
        }
        if (event->key() == Qt::Key_Delete) {
            emit DeleteRequested(item->data(kTimeColumn, kIdRole).toLongLong());
            return;
        }
    }
    QTreeWidget::keyPressEvent(event);
}

void TMarksPanel::contextMenuEvent(QContextMenuEvent* event) {
    // Where the pointer is, whichever part of the view the event came through.
    QTreeWidgetItem* item = event->reason() == QContextMenuEvent::Mouse
                                ? itemAt(viewport()->mapFromGlobal(event->globalPos()))
                                : CurrentMark();
    if (item == nullptr)
        return;
    setCurrentItem(item);
    const qint64 id = item->data(kTimeColumn, kIdRole).toLongLong();
    QMenu menu(this);
    QAction* editNote = menu.addAction(tr("编辑备注") + QStringLiteral("\tF2"));
    QAction* remove = menu.addAction(tr("删除标记") + QStringLiteral("\tDelete"));
    // A span's kind and its export; a place has neither.
    QAction* plain = nullptr;
    QAction* redact = nullptr;
    QAction* exportSpan = nullptr;
    if (item->data(kTimeColumn, kEndRole).isValid()) {
        menu.addSeparator();
        const bool redacted = static_cast<MarkKind>(item->data(kTimeColumn, kKindRole).toInt()) == MarkKind::Redact;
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
    QTreeWidget::paintEvent(event);
    if (topLevelItemCount() > 0)
        return;
    // An empty panel says how it fills, in the theme's placeholder colour, so that a reviewer who
    // has not met marks yet finds the key.
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(viewport()->rect().adjusted(6, 4, -6, -4), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                     tr("按 M 在听到的地方加一个标记"));
}

}  // namespace recplay
