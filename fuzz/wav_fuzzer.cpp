// The WAV wrapper under any data and any way of delivering it. Whatever the path, a WAV file that is
// reported as written has a header that describes exactly the data behind it, and that data equals
// the input byte for byte. The first bytes of the input choose the path:
// - PcmToWav between two real files (and onto its own source, which it must refuse);
// - WavFileSink on a seekable in-memory file, fed in pieces of chosen sizes as bytes or as
//   samples, after a header that announced a chosen (maybe wrong, maybe impossible) size;
// - WavFileSink on a pipe, which cannot be rewound: a wrong announcement must fail, not lie;
// - ParseWavHeader on the data as a file's first bytes and any file size: it accepts or gives a
//   reason, and what it accepts lies within the bytes and the file. Every WAV the writer made
//   reads back as exactly its data.
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/converters.h"
#include "decode/wav.h"
#include "fuzz/fuzz_support.h"

namespace recplay {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t Le32(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t Le16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// The whole WAV file: the fixed header for 16-bit mono at 8000/s, sizes matching what follows.
void CheckWav(const Bytes& wav, std::span<const std::uint8_t> data) {
    FUZZ_CHECK(wav.size() == kWavHeaderBytes + data.size());
    FUZZ_CHECK(std::memcmp(wav.data(), "RIFF", 4) == 0);
    FUZZ_CHECK(Le32(wav, 4) == wav.size() - 8);
    FUZZ_CHECK(std::memcmp(wav.data() + 8, "WAVEfmt ", 8) == 0);
    FUZZ_CHECK(Le32(wav, 16) == 16);
    FUZZ_CHECK(Le16(wav, 20) == 1 && Le16(wav, 22) == 1);
    FUZZ_CHECK(Le32(wav, 24) == 8000 && Le32(wav, 28) == 16000);
    FUZZ_CHECK(Le16(wav, 32) == 2 && Le16(wav, 34) == 16);
    FUZZ_CHECK(std::memcmp(wav.data() + 36, "data", 4) == 0);
    FUZZ_CHECK(Le32(wav, 40) == data.size());
    FUZZ_CHECK(data.empty() || std::memcmp(wav.data() + kWavHeaderBytes, data.data(), data.size()) == 0);

    WavLayout layout;
    std::string reason;
    FUZZ_CHECK(ParseWavHeader(std::span(wav).first(std::min(wav.size(), kWavHeadBytes)), wav.size(), &layout, &reason));
    FUZZ_CHECK(layout.dataOffset == static_cast<std::int64_t>(kWavHeaderBytes));
    FUZZ_CHECK(layout.sampleCount == static_cast<std::int64_t>(data.size() / kWavBytesPerSample));
}

void ReadHeader(std::span<const std::uint8_t> head, std::uint64_t fileSize) {
    WavLayout layout{-1, -1};
    std::string reason;
    if (!ParseWavHeader(head, fileSize, &layout, &reason)) {
        FUZZ_CHECK(!reason.empty());
        FUZZ_CHECK(layout.dataOffset == -1 && layout.sampleCount == -1);
        return;
    }
    FUZZ_CHECK(layout.dataOffset >= 20 && static_cast<std::uint64_t>(layout.dataOffset) <= head.size());
    FUZZ_CHECK(layout.sampleCount >= 0 && layout.sampleCount <= 0x7FFFFFFF);
    const std::uint64_t end = static_cast<std::uint64_t>(layout.dataOffset) +
                              static_cast<std::uint64_t>(layout.sampleCount) * kWavBytesPerSample;
    FUZZ_CHECK(layout.sampleCount == 0 || end <= fileSize);
}

Bytes ReadAll(int fd) {
    Bytes all;
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        FUZZ_CHECK(got >= 0);
        if (got == 0)
            return all;
        all.insert(all.end(), buffer, buffer + got);
    }
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    FUZZ_CHECK(in.good());
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    FUZZ_CHECK(out.good());
}

// A private folder for the file-to-file path, removed when the process ends normally.
struct Folder {
    Folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "recplay-wav-fuzz-XXXXXX").string();
        FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
        path = pattern + "/";
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

void FileToFile(std::span<const std::uint8_t> data) {
    static Folder folder;
    const std::string source = folder.path + "tmp.PCM";
    const std::string target = folder.path + "tmp.wav";
    WriteFile(source, data);
    FileError error;
    FUZZ_CHECK(PcmToWav(source, target, &error));
    CheckWav(ReadFile(target), data);

    // Onto its own source, directly or through another name: refused, and the source survives.
    const std::string alias = folder.path + "alias.wav";
    ::unlink(alias.c_str());
    FUZZ_CHECK(::link(source.c_str(), alias.c_str()) == 0);
    FUZZ_CHECK(!PcmToWav(source, source, &error));
    FUZZ_CHECK(!error.reason.empty());
    FUZZ_CHECK(!PcmToWav(source, alias, &error));
    const Bytes kept = ReadFile(source);
    FUZZ_CHECK(kept.size() == data.size() && std::equal(kept.begin(), kept.end(), data.begin()));
}

// Feeds `data` to the sink in pieces whose sizes and kinds the provider chooses.
bool Feed(WavFileSink& sink, FuzzedDataProvider& plan, std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        const std::size_t n = std::min(data.size(), plan.ConsumeIntegralInRange<std::size_t>(1, 4096));
        if (n % 2 == 0 && plan.ConsumeBool()) {
            std::vector<std::int16_t> samples(n / 2);
            std::memcpy(samples.data(), data.data(), n);  // the host's order: little-endian here
            if (!sink.WriteSamples(samples))
                return false;
        } else if (!sink.WriteBytes(data.first(n))) {
            return false;
        }
        data = data.subspan(n);
    }
    return true;
}

