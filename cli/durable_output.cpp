/*
 * Writes an output so that it appears under its final name whole or not at all. Begin opens an
 * unnamed file in the target's folder, or, when the file system lacks unnamed files, a named
 * temporary beside the target. Commit flushes the data, consults the optional guard, publishes by
 * linking or renaming into place, closes the descriptor and flushes the folder. Temporary names
 * carry the final name, the process id and the host, so RemoveStaleTemporaries can recognise
 * leftovers later. An optional registry is told of each temporary name before it is created and
 * again after, and Abandon (also run by the destructor) closes and removes anything unfinished.
 */
#include "cli/durable_output.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <random>

#include "platform/system.h"

#include "platform/paths.h"

namespace recplay {

namespace {

constexpr std::string_view kMarker = ".recconv-";
constexpr std::string_view kSuffix = ".tmp";
// ParseTemporaryName accepts only a tag of exactly this length, so the two must stay in step.
constexpr std::size_t kTagLength = 6;
// NAME is cut so that the decorations still fit in 255 bytes.
constexpr std::size_t kMaxNameInTemporary = 150;
constexpr std::size_t kMaxHostInTemporary = 40;

std::string RandomTag() {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 generator{std::random_device{}()};
    // sizeof counts the terminating NUL, so the last usable index is sizeof - 2: 62 characters
    // give indices 0 to 61.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
    std::string tag(kTagLength, '\0');
    for (char& c : tag)
        c = kAlphabet[pick(generator)];
    return tag;
}

std::string FolderForOpen(std::string_view path) {
    const std::string_view folder = FolderOf(path);
    // A bare file name has an empty folder, which becomes "." so that opening and syncing still
    // have a folder to work on.
    return folder.empty() ? std::string(".") : std::string(folder);
}

bool FlushFolder(const std::string& folder, FileError* error) {
    const int err = SyncFolder(folder);
    // Succeeds only when the sync returns 0; otherwise the error goes through FailWith and names
    // the folder.
    return err == 0 || FailWith(error, folder, err, "cannot flush the folder");
}

}  // namespace

const std::string& HostTag() {
    // Computed once per process, so every temporary name and every staleness check compares the
    // same host text.
    static const std::string tag = [] {
        const std::string name = MachineName();
        std::string clean;
        // Any character other than letters, digits, '-' and '.' becomes '_', so "my host/1" gives
        // "my_host_1"; at most 40 characters are kept.
        for (const char* c = name.c_str(); *c != '\0' && clean.size() < kMaxHostInTemporary; ++c) {
            const bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
                               *c == '-' || *c == '.';
            clean += plain ? *c : '_';
        }
        return clean.empty() ? std::string("localhost") : clean;
    }();
    return tag;
}

std::string TemporaryNameFor(std::string_view finalName, long pid, std::string_view host, std::string_view tag) {
    std::string name = ".";
    name.append(finalName.substr(0, kMaxNameInTemporary));
    name.append(kMarker);
    name.append(std::to_string(pid));
    name.push_back('@');
    name.append(host.substr(0, kMaxHostInTemporary));
    name.push_back('.');
    name.append(tag);
    name.append(kSuffix);
    return name;
}

std::optional<TemporaryName> ParseTemporaryName(std::string_view name) {
    // ".tmp" itself starts with the dot and ends with the suffix: they must not overlap.
    if (name.size() <= 1 + kSuffix.size() || !name.starts_with('.') || !name.ends_with(kSuffix))
        return std::nullopt;
    name.remove_prefix(1);
    name.remove_suffix(kSuffix.size());
    // rfind is used because the final name may itself contain the marker; the last occurrence is
    // the one TemporaryNameFor appended.
    const auto marker = name.rfind(kMarker);
    if (marker == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = name.substr(marker + kMarker.size());  // PID@HOST.TAG
    const auto at = rest.find('@');
    // The dot is searched from the end because the host may contain dots; at > 0 requires a pid,
    // and dot > at + 1 requires a host.
    const auto dot = rest.rfind('.');
    if (at == std::string_view::npos || at == 0 || dot == std::string_view::npos || dot <= at + 1 ||
        rest.size() - dot - 1 != kTagLength)
        return std::nullopt;
    // Only what TemporaryNameFor() makes: parts within its limits, a process id without leading
    // zeros.
    if (marker > kMaxNameInTemporary || dot - at - 1 > kMaxHostInTemporary || (rest[0] == '0' && at > 1))
        return std::nullopt;
    TemporaryName parsed;
    for (const char c : rest.substr(0, at)) {
        // Rejecting a value above 100,000,000 before the next multiply keeps the pid from
        // overflowing on long digit runs.
        if (c < '0' || c > '9' || parsed.pid > 100'000'000)
            return std::nullopt;
        parsed.pid = parsed.pid * 10 + (c - '0');
    }
    parsed.finalName = std::string(name.substr(0, marker));
    parsed.host = std::string(rest.substr(at + 1, dot - at - 1));
    return parsed;
}

int RemoveStaleTemporaries(const std::string& folder, std::chrono::seconds abandonedAfter) {
    std::vector<std::string> names;
    int listError = 0;
    // A folder that cannot be listed counts as nothing removed.
    if (!ListFolder(folder.empty() ? std::string(".") : folder, &names, &listError))
        return 0;
    const long self = ProcessId();
    const auto now = std::chrono::system_clock::now();
    int removed = 0;
    for (const std::string& name : names) {
        const auto parsed = ParseTemporaryName(name);
        if (!parsed)
            continue;
        const std::string path = JoinPath(folder, name);
        const std::optional<PathStatus> status = StatusOf(path, false);
        // Only regular files are considered, so a folder or a device that happens to match the
        // pattern is left alone.
        if (!status || status->kind != PathKind::RegularFile)
            continue;
        const bool ours = parsed->host == HostTag();
        const auto modified = std::chrono::system_clock::from_time_t(static_cast<std::time_t>(status->modifiedSeconds));
        // A process that is still writing touches its file all the time; one on another machine
        // cannot be asked whether it runs.
        const bool stale =
            (ours && (parsed->pid == self || ProcessIsGone(parsed->pid))) || now - modified > abandonedAfter;
        // Failed removals are ignored and not counted.
        if (stale && RemoveEntry(path) == 0)
            ++removed;
    }
    return removed;
}

DurableOutput::~DurableOutput() {
    Abandon();
}

bool DurableOutput::Begin(const std::string& finalPath, unsigned mode, TemporaryRegistry* registry, FileError* error,
                          bool allowUnnamed) {
    // Abandon runs first so that a reused object drops its earlier descriptor and temporary before
    // starting again.
    Abandon();
    final_ = finalPath;
    registry_ = registry;
    // Only the permission bits are kept, so 0100644 becomes 0644.
    mode_ = mode & 0777;
    if (allowUnnamed) {
        int err = 0;
        fd_ = OpenUnnamed(FolderForOpen(finalPath), mode_, &err);
        if (fd_ >= 0) {
            unnamed_ = true;
            return true;
        }
        // Only a file system (or kernel) without unnamed files is worth the named way; anything
        // else (a read-only or missing folder) fails the same for a name.
        if (err != EOPNOTSUPP)
            return FailWith(error, finalPath, err);
    }
    return CreateNamed(error);
}

std::string DurableOutput::MakeTemporary(const std::function<int(const std::string&)>& make, FileError* error) {
    // Up to 32 fresh tags are tried, and only EEXIST leads to another try; any other error ends
    // the attempt at once.
    for (int attempt = 0; attempt < 32; ++attempt) {
        std::string temp =
            std::string(FolderOf(final_)) + TemporaryNameFor(FileNameOf(final_), ProcessId(), HostTag(), RandomTag());
        // The name is announced before it exists, so the registry knows of it even if creation is
        // interrupted; a refusal reports the output as cancelled.
        if (registry_ != nullptr && !registry_->Announce(temp)) {
            Fail(error, final_, "interrupted", FileErrorKind::Cancelled);
            return {};
        }
        const int err = make(temp);
        if (err == 0) {
            if (registry_ != nullptr)
                registry_->Created();
            return temp;
        }
        if (registry_ != nullptr)
            registry_->Forget();
        if (err != EEXIST) {
            FailWith(error, final_, err);
            return {};
        }
    }
    Fail(error, final_, "no free temporary name");
    return {};
}

bool DurableOutput::CreateNamed(FileError* error) {
    temp_ = MakeTemporary(
        [&](const std::string& temp) {
            int err = 0;
            fd_ = OpenDescriptor(temp, OpenFor::CreatingNew, &err, mode_);
            return fd_ >= 0 ? 0 : err;
        },
        error);
    return !temp_.empty();
}

int DurableOutput::LinkUnnamed(const std::string& path) const {
    return NameUnnamed(fd_, path);
}

// Gives the flushed data its final name (replacing what is there); abandons it on failure.
bool DurableOutput::Publish(FileError* error) {
    if (unnamed_) {
        // Straight to the final name when it is free: one step, nothing to clean up.
        if (const int linkError = LinkUnnamed(final_); linkError != 0) {
            // An existing target blocks the link; that is fatal unless replacing is allowed.
            if (linkError != EEXIST || !replace_) {
                Abandon();
                return FailWith(error, final_, linkError);
            }
            // Replacing needs rename(), which takes a name: give the data a temporary one first.
            std::string temp =
                MakeTemporary([&](const std::string& candidate) { return LinkUnnamed(candidate); }, error);
            if (temp.empty()) {
                Abandon();
                return false;
            }
            temp_ = std::move(temp);
        }
    }
    if (!temp_.empty()) {
        // replace_ chooses between overwriting the target and refusing to overwrite it.
        if (const int err = replace_ ? ReplaceEntry(temp_, final_) : MoveEntryNoReplace(temp_, final_); err != 0) {
            Abandon();
            return FailWith(error, final_, err);
        }
        // After the rename the temporary name no longer exists, so it is forgotten; otherwise
        // Abandon would remove the file under that name.
        ForgetTemporary();
    }
    return true;
}

bool DurableOutput::Commit(FileError* error) {
    if (fd_ < 0)
        return Fail(error, final_, "nothing to commit");
    if (const int err = SyncDescriptor(fd_); err != 0) {
        Abandon();
        return FailWith(error, final_, err, "cannot flush to disk");
    }
    // The guard can veto publishing, and afterwards it learns whether publishing succeeded.
    if (guard_ != nullptr && !guard_->BeforePublish(final_, error)) {
        Abandon();
        return false;
    }
    const bool published = Publish(error);
    if (guard_ != nullptr)
        guard_->AfterPublish(final_, published);
    if (!published)
        return false;
    const int fd = fd_;
    // The descriptor is cleared before it is closed, so a failing close cannot lead Abandon to
    // close it a second time; by then the data is already published.
    fd_ = -1;
    unnamed_ = false;
    if (const int err = CloseDescriptor(fd); err != 0)
        return FailWith(error, final_, err);
    // Flushing the folder makes the new directory entry itself durable, not just the file's
    // contents.
    return FlushFolder(FolderForOpen(final_), error);
}

void DurableOutput::ForgetTemporary() {
    if (temp_.empty())
        return;
    temp_.clear();
    if (registry_ != nullptr)
        registry_->Forget();
}

void DurableOutput::Abandon() {
    if (fd_ >= 0)
        CloseDescriptor(fd_);
    fd_ = -1;
    unnamed_ = false;
    if (!temp_.empty()) {
        // An unnamed file has no name to remove; closing its descriptor is all that is needed.
        RemoveEntry(temp_);
        ForgetTemporary();
    }
}

}  // namespace recplay
