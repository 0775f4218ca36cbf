// The POSIX side of file_io.h: opening and creating files with the flags that keep a FIFO, a
// symbolic link or a file planted by someone else from surprising us.
#include "platform/file_io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace recplay {

std::string ErrnoText(int err) {
    char text[256] = {};
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* message = strerror_r(err, text, sizeof text);
    return message != nullptr ? std::string(message) : std::string("error ") + std::to_string(err);
}

bool InputFile::Open(const std::string& path, FileError* error) {
    Close();
    path_ = path;
    // O_NONBLOCK keeps a FIFO given as a recording from hanging the open; it is cleared again
    // below for the regular files that we accept.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return FailWith(error, path, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return FailWith(error, path, err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return Fail(error, path, S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file",
                    FileErrorKind::NotRegular);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    fd_ = fd;
    owned_ = true;
    size_ = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool OutputFile::Create(const std::string& path, CreateMode mode, FileError* error, unsigned permissions) {
    path_ = path;
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY;
    switch (mode) {
        case CreateMode::Replace: flags |= O_TRUNC; break;
        case CreateMode::ReplaceNoFollow: flags |= O_TRUNC | O_NOFOLLOW; break;
        case CreateMode::CreateExclusive: flags |= O_EXCL | O_NOFOLLOW; break;
        case CreateMode::CreatePrivate:
            flags |= O_EXCL | O_NOFOLLOW | O_NONBLOCK;
            permissions = S_IRUSR | S_IWUSR;
            break;
    }
    const int fd = ::open(path.c_str(), flags, static_cast<mode_t>(permissions));
    if (fd < 0) {
        const int err = errno;
        if (err == ELOOP && mode != CreateMode::Replace)
            return Fail(error, path, "is a symbolic link; refusing to write through it", FileErrorKind::NotRegular);
        return FailWith(error, path, err);
    }
    if (mode == CreateMode::CreatePrivate) {
        // O_EXCL made it; the check costs one call and holds even on a file system that bends it.
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
            ::close(fd);
            return Fail(error, path, "is not a private file of ours; refusing to write into it",
                        FileErrorKind::NotRegular);
        }
    }
    return Attach(fd, path, true);
}

}  // namespace recplay