std::uint64_t Announced(FuzzedDataProvider& plan, std::uint64_t actual) {
    switch (plan.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: return actual;
        case 1: return actual + plan.ConsumeIntegralInRange<std::uint64_t>(0, 100000);
        case 2: return actual - std::min<std::uint64_t>(actual, plan.ConsumeIntegralInRange<std::uint64_t>(0, 100000));
        default: return kMaxWavDataBytes + plan.ConsumeIntegralInRange<std::uint64_t>(0, 3);
    }
}

void SinkToMemory(FuzzedDataProvider& plan, std::span<const std::uint8_t> data, std::uint64_t announced) {
    static fuzz::MemoryFile file("wav");
    file.Fill({});
    OutputFile out;
    FUZZ_CHECK(out.Attach(file.fd(), "fuzz wav", false));
    WavFileSink sink(out);
    FileError error;
    if (!sink.Begin(announced, &error)) {
        FUZZ_CHECK(announced > kMaxWavDataBytes && !error.reason.empty());
        return;
    }
    FUZZ_CHECK(announced <= kMaxWavDataBytes);
    FUZZ_CHECK(Feed(sink, plan, data));
    FUZZ_CHECK(sink.DataBytes() == data.size());
    FUZZ_CHECK(sink.Finish(&error));
    FUZZ_CHECK(out.Close());
    file.Rewind();
    CheckWav(ReadAll(file.fd()), data);
}

void SinkToPipe(FuzzedDataProvider& plan, std::span<const std::uint8_t> data, std::uint64_t announced) {
    int fds[2];
    FUZZ_CHECK(::pipe2(fds, O_CLOEXEC) == 0);
    // Room for the whole output, so nothing has to read while the sink writes.
    FUZZ_CHECK(::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20) >= static_cast<int>(kWavHeaderBytes + data.size()));
    OutputFile out;
    FUZZ_CHECK(out.Attach(fds[1], "fuzz pipe", true));
    WavFileSink sink(out);
    FileError error;
    if (sink.Begin(announced, &error)) {
        FUZZ_CHECK(Feed(sink, plan, data));
        const bool finished = sink.Finish(&error);
        FUZZ_CHECK(finished == (announced == data.size()));
        if (!finished)
            FUZZ_CHECK(!error.reason.empty());
        FUZZ_CHECK(out.Close());
        const Bytes wav = ReadAll(fds[0]);
        if (finished)
            CheckWav(wav, data);
    } else {
        FUZZ_CHECK(announced > kMaxWavDataBytes);
        FUZZ_CHECK(out.Close());
    }
    ::close(fds[0]);
}

}  // namespace
}  // namespace recplay

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* raw, std::size_t size) {
    using namespace recplay;
    FuzzedDataProvider plan(raw, size);
    const int mode = plan.ConsumeIntegralInRange<int>(0, 3);
    // The data comes from the front half of what is left; the rest steers the pieces.
    const std::size_t dataBytes = plan.ConsumeIntegralInRange<std::size_t>(0, plan.remaining_bytes());
    const std::vector<std::uint8_t> data = plan.ConsumeBytes<std::uint8_t>(dataBytes);

    // The header alone, for any size: the RIFF field saturates rather than wraps.
    const std::uint32_t anySize = static_cast<std::uint32_t>(data.size() * 2654435761u);
    const auto header = MakeWavHeader(anySize);
    const Bytes headerBytes(header.begin(), header.end());
    FUZZ_CHECK(Le32(headerBytes, 40) == anySize);
    FUZZ_CHECK(Le32(headerBytes, 4) == std::min<std::uint64_t>(std::uint64_t{anySize} + 36, 0xFFFFFFFFu));

    switch (mode) {
        case 0: FileToFile(data); break;
        case 1: SinkToMemory(plan, data, Announced(plan, data.size())); break;
        case 2: {
            const std::uint64_t extra = plan.ConsumeIntegralInRange<std::uint64_t>(0, 1ull << 40);
            ReadHeader(std::span(data).first(std::min(data.size(), kWavHeadBytes)), data.size() + extra);
            break;
        }
        default: SinkToPipe(plan, data, Announced(plan, data.size())); break;
    }
    return 0;
}
