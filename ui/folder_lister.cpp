#include "ui/folder_lister.h"

#include <dirent.h>
#include <sys/stat.h>

#include <QFile>
#include <QDeadlineTimer>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <fstream>
#include <set>

#include "platform/paths.h"
#include "ui/controls.h"

namespace recplay {

namespace {

// Names that a folder's ".hidden" file lists, one a line: the desktop's way of hiding a file whose
// name does not start with a dot.
std::set<std::string> HiddenNames(const std::string& folder) {
    std::set<std::string> names;
    std::ifstream in(JoinPath(folder, ".hidden"), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            names.insert(line);
    }
    return names;
}

}  // namespace

FolderListing ListFolder(const std::string& folder) {
    FolderListing listing;
    listing.folder = folder;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        listing.error = errno;
        return listing;
    }
    const std::set<std::string> hidden = HiddenNames(folder);
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name.empty() || name.front() == '.' || hidden.count(name) != 0)
            continue;
        std::string path = JoinPath(folder, name);
        struct stat status {};
        const bool known = ::stat(path.c_str(), &status) == 0;
        // A link to a folder is a folder; a dangling link is still an entry of the folder.
        if (known && S_ISDIR(status.st_mode))
            continue;
        FolderEntry kept;
        kept.displayName = QFile::decodeName(QByteArray::fromStdString(name));
        kept.name = std::move(name);
        kept.path = std::move(path);
        if (known) {
            kept.sizeBytes = static_cast<qint64>(status.st_size);
            kept.modified = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(status.st_mtim.tv_sec));
        }
        listing.entries.push_back(std::move(kept));
    }
    // readdir ends with errno untouched, or set when the folder could not be read to its end.
    if (errno != 0 && listing.entries.empty())
        listing.error = errno;
    ::closedir(dir);
    std::sort(listing.entries.begin(), listing.entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
        const int order = CompareNames(a.displayName, b.displayName);
        return order != 0 ? order < 0 : a.name < b.name;
    });
    return listing;
}

FolderLister::FolderLister(QObject* parent) : QObject(parent) {
    qRegisterMetaType<std::shared_ptr<recplay::FolderListing>>("std::shared_ptr<recplay::FolderListing>");
}

FolderLister::~FolderLister() {
    for (QThread* thread : threads_) {
        thread->disconnect(this);
        thread->wait();
        delete thread;
    }
}

void FolderLister::Start(const std::string& folder) {
    const std::uint64_t generation = ++generation_;
    ++running_;
    auto result = std::make_shared<std::shared_ptr<FolderListing>>();
    QThread* thread =
        QThread::create([folder, result] { *result = std::make_shared<FolderListing>(ListFolder(folder)); });
    threads_.push_back(thread);
    latest_ = thread;
    // Read only after the thread has finished: QThread::finished and wait() order it after the write.
    connect(thread, &QThread::finished, this, [this, thread, result, generation] {
        --running_;
        threads_.erase(std::remove(threads_.begin(), threads_.end(), thread), threads_.end());
        if (latest_ == thread)
            latest_ = nullptr;
        thread->deleteLater();
        if (generation == generation_ && delivered_ < generation) {
            delivered_ = generation;
            emit Listed(*result);
        }
    });
    latestResult_ = result;
    thread->start();
}

std::shared_ptr<FolderListing> FolderLister::Wait(int milliseconds) {
    if (latest_ == nullptr || delivered_ >= generation_ || !latest_->wait(QDeadlineTimer(milliseconds)))
        return nullptr;
    delivered_ = generation_;
    return *latestResult_;
}

}  // namespace recplay
