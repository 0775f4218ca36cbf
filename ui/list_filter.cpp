#include "ui/list_filter.h"

#include <QFile>

namespace recplay {

RecordingListProxy::RecordingListProxy(RecordingListModel* model, QObject* parent)
    : QSortFilterProxyModel(parent), model_(model) {
    setSourceModel(model);
    // Figures come while the list is shown: a row moves to its place, and appears or goes as the
    // filter says, as they arrive.
    setDynamicSortFilter(true);
}

void RecordingListProxy::SetFilter(CallFilter filter) {
    filter_ = std::move(filter);
    invalidateRowsFilter();
}

bool RecordingListProxy::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
    return filter_.Empty() || filter_.Matches(model_->Facts(sourceRow));
}

bool RecordingListProxy::Before(int a, int b, int column) const {
    const auto byName = [&] {
        const TShellFolder& x = model_->Entry(a);
        const TShellFolder& y = model_->Entry(b);
        const int order = CompareNames(x.DisplayName(), y.DisplayName());
        return order != 0 ? order < 0 : x.PathName() < y.PathName();
    };
    if (column == RecordingListModel::kName)
        return byName();
    if (column == RecordingListModel::kType) {
        const QString x = model_->index(a, column).data().toString();
        const QString y = model_->index(b, column).data().toString();
        return x != y ? x < y : byName();
    }
    // A figure not known yet sorts below every known one.
    const std::optional<double> x = model_->SortValue(a, column);
    const std::optional<double> y = model_->SortValue(b, column);
    if (x != y)
        return x < y;
    return byName();
}

bool RecordingListProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    return Before(left.row(), right.row(), left.column());
}

bool RecordingListProxy::ShownBefore(int a, int b) const {
    const int column = sortColumn() < 0 ? RecordingListModel::kName : sortColumn();
    return sortOrder() == Qt::AscendingOrder ? Before(a, b, column) : Before(b, a, column);
}

}  // namespace recplay
