// An output that is either whole under its final name or absent, also after SIGKILL or a power
// cut: its data is written to a file without a name where the file system allows it (O_TMPFILE),
// else under a temporary name that the next run recognises and removes; it is flushed to disk
// before it takes its final name, and the folder after.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_io.h"

namespace recplay {

// Where a named temporary is recorded while it exists, so that a termination signal can remove
// it. Announce() comes before the file may appear and returns false when the run is stopping
// (nothing is created then); Forget() once the name is gone (removed or renamed away).
class TemporaryRegistry {
public:
    virtual ~TemporaryRegistry() = default;
    virtual bool Announce(const std::string& path) = 0;
    virtual void Created() = 0;
    virtual void Forget() = 0;
};

// Asked just before an output takes its final name and told just after, with nothing else given
// that name in between by this process: recconv's check that a run never replaces an output it
// made itself (two recordings whose names differ only in case, on a file system that folds case).
class PublishGuard {
public:
    virtual ~PublishGuard() = default;
    // False (with *error) keeps the final name as it is; the output is abandoned.
    virtual bool BeforePublish(const std::string& finalPath, FileError* error) = 0;
    // After BeforePublish() said yes: whether the output now has its final name.
    virtual void AfterPublish(const std::string& finalPath, bool published) = 0;
};

class DurableOutput {
public:
    DurableOutput() = default;
    ~DurableOutput();  // abandons an output that was not committed
    DurableOutput(const DurableOutput&) = delete;
    DurableOutput& operator=(const DurableOutput&) = delete;

    // Opens the file (for reading and writing, so that what was written can be read back) that
    // will become `finalPath`, with permission bits `mode` (less the umask,
    // as for any new file). `registry` (may be null) learns of every name the file has before
    // Commit() or Abandon(). `allowUnnamed` false forces the named scheme (for tests).
    bool Begin(const std::string& finalPath, unsigned mode, TemporaryRegistry* registry, FileError* error,
               bool allowUnnamed = true);
    int Descriptor() const { return fd_; }
    // True when the data has no name yet (O_TMPFILE).
    bool IsUnnamed() const { return unnamed_; }
    // Flushes the data to disk, gives it `finalPath` (replacing what was there), flushes the
    // folder and closes the descriptor.
    bool Commit(FileError* error);
    // Closes the descriptor and removes the temporary.
    void Abandon();
    // Consulted by Commit() (may be null).
    void SetPublishGuard(PublishGuard* guard) { guard_ = guard; }
    // False: Commit() fails (EEXIST) rather than replace a file under the final name.
    void SetReplace(bool replace) { replace_ = replace; }

private:
    bool Publish(FileError* error);
    int LinkUnnamed(const std::string& path) const;  // 0 or the errno value
    // The one loop over fresh temporary names beside the final one: `make` tries to create the
    // name it is given (0, or its errno); a name already taken is followed by another. The name
    // made, or empty with *error.
    std::string MakeTemporary(const std::function<int(const std::string&)>& make, FileError* error);
    bool CreateNamed(FileError* error);
    void ForgetTemporary();

    std::string final_;
    std::string temp_;  // the named temporary, when there is one
    TemporaryRegistry* registry_ = nullptr;
    PublishGuard* guard_ = nullptr;
    int fd_ = -1;
    unsigned mode_ = 0666;
    bool unnamed_ = false;
    bool replace_ = true;
};

// The parts of a temporary's name: ".NAME.recconv-PID@HOST.TAG.tmp".
struct TemporaryName {
    std::string finalName;  // NAME, possibly shortened
    long pid = 0;
    std::string host;
};

std::string TemporaryNameFor(std::string_view finalName, long pid, std::string_view host, std::string_view tag);
std::optional<TemporaryName> ParseTemporaryName(std::string_view fileName);

// This machine's name as temporaries carry it.
const std::string& HostTag();

// Removes the temporaries in `folder` that a recconv left behind: those of a process on this
// machine that no longer runs (or whose process id is now this run's own), and any untouched for
// `abandonedAfter`. Call before this run writes into `folder`. Returns how many were removed.
int RemoveStaleTemporaries(const std::string& folder, std::chrono::seconds abandonedAfter = std::chrono::hours(1));

}  // namespace recplay
