// Reads a folder's entries off the user-interface thread: a folder of tens of thousands of
// recordings takes long enough to stat that the window would stop answering meanwhile.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QThread;

namespace recplay {

// One non-folder, non-hidden entry of a folder.
struct FolderEntry {
    std::string name;     // bytes
    std::string path;     // the folder joined with the name, bytes
    QString displayName;  // the name decoded for display
    qint64 sizeBytes = 0;
    QDateTime modified;
};

struct FolderListing {
    std::string folder;
    int error = 0;                     // errno of a folder that could not be read; its entries are then empty
    std::vector<FolderEntry> entries;  // in the list's order of names (CompareNames, then bytes)
};

// Lists `folder` now, on the calling thread.
FolderListing ListFolder(const std::string& folder);

// Lists folders on threads of its own and reports each listing on the owner's thread. Only the
// listing asked for last is reported: an older one that ends later is dropped.
class FolderLister : public QObject {
    Q_OBJECT
public:
    explicit FolderLister(QObject* parent = nullptr);
    ~FolderLister() override;  // waits for a listing still running

    void Start(const std::string& folder);
    bool Busy() const { return running_ != 0; }
    // The listing asked for last, when it is done within `milliseconds`; it is then not reported
    // by Listed. Null when it takes longer (it is reported later).
    std::shared_ptr<FolderListing> Wait(int milliseconds);

signals:
    void Listed(std::shared_ptr<recplay::FolderListing> listing);

private:
    std::uint64_t generation_ = 0;
    std::uint64_t delivered_ = 0;  // the newest generation reported or taken by Wait
    int running_ = 0;
    std::vector<QThread*> threads_;
    QThread* latest_ = nullptr;
    std::shared_ptr<std::shared_ptr<FolderListing>> latestResult_;  // written by latest_ before it finishes
};

}  // namespace recplay
