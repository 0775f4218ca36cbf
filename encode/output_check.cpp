/*
 * Decides whether an output file already on disk is complete for a known sample count.
 * CheckWholeOutput opens the path and examines the open descriptor rather than the name. It
 * refuses folders, other non-regular files and empty files, then passes the descriptor to CheckWav
 * or CheckCompressed. Each of them answers with an OutputCheck whose reason is short text for a
 * person, and the Descriptor holder closes the file on every return path.
 */
#include "encode/output_check.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <sndfile.h>
#include <vector>

#include "decode/wav.h"
#include "platform/file_io.h"
#include "platform/system.h"

namespace recplay {

namespace {

// Samples read back from the end of a compressed file: enough to cross a cut-off last frame.
constexpr sf_count_t kTailSamples = 4096;

// Closes the descriptor when it goes out of scope; -1 means nothing is open.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0)
            CloseDescriptor(fd);
    }
};

OutputCheck NotWhole(std::string reason) {
    return OutputCheck{false, std::move(reason)};
}

std::string SamplesText(std::uint64_t have, std::uint64_t expected) {
    return "holds " + std::to_string(have) + " samples instead of " + std::to_string(expected);
}

// Decides by size before reading anything: 160 expected samples need exactly 44 + 320 = 364 bytes,
// and a 204-byte file is reported as holding 80 samples instead of 160. Only then are the 44
// header bytes read and compared byte for byte with the header the writer makes for that size.
OutputCheck CheckWav(int fd, std::uint64_t size, std::uint64_t expectedSamples) {
    const std::uint64_t dataBytes = expectedSamples * 2;
    if (dataBytes > kMaxWavDataBytes)
        return NotWhole(WavTooLongReason(dataBytes));
    if (size != kWavHeaderBytes + dataBytes) {
        if (size < kWavHeaderBytes)
            return NotWhole("shorter than a WAV header");
        return NotWhole(SamplesText((size - kWavHeaderBytes) / 2, expectedSamples));
    }
    std::array<std::uint8_t, kWavHeaderBytes> header{};
    std::size_t got = 0;
    while (got < header.size()) {
        // Reads at offset got, so a short read resumes where it stopped; zero bytes means the file
        // ended early.
        const std::ptrdiff_t n = ReadDescriptorAt(fd, header.data() + got, header.size() - got, got);
        if (n <= 0)
            return NotWhole(n < 0 ? "cannot be read: " + ErrnoText(errno) : std::string("shorter than a WAV header"));
        got += static_cast<std::size_t>(n);
    }
    if (header != MakeWavHeader(static_cast<std::uint32_t>(dataBytes)))
        return NotWhole("its header does not describe " + std::to_string(expectedSamples) + " samples");
    return OutputCheck{true, {}};
}

// Maps a format to the libsndfile container type its file must report; CheckWholeOutput never
// sends WAV here.
int ContainerOf(OutputFormat format) {
    switch (format) {
        case OutputFormat::Flac: return SF_FORMAT_FLAC;
        case OutputFormat::Opus: return SF_FORMAT_OGG;
        case OutputFormat::Mp3: return SF_FORMAT_MPEG;
        case OutputFormat::Wav: break;
    }
    return SF_FORMAT_WAV;
}

OutputCheck CheckCompressed(int fd, OutputFormat format, std::uint64_t expectedSamples) {
    SF_INFO info{};
    // SF_FALSE keeps libsndfile from closing fd, which stays with the caller's Descriptor; the
    // Closer below frees the SNDFILE on every return.
    SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
    if (file == nullptr)
        return NotWhole(std::string("not a readable ") + InfoOf(format).name + " file: " + sf_strerror(nullptr));
    struct Closer {
        SNDFILE* file;
        ~Closer() { sf_close(file); }
    } closer{file};
    if ((info.format & SF_FORMAT_TYPEMASK) != ContainerOf(format))
        return NotWhole(std::string("not a ") + InfoOf(format).name + " file");
    if (info.channels != 1 || info.samplerate != static_cast<int>(kSampleRate))
        return NotWhole("not mono at 8000 samples per second");
    // A negative frame count is taken as zero before the comparison.
    const auto frames = static_cast<std::uint64_t>(std::max<sf_count_t>(info.frames, 0));
    if (frames != expectedSamples)
        return NotWhole(SamplesText(frames, expectedSamples));
    // The length comes from a header or the last page; a file cut short after them still has to
    // decode to its end.
    const sf_count_t start = std::max<sf_count_t>(info.frames - kTailSamples, 0);
    // For example, 10000 frames start the read at 5904 and decode the last 4096 samples, while a
    // 1000-frame file is decoded from its start.
    if (info.frames > 0 && sf_seek(file, start, SEEK_SET) != start)
        return NotWhole(std::string("its end cannot be decoded: ") + sf_strerror(file));
    std::vector<short> tail(static_cast<std::size_t>(info.frames - start));
    const auto wanted = static_cast<sf_count_t>(tail.size());
    if (wanted > 0 && sf_read_short(file, tail.data(), wanted) != wanted)
        return NotWhole("its end cannot be decoded");
    return OutputCheck{true, {}};
}

}  // namespace

// The checks use the status of the opened descriptor, so what is examined is what was opened.
OutputCheck CheckWholeOutput(const std::string& path, OutputFormat format, std::uint64_t expectedSamples) {
    Descriptor d;
    int err = 0;
    d.fd = OpenDescriptor(path, OpenFor::ReadingNoWait, &err);
    if (d.fd < 0) {
        // Windows does not open a folder as a file.
        const std::optional<PathStatus> there = StatusOf(path);
        if (there && there->kind == PathKind::Folder)
            return NotWhole("is a directory");
        return NotWhole(err == ENOENT ? std::string("missing") : "cannot be opened: " + ErrnoText(err));
    }
    const std::optional<PathStatus> st = StatusOfDescriptor(d.fd, &err);
    if (!st)
        return NotWhole("cannot be examined: " + ErrnoText(err));
    if (st->kind == PathKind::Folder)
        return NotWhole("is a directory");
    if (st->kind != PathKind::RegularFile)
        return NotWhole("not a regular file");
    if (st->size == 0)
        return NotWhole("empty");
    if (format == OutputFormat::Wav)
        return CheckWav(d.fd, st->size, expectedSamples);
    return CheckCompressed(d.fd, format, expectedSamples);
}

}  // namespace recplay
