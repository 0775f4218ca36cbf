#include "cli/spool.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace recplay {

namespace {

constexpr std::size_t kCopyPiece = 1 << 20;

std::string TemporariesFolder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && folder[0] == '/' ? std::string(folder) : std::string("/tmp");
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t count, int* err) {
    while (count > 0) {
        const ssize_t n = ::write(fd, data, count);
        if (n < 0 && errno == EINTR)
            continue;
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

int OpenPrivateTemporary(FileError* error) {
    const std::string folder = TemporariesFolder();
    // O_EXCL: the file can never be given a name, not even through /proc.
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        FailWith(error, folder, errno, "cannot make a temporary file");
        return -1;
    }
    std::string name = folder + "/recconv-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        FailWith(error, folder, errno, "cannot make a temporary file");
        return -1;
    }
    ::unlink(name.c_str());
    return fd;
}

bool CopyToDescriptor(int from, std::uint64_t length, int to, Sha256* digest, const std::string& fromName,
                      const std::string& toName, FileError* error) {
    std::vector<std::uint8_t> buffer(kCopyPiece);
    std::uint64_t offset = 0;
    while (offset < length) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length - offset, kCopyPiece));
        const ssize_t got = ::pread(from, buffer.data(), want, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got < 0 ? FailWith(error, fromName, errno)
                           : Fail(error, fromName, "ended early", FileErrorKind::Changed);
        const auto n = static_cast<std::size_t>(got);
        if (digest != nullptr)
            digest->Update({buffer.data(), n});
        int err = 0;
        if (!WriteAll(to, buffer.data(), n, &err))
            return FailWith(error, toName, err);
        offset += n;
    }
    return true;
}

StandardInput::~StandardInput() {
    if (owned && fd >= 0)
        ::close(fd);
}

bool TakeStandardInput(int fd, const std::string& shownName, bool hash, StandardInput* input, FileError* error) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return FailWith(error, shownName, errno);
    if (S_ISDIR(st.st_mode))
        return Fail(error, shownName, "is a directory", FileErrorKind::NotRegular);
    if (S_ISREG(st.st_mode)) {
        // `recconv - < call.DAT`: the recording is what is left of the file from where it stands.
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        input->fd = fd;
        input->owned = false;
        input->start = at > 0 ? static_cast<std::uint64_t>(at) : 0;
        input->size = static_cast<std::uint64_t>(st.st_size) > input->start
                          ? static_cast<std::uint64_t>(st.st_size) - input->start
                          : 0;
        if (hash) {
            auto digest = Sha256OfDescriptor(fd, input->start, input->size, error, shownName);
            if (!digest)
                return false;
            input->sha256 = std::move(*digest);
        }
        return true;
    }
    input->fd = OpenPrivateTemporary(error);
    if (input->fd < 0)
        return false;
    input->owned = true;
    input->start = 0;
    Sha256 digest;
    std::vector<std::uint8_t> buffer(kCopyPiece);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return FailWith(error, shownName, errno);
        if (got == 0)
            break;
        const auto n = static_cast<std::size_t>(got);
        if (hash)
            digest.Update({buffer.data(), n});
        int err = 0;
        if (!WriteAll(input->fd, buffer.data(), n, &err))
            return FailWith(error, shownName, err, "cannot be held in a temporary file");
        input->size += n;
    }
    if (hash)
        input->sha256 = digest.HexDigest();
    if (::lseek(input->fd, 0, SEEK_SET) != 0)
        return FailWith(error, shownName, errno, "cannot be held in a temporary file");
    return true;
}

}  // namespace recplay
