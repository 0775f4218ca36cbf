// What the Windows sides share (platform/*_windows.cpp and the few others; never a portable file):
// UTF-8 paths to and from the wide-character API, Windows errors as errno values, and the handle
// behind a C runtime descriptor.
#pragma once

#include <windows.h>

#include <string>

namespace recplay::windows {

// UTF-8 to UTF-16 and back; invalid sequences become U+FFFD.
std::wstring Wide(const std::string& utf8);
std::string Narrow(const wchar_t* utf16, int length = -1);

// The errno value that says what a Windows error code says (EIO for those without one).
int ErrnoFrom(DWORD error);
// ErrnoFrom(GetLastError()), also left in errno.
int LastErrno();

// A C runtime descriptor that owns `handle` (binary mode); -1 with errno set, the handle closed.
int DescriptorFor(HANDLE handle, int flags);
HANDLE HandleOf(int fd);

}  // namespace recplay::windows
