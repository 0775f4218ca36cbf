// The Windows side of file_io.h: files opened through CreateFileW with UTF-16 names, shared so that
// others may read them (and rename or remove them: a rename must not wait for our handle to close).
#include "platform/file_io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

#include "platform/windows_support.h"
// After windows.h, which it needs.
#include <sddl.h>

namespace recplay {

using windows::LastErrno;
using windows::Wide;

std::string ErrnoText(int err) {
    // msvcrt knows the classic values only; these come from ErrnoFrom() too.
    switch (err) {
        case ENETDOWN: return "Network is down";
        case ETIMEDOUT: return "Connection timed out";
        case EOPNOTSUPP: return "Operation not supported";
        case EROFS: return "Read-only file system";
    }
    const char* message = std::strerror(err);
    return message != nullptr ? std::string(message) : std::string("error ") + std::to_string(err);
}

bool InputFile::Open(const std::string& path, FileError* error) {
    Close();
    path_ = path;
    const std::wstring name = Wide(path);
    const HANDLE handle =
        ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const int err = LastErrno();
        // A folder is refused as "access denied"; say what it is instead.
        const DWORD attributes = ::GetFileAttributesW(name.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return Fail(error, path, "is a directory", FileErrorKind::NotRegular);
        return FailWith(error, path, err);
    }
    LARGE_INTEGER size{};
    if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileSizeEx(handle, &size)) {
        ::CloseHandle(handle);
        return Fail(error, path, "not a regular file", FileErrorKind::NotRegular);
    }
    const int fd = windows::DescriptorFor(handle, _O_RDONLY);
    if (fd < 0)
        return FailWith(error, path, errno);
    fd_ = fd;
    owned_ = true;
    size_ = static_cast<std::uint64_t>(size.QuadPart);
    return true;
}

namespace {

// Full access for the file's owner and nobody else, without the folder's inherited entries.
class PrivateSecurity {
public:
    PrivateSecurity() {
        if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;OW)", SDDL_REVISION_1, &descriptor_,
                                                                   nullptr))
            attributes_.lpSecurityDescriptor = descriptor_;
    }
    ~PrivateSecurity() {
        if (descriptor_ != nullptr)
            ::LocalFree(descriptor_);
    }
    PrivateSecurity(const PrivateSecurity&) = delete;
    PrivateSecurity& operator=(const PrivateSecurity&) = delete;
    SECURITY_ATTRIBUTES* Attributes() { return descriptor_ != nullptr ? &attributes_ : nullptr; }
    bool Made() const { return descriptor_ != nullptr; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
};

}  // namespace

bool OutputFile::Create(const std::string& path, CreateMode mode, FileError* error, unsigned) {
    path_ = path;
    const std::wstring name = Wide(path);
    DWORD disposition = CREATE_ALWAYS;
    PrivateSecurity security;
    SECURITY_ATTRIBUTES* attributes = nullptr;
    switch (mode) {
        case CreateMode::Replace: break;
        case CreateMode::ReplaceNoFollow: {
            const DWORD existing = ::GetFileAttributesW(name.c_str());
            if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
                return Fail(error, path, "is a symbolic link; refusing to write through it", FileErrorKind::NotRegular);
            break;
        }
        // CREATE_NEW fails on any entry of that name, a link included: nothing is followed.
        case CreateMode::CreateExclusive: disposition = CREATE_NEW; break;
        case CreateMode::CreatePrivate:
            disposition = CREATE_NEW;
            if (!security.Made())
                return FailWith(error, path, LastErrno(), "cannot make a private file");
            attributes = security.Attributes();
            break;
    }
    const HANDLE handle = ::CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, attributes,
                                        disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const int err = LastErrno();
        const DWORD existing = ::GetFileAttributesW(name.c_str());
        if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return Fail(error, path, "is a directory", FileErrorKind::NotRegular);
        return FailWith(error, path, err);
    }
    const int fd = windows::DescriptorFor(handle, _O_WRONLY);
    if (fd < 0)
        return FailWith(error, path, errno);
    return Attach(fd, path, true);
}

}  // namespace recplay
