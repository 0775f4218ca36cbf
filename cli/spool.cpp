/*
 * Moves bytes between descriptors for the spooled cases. CopyToDescriptor streams a rewound
 * temporary out to its destination, hashing on the way. TakeStandardInput fills a StandardInput
 * whose descriptor, start and size describe the whole recording. A regular file on standard input
 * is used in place from its current position, and its digest is taken with positioned reads.
 * Anything else is copied into a private temporary, hashed as it passes, and rewound to 0 before
 * the function returns.
 */
#include "cli/spool.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/system.h"

namespace recplay {

namespace {

constexpr std::size_t kCopyPiece = 1 << 20;

// Loops over short writes. A write that returns 0 is reported as ENOSPC, since errno says nothing
// in that case.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t count, int* err) {
    while (count > 0) {
        const std::ptrdiff_t n = WriteDescriptor(fd, data, count);
        if (n <= 0) {
            *err = n < 0 ? errno : ENOSPC;
            return false;
        }
        data += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool CopyToDescriptor(int from, std::uint64_t length, int to, Sha256* digest, const std::string& fromName,
                      const std::string& toName, FileError* error) {
    std::vector<std::uint8_t> buffer(kCopyPiece);
    std::uint64_t offset = 0;
    while (offset < length) {
        // Reads by offset from 0 up to `length`, at most 1 MiB at a time. A read of 0 before
        // `length` means the source got shorter, and it is reported as Changed.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length - offset, kCopyPiece));
        const std::ptrdiff_t got = ReadDescriptorAt(from, buffer.data(), want, offset);
        if (got <= 0)
            return got < 0 ? FailWith(error, fromName, errno)
                           : Fail(error, fromName, "ended early", FileErrorKind::Changed);
        const auto n = static_cast<std::size_t>(got);
        // The digest sees exactly the bytes that are about to be written, in the same order.
        if (digest != nullptr)
            digest->Update({buffer.data(), n});
        int err = 0;
        if (!WriteAll(to, buffer.data(), n, &err))
            return FailWith(error, toName, err);
        offset += n;
    }
    return true;
}

// Closes only a temporary it opened itself; a regular file on standard input is borrowed and stays
// open.
StandardInput::~StandardInput() {
    if (owned && fd >= 0)
        CloseDescriptor(fd);
}

bool TakeStandardInput(int fd, const std::string& shownName, bool hash, StandardInput* input, FileError* error) {
    int err = 0;
    const std::optional<PathStatus> st = StatusOfDescriptor(fd, &err);
    if (!st)
        return FailWith(error, shownName, err);
    if (st->kind == PathKind::Folder)
        return Fail(error, shownName, "is a directory", FileErrorKind::NotRegular);
    if (st->kind == PathKind::RegularFile) {
        // `recconv - < call.DAT`: the recording is what is left of the file from where it stands.
        const std::int64_t at = SeekDescriptor(fd, 0, SEEK_CUR);
        input->fd = fd;
        input->owned = false;
        // Take a 10 000-byte file already read to byte 4 000: start is 4 000 and size is 6 000. A
        // failed seek (negative) counts as 0, and a position past the end gives size 0.
        input->start = at > 0 ? static_cast<std::uint64_t>(at) : 0;
        input->size = st->size > input->start ? st->size - input->start : 0;
        if (hash) {
            auto digest = Sha256OfDescriptor(fd, input->start, input->size, error, shownName);
            if (!digest)
                return false;
            input->sha256 = std::move(*digest);
        }
        return true;
    }
    // A pipe's length is unknown until its end, so the pipe is spooled whole. Once fd is set,
    // input->owned is true, so any failure below still leaves the temporary to the destructor to
    // close.
    input->fd = OpenPrivateTemporary(&err);
    if (input->fd < 0)
        return FailWith(error, shownName, err, "cannot be held in a temporary file");
    input->owned = true;
    input->start = 0;
    Sha256 digest;
    std::vector<std::uint8_t> buffer(kCopyPiece);
    for (;;) {
        const std::ptrdiff_t got = ReadDescriptor(fd, buffer.data(), buffer.size());
        if (got < 0)
            return FailWith(error, shownName, errno);
        if (got == 0)
            break;
        const auto n = static_cast<std::size_t>(got);
        if (hash)
            digest.Update({buffer.data(), n});
        if (!WriteAll(input->fd, buffer.data(), n, &err))
            return FailWith(error, shownName, err, "cannot be held in a temporary file");
        input->size += n;
    }
    if (hash)
        input->sha256 = digest.HexDigest();
    // Rewinds so that reading begins at `start`, which is 0 for a temporary.
    if (SeekDescriptor(input->fd, 0, SEEK_SET) != 0)
        return FailWith(error, shownName, errno, "cannot be held in a temporary file");
    return true;
}

}  // namespace recplay
