// --tar: a shard's outputs in one tar file (POSIX ustar, pax headers for long names), with a JSON
// Lines index beside it that tells each member's name, where its data starts, its size, duration and
// SHA-256, so that one member can be fetched from an object store with a ranged read. Both are
// written as every output is: without a name (or under a temporary one) until they are whole, the
// index named first and the tar last, and neither ever replaces a file. A shard that is killed
// leaves no tar under its name. --tar-list and --tar-extract read such files back.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/durable_output.h"
#include "cli/expected.h"
#include "platform/file_io.h"

namespace recplay {

// The index's name for a tar file: "shard-3.tar" -> "shard-3.tar.index.jsonl".
std::string TarIndexPathFor(const std::string& tarPath);

// One member as the index tells it.
struct TarMember {
    std::string name;
    std::uint64_t offset = 0;  // of its data, from the start of the tar file
    std::uint64_t size = 0;
    std::uint64_t samples = 0;
    std::string sha256;
    std::string input;        // the recording it was converted from
    std::string inputSha256;  // empty when not known
};

// The header blocks that introduce a member of `size` bytes named `name` (ustar; a pax header first
// when the name does not fit ustar's fields), `mode` its permission bits, `mtime` in seconds.
std::vector<std::uint8_t> TarHeaderBlocks(std::string_view name, std::uint64_t size, unsigned mode, std::int64_t mtime);

// The index line of a member: {"name": ..., "offset": N, "size": N, "samples": N, "seconds": S,
// "sha256": ..., "input": ..., "inputSha256": ...}.
std::string TarIndexLine(const TarMember& member);

class TarShardWriter {
public:
    TarShardWriter() = default;
    ~TarShardWriter();  // abandons what was not committed
    TarShardWriter(const TarShardWriter&) = delete;
    TarShardWriter& operator=(const TarShardWriter&) = delete;

    // Starts the tar that becomes `path` (its index beside it); `mode` as for an output.
    // The registries learn of the temporaries' names, for the termination signals.
    bool Begin(const std::string& path, unsigned mode, TemporaryRegistry* tarRegistry, TemporaryRegistry* indexRegistry,
               FileError* error);

    // Appends `size` bytes of `fd` (from its offset 0) as member `member.name`; fills in
    // member.offset and member.sha256. From any thread. False with *error when the tar could not
    // be written (the tar is then broken: every later Append() and Commit() fail too).
    bool Append(int fd, std::uint64_t size, unsigned mode, std::int64_t mtime, TarMember* member, FileError* error);

    std::size_t MemberCount() const;

    // Ends the tar, writes and names the index, then names the tar; neither replaces a file.
    bool Commit(FileError* error);
    void Abandon();

private:
    bool WriteLocked(const std::uint8_t* data, std::size_t count, FileError* error);

    mutable std::mutex mutex_;
    std::string path_;
    unsigned mode_ = 0666;
    TemporaryRegistry* indexRegistry_ = nullptr;
    DurableOutput tar_;
    std::uint64_t offset_ = 0;
    std::vector<TarMember> members_;
    FileError broken_;  // set once a write failed
    bool begun_ = false;
};

// The members of the tar file at `path` ("-": standard input): from its index when there is one
// beside it (checked against the tar's size), else read from the tar's headers (sizes and offsets
// only; no digest).
Expected<std::vector<TarMember>, FileError> ListTar(const std::string& path);

// Writes the members named in `names` (all when empty) of the tar at `path` ("-": standard input)
// below `folder` (as their names say, folders made as needed), or the single one to `outputFile`
// ("-": standard output) when it is not empty. Each member is checked against the index's SHA-256
// when there is one, and written durably. A name that climbs out with ".." or is absolute is
// refused. `told` gets a problem per member (its name and why); false when any.
using TarProblem = std::function<void(const std::string& name, const std::string& reason)>;
bool ExtractTar(const std::string& path, const std::vector<std::string>& names, const std::string& folder,
                const std::string& outputFile, const TarProblem& told);

}  // namespace recplay
