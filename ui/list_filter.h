// The list as the reviewer sees it: the folder's recordings in the order of the column chosen (names
// as the file manager orders them, figures by their value) and only those the filter line picks.
#pragma once

#include <QSortFilterProxyModel>

#include "filter/call_filter.h"
#include "ui/recording_list.h"

namespace recplay {

class RecordingListProxy : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit RecordingListProxy(RecordingListModel* model, QObject* parent = nullptr);

    void SetFilter(CallFilter filter);
    const CallFilter& Filter() const { return filter_; }
    // Whether source row `a` comes before source row `b` in the order shown.
    bool ShownBefore(int a, int b) const;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    // Before in ascending order of `column`; rows alike in it in the order of their names.
    bool Before(int a, int b, int column) const;

    RecordingListModel* model_;
    CallFilter filter_;
};

}  // namespace recplay
