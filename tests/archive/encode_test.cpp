// FLAC, Opus and MP3 outputs read back through libsndfile, and the check that decides whether an
// output on disk may be kept by --skip-existing.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <filesystem>
#include <numbers>
#include <sndfile.h>
#include <unistd.h>
#include <vector>

#include "tests/support/test_files.h"
#include "decode/wav.h"
#include "encode/output_check.h"
#include "encode/output_writer.h"
#include "platform/file_io.h"

namespace recplay {
namespace {

namespace fs = std::filesystem;

// Speech-like: two formants under a syllable-rate envelope, with pauses and a little noise, so
// that the lossy encoders meet what they were tuned for and the envelope has something to follow.
std::vector<std::int16_t> SpeechLike(std::size_t samples) {
    // Builds a deterministic test signal from a fixed seed.
    std::vector<std::int16_t> out(samples);
    std::uint32_t noise = 1;
    for (std::size_t i = 0; i < samples; ++i) {
        const double t = static_cast<double>(i) / kSampleRate;
        // A half-wave rectified sine at 2.5 Hz: for half of every 0.4 s cycle the tone is at zero,
        // which gives the envelope clear rises and falls.
        const double syllable = std::max(0.0, std::sin(2 * std::numbers::pi * 2.5 * t));
        // In every 2 s, the last half second drops to 5% as a pause.
        const double pause = std::fmod(t, 2.0) < 1.5 ? 1.0 : 0.05;
        // A linear congruential generator with seed 1, so every run makes the same hiss.
        noise = noise * 1664525u + 1013904223u;
        // The top 12 bits scaled into [-0.5, 0.5), so the hiss adds at most ±150.
        const double hiss = static_cast<double>(noise >> 20) / 4096.0 - 0.5;
        // The peak is at most 9000 + 4000 + 150 = 13150, well inside the int16 range, so the cast
        // below never wraps.
        const double v =
            syllable * pause *
                (9000 * std::sin(2 * std::numbers::pi * 210 * t) + 4000 * std::sin(2 * std::numbers::pi * 1250 * t)) +
            300 * hiss;
        out[i] = static_cast<std::int16_t>(std::lround(v));
    }
    return out;
}

// Root mean square of each 50 ms block.
std::vector<double> Envelope(const std::vector<std::int16_t>& samples) {
    // At 8 kHz, 400 samples make one 50 ms block.
    constexpr std::size_t kBlock = 400;
    std::vector<double> rms;
    // A trailing partial block is dropped: 20 s is 160000 samples and gives exactly 400 blocks.
    for (std::size_t at = 0; at + kBlock <= samples.size(); at += kBlock) {
        double sum = 0;
        for (std::size_t i = at; i < at + kBlock; ++i)
            sum += static_cast<double>(samples[i]) * samples[i];
        rms.push_back(std::sqrt(sum / kBlock));
    }
    return rms;
}

// Pearson correlation over the common length: the mean-centred cross product divided by the root
// of the two variances. With no blocks or a flat envelope the denominator is zero, and the result
// is not a finite number.
double Correlation(const std::vector<double>& a, const std::vector<double>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    double ma = 0, mb = 0;
    for (std::size_t i = 0; i < n; ++i)
        ma += a[i], mb += b[i];
    ma /= n, mb /= n;
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    return ab / std::sqrt(aa * bb);
}

std::vector<std::int16_t> ReadBack(const std::string& path, SF_INFO* info) {
    // sf_open fills `info` from the file's header; a file libsndfile cannot open gives an empty
    // vector.
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, info);
    if (file == nullptr)
        return {};
    std::vector<std::int16_t> samples(static_cast<std::size_t>(info->frames));
    // Shrinks the vector to what was actually read. For this mono audio, libsndfile's item count
    // equals its frame count.
    samples.resize(static_cast<std::size_t>(sf_read_short(file, samples.data(), info->frames)));
    sf_close(file);
    return samples;
}

class EncodeTest : public test::TempFolderTest {
protected:
    // Writes `samples` as `format` to `name`, handing them over in pieces as the decoder does.
    void Encode(OutputFormat format, const std::vector<std::int16_t>& samples, const std::string& name) {
        // O_TRUNC lets repeated cases reuse the same name without stale bytes.
        const int fd = ::open(Path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        OutputWriter writer(format, fd, name);
        FileError error;
        // The writer is told the total sample count before any audio.
        ASSERT_TRUE(writer.Begin(samples.size(), &error)) << error.reason;
        // Pieces of 10240 samples, the last one shorter; for 80000 samples that is seven full
        // pieces and 6320 more.
        for (std::size_t at = 0; at < samples.size(); at += 10240) {
            const std::size_t n = std::min<std::size_t>(10240, samples.size() - at);
            // WriteSamples reports failure through LastError rather than an out parameter.
            ASSERT_TRUE(writer.WriteSamples({samples.data() + at, n})) << writer.LastError()->reason;
        }
        ASSERT_TRUE(writer.Finish(&error)) << error.reason;
        ASSERT_EQ(::close(fd), 0);
    }
};

TEST_F(EncodeTest, FlacHoldsExactlyTheSamples) {
    // One sample, an odd short length and ten seconds must all come back bit for bit.
    for (const std::size_t length : {std::size_t{1}, std::size_t{159}, std::size_t{80000}}) {
        SCOPED_TRACE(length);
        const auto samples = SpeechLike(length);
        Encode(OutputFormat::Flac, samples, "out.flac");
        SF_INFO info{};
        EXPECT_EQ(ReadBack(Path("out.flac"), &info), samples);
        // Sixteen-bit FLAC at 8 kHz, mono.
        EXPECT_EQ(info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
        EXPECT_EQ(info.samplerate, 8000);
        EXPECT_EQ(info.channels, 1);
    }
}

// Twenty seconds of speech-like audio are encoded as Opus and as MP3.
TEST_F(EncodeTest, LossyFormatsKeepLengthAndEnvelopeAtTheirBitRate) {
    const auto samples = SpeechLike(20 * kSampleRate);
    for (const OutputFormat format : {OutputFormat::Opus, OutputFormat::Mp3}) {
        const OutputFormatInfo about = InfoOf(format);
        SCOPED_TRACE(about.name);
        const std::string name = std::string("out") + about.extension;
        Encode(format, samples, name);
        SF_INFO info{};
        const auto decoded = ReadBack(Path(name), &info);
        // The decoded length must match exactly, so no encoder delay or padding may show up in
        // what libsndfile reads back.
        EXPECT_EQ(decoded.size(), samples.size());
        EXPECT_GT(Correlation(Envelope(samples), Envelope(decoded)), 0.95);
        // The average bit rate from the file size over the 20 s, held between 60% and 130% of the
        // format's nominal rate.
        const double bitsPerSecond = fs::file_size(Path(name)) * 8.0 / 20.0;
        EXPECT_GT(bitsPerSecond, about.bitsPerSecond * 0.6);
        EXPECT_LT(bitsPerSecond, about.bitsPerSecond * 1.3);
    }
}

constexpr OutputFormat kEveryKind[] = {OutputFormat::Wav, OutputFormat::Flac, OutputFormat::Opus, OutputFormat::Mp3};

TEST_F(EncodeTest, NoAudioIsRefusedBeforeAnythingIsWrittenWhateverTheKind) {
    for (const OutputFormat format : kEveryKind) {
        SCOPED_TRACE(InfoOf(format).name);
        const int fd = ::open(Path("empty").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        OutputWriter writer(format, fd, "empty");
        FileError error;
        // Zero samples are refused at Begin with the no-audio reason and error number 0, and the
        // file stays empty.
        EXPECT_FALSE(writer.Begin(0, &error));
        EXPECT_EQ(error.reason, NoAudioReason());
        EXPECT_EQ(error.errorNumber, 0) << "a property of the recording, not a failure of the output";
        ::close(fd);
        EXPECT_EQ(fs::file_size(Path("empty")), 0u);
    }
}

// A full file system, as a size limit makes it for one process: every kind tells the system's
// reason (libsndfile's own words for a failing FLAC encoder are "problem with initialization of
// the flac decoder") and keeps its number, so that recconv can tell whether to ask for a retry.
TEST_F(EncodeTest, AnOutputThatCannotGrowFailsWithTheSystemsReason) {
    // Three seconds, far more than the 2000-byte cap lets any format hold.
    const auto samples = SpeechLike(3 * kSampleRate);
    for (const OutputFormat format : kEveryKind) {
        SCOPED_TRACE(InfoOf(format).name);
        // The child reports "reason|number" through this pipe, since its checks cannot reach the
        // test directly.
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        // Forking keeps the file-size limit and the ignored signal to the child alone.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{2000, 2000};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            const int fd = ::open(Path("capped").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            OutputWriter writer(format, fd, "capped");
            FileError error;
            bool ok = writer.Begin(samples.size(), &error);
            // Stops at the first failed piece of 800 samples.
            for (std::size_t at = 0; ok && at < samples.size(); at += 800)
                ok = writer.WriteSamples({samples.data() + at, 800});
            // If Begin or a write failed without filling `error`, the writer's LastError supplies
            // the reason.
            if (ok)
                ok = writer.Finish(&error);
            else if (error.reason.empty())
                error = *writer.LastError();
            // A success is sent as "ok|0", which can never match the expected text.
            const std::string text = (ok ? std::string("ok") : error.reason) + "|" + std::to_string(error.errorNumber);
            (void)!::write(fds[1], text.data(), text.size());
            ::_exit(0);
        }
        ::close(fds[1]);
        std::string text;
        char buffer[512];
        // Reads until the child's end of the pipe closes.
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
        ::close(fds[0]);
        ::waitpid(child, nullptr, 0);
        // Every format must report EFBIG, both as text and as a number.
        EXPECT_EQ(text, ErrnoText(EFBIG) + "|" + std::to_string(EFBIG));
    }
}

// Whether a file may stand for a recording of kSamples samples.
TEST_F(EncodeTest, WholeOutputCheck) {
    // Two seconds at 8 kHz.
    constexpr std::uint64_t kSamples = 16000;
    const auto samples = SpeechLike(kSamples);
    for (const OutputFormat format : {OutputFormat::Flac, OutputFormat::Opus, OutputFormat::Mp3})
        Encode(format, samples, std::string("whole") + InfoOf(format).extension);
    // The header's data size is in bytes: two per sample.
    const auto header = MakeWavHeader(kSamples * 2);
    test::Bytes wav(header.begin(), header.end());
    // The samples are stored little-endian, low byte first.
    for (const std::int16_t s : samples)
        wav.push_back(static_cast<std::uint8_t>(s & 0xFF)), wav.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
    test::WriteFile(Path("whole.wav"), wav);

    // Truncates a copy to a fraction of its bytes. 0.97 leaves a file that is nearly whole, so the
    // check must notice a small loss, not just a large one.
    const auto cut = [&](const std::string& from, const std::string& to, double keep) {
        test::Bytes bytes = test::ReadFile(Path(from));
        bytes.resize(static_cast<std::size_t>(bytes.size() * keep));
        test::WriteFile(Path(to), bytes);
    };
    for (const char* extension : {".wav", ".flac", ".opus", ".mp3"}) {
        cut(std::string("whole") + extension, std::string("half") + extension, 0.5);
        cut(std::string("whole") + extension, std::string("nearly") + extension, 0.97);
    }
    test::WriteFile(Path("empty.wav"), {});
    test::WriteFile(Path("empty.flac"), {});
    // The first 44 bytes only, a header with no samples after it.
    test::Bytes headerOnly(wav.begin(), wav.begin() + 44);
    test::WriteFile(Path("header.wav"), headerOnly);
    // Folders and a FIFO bearing output names must be judged not whole; opening the FIFO for
    // reading would wait for a writer, so the check must not hang on it.
    fs::create_directory(Path("folder.wav"));
    fs::create_directory(Path("folder.mp3"));
    ASSERT_EQ(::mkfifo(Path("pipe.wav").c_str(), 0600), 0);
    // FLAC content under an Opus name, checked as Opus, must be rejected.
    fs::copy_file(Path("whole.flac"), Path("flac-named.opus"));

    struct Case {
        const char* file;
        OutputFormat format;
        std::uint64_t samples;
        bool whole;
    };
    // Each case gives a file, the format it is checked as, the expected sample count, and whether
    // it should count as whole.
    const Case cases[] = {
        {"whole.wav", OutputFormat::Wav, kSamples, true},
        {"whole.flac", OutputFormat::Flac, kSamples, true},
        {"whole.opus", OutputFormat::Opus, kSamples, true},
        {"whole.mp3", OutputFormat::Mp3, kSamples, true},
        // The recording grew or shrank since: the output no longer stands for it.
        {"whole.wav", OutputFormat::Wav, kSamples + 160, false},
        {"whole.flac", OutputFormat::Flac, kSamples - 160, false},
        {"whole.opus", OutputFormat::Opus, kSamples + 160, false},
        {"whole.mp3", OutputFormat::Mp3, kSamples + 160, false},
        {"half.wav", OutputFormat::Wav, kSamples, false},
        {"half.flac", OutputFormat::Flac, kSamples, false},
        {"half.opus", OutputFormat::Opus, kSamples, false},
        {"half.mp3", OutputFormat::Mp3, kSamples, false},
        {"nearly.wav", OutputFormat::Wav, kSamples, false},
        {"nearly.flac", OutputFormat::Flac, kSamples, false},
        {"nearly.opus", OutputFormat::Opus, kSamples, false},
        {"nearly.mp3", OutputFormat::Mp3, kSamples, false},
        {"empty.wav", OutputFormat::Wav, kSamples, false},
        {"empty.flac", OutputFormat::Flac, kSamples, false},
        {"header.wav", OutputFormat::Wav, kSamples, false},
        {"folder.wav", OutputFormat::Wav, kSamples, false},
        {"folder.mp3", OutputFormat::Mp3, kSamples, false},
        {"pipe.wav", OutputFormat::Wav, kSamples, false},
        {"missing.wav", OutputFormat::Wav, kSamples, false},
        {"flac-named.opus", OutputFormat::Opus, kSamples, false},
    };
    for (const Case& c : cases) {
        const OutputCheck check = CheckWholeOutput(Path(c.file), c.format, c.samples);
        EXPECT_EQ(check.whole, c.whole) << c.file << " as " << InfoOf(c.format).name << " of " << c.samples
                                        << " samples: " << check.reason;
        // A reason is given exactly when the output is not whole.
        EXPECT_EQ(check.reason.empty(), c.whole) << c.file;
    }
}

// Each format's own name parses back to it; matching is case-sensitive, so "FLAC" fails, and "ogg"
// is no format's name.
TEST(OutputFormat, Names) {
    for (const OutputFormat format : {OutputFormat::Wav, OutputFormat::Flac, OutputFormat::Opus, OutputFormat::Mp3})
        EXPECT_EQ(ParseOutputFormat(InfoOf(format).name), format);
    EXPECT_EQ(ParseOutputFormat("FLAC"), std::nullopt);
    EXPECT_EQ(ParseOutputFormat("ogg"), std::nullopt);
}

}  // namespace
}  // namespace recplay
