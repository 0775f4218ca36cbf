// Helpers shared by the fuzz targets: a failed invariant aborts with a message (libFuzzer then keeps
// the input), and an in-memory file lets the real file layer read the fuzz input without touching
// the disk.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

namespace recplay::fuzz {

// An anonymous in-memory regular file, made once per process and refilled for every input.
class MemoryFile {
public:
    explicit MemoryFile(const char* name) : fd_(::memfd_create(name, MFD_CLOEXEC)) { FUZZ_CHECK(fd_ >= 0); }
    ~MemoryFile() { ::close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // Replaces the contents and rewinds, so a reader starts at byte 0.
    void Fill(std::span<const std::uint8_t> bytes) {
        FUZZ_CHECK(::ftruncate(fd_, 0) == 0);
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t put = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
            FUZZ_CHECK(put > 0);
            done += static_cast<std::size_t>(put);
        }
        Rewind();
    }
    void Rewind() { FUZZ_CHECK(::lseek(fd_, 0, SEEK_SET) == 0); }
    int fd() const { return fd_; }

private:
    int fd_;
};

}  // namespace recplay::fuzz
