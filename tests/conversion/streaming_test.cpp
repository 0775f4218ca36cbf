// The WAV file grows while it is written: a watcher sees the samples as they are flushed, can read
// them from the file at once, and can stop the conversion; the finished file is what the two-step
// converters (recording -> raw PCM -> WAV) make.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "conversion/background_conversion.h"
#include "conversion/conversion_driver.h"
#include "tests/support/converters.h"
#include "decode/gsm/gsm_decoder.h"
#include "conversion/pipeline.h"
#include "decode/recording.h"
#include "decode/wav.h"
#include "tests/support/test_files.h"

namespace recplay {
namespace {

using test::Bytes;

class StreamingTest : public test::TempFolderTest {
protected:
    // The WAV file that the converters make from `recording` in two steps, with a temporary PCM.
    Bytes TwoStepWav(const std::string& recording) {
        FileError error;
        const std::string pcm = Path("reference.pcm");
        const std::string wav = Path("reference.wav");
        bool ok = false;
        switch (FormatForPath(recording)) {
            case RecordingFormat::Oki: ok = DecodeOkiAdpcmFile(recording, pcm, &error); break;
            case RecordingFormat::Ima: ok = DecodeImaAdpcmFile(recording, pcm, &error); break;
            case RecordingFormat::Gsm: ok = DecodeGsmFile(recording, pcm, &error); break;
        }
        EXPECT_TRUE(ok && PcmToWav(pcm, wav, &error)) << error.reason;
        return test::ReadFile(wav);
    }
};

TEST_F(StreamingTest, TheFinishedFileIsWhatTheTwoStepConvertersMake) {
    // The samples, and a file whose last piece is cut (the header is then patched down).
    Bytes cut = test::ReadFile(test::SamplePath("V-0002.DAT"));
    cut.resize(cut.size() - 100);
    test::WriteFile(Path("V-cut.DAT"), cut);
    for (const std::string& recording : {test::SamplePath("P-0003.DAT"), test::SamplePath("V-0002.DAT"),
                                         test::SamplePath("0001.DAT"), Path("V-cut.DAT")}) {
        SCOPED_TRACE(recording);
        ConversionProgress progress;
        const ConversionResult result = ConvertRecording(recording, folder_, &progress);
        ASSERT_TRUE(result.ok) << result.error.reason;
        const Bytes wav = test::ReadFile(result.wavPath);
        EXPECT_EQ(wav, TwoStepWav(recording));
        EXPECT_TRUE(progress.done);
        EXPECT_EQ(progress.samplesReady * 2 + kWavHeaderBytes, wav.size());
        EXPECT_EQ(progress.samplesExpected, progress.samplesReady);
        EXPECT_FALSE(std::filesystem::exists(Path("tmp.PCM")));
    }
}

// Ten minutes of GSM frames with random parameters: long enough to be watched while it is written.
TEST_F(StreamingTest, AWatcherReadsEverySampleAsSoonAsItIsAnnounced) {
    std::mt19937 random(7);
    Bytes recording(30000 * kGsmRecordBytes);
    for (std::size_t i = 0; i < recording.size(); ++i)
        recording[i] = static_cast<std::uint8_t>(i % kGsmRecordBytes == 0 ? 0xD0 | (random() & 0x0F) : random());
    test::WriteFile(Path("1.DAT"), recording);
    const Bytes reference = TwoStepWav(Path("1.DAT"));
    std::filesystem::create_directory(Path("tmp"));

    BackgroundConversion conversion;
    conversion.Start(Path("1.DAT"), Path("tmp/"));
    const ConversionProgress& progress = conversion.Progress();
    std::uint64_t seen = 0;
    std::vector<std::uint64_t> seenBefore;  // announcements seen while the conversion was going on
    for (bool done = false; !done;) {
        done = progress.done.load(std::memory_order_acquire);
        const std::uint64_t ready = progress.samplesReady.load(std::memory_order_acquire);
        if (ready == seen) {
            std::this_thread::yield();
            continue;
        }
        ASSERT_GT(ready, seen);
        EXPECT_EQ(progress.samplesExpected, 30000u * 160u);
        if (!done)
            seenBefore.push_back(ready);
        // What was announced is in the file, for any reader: its header names it (or more) and
        // the newly announced bytes are the final ones.
        const int fd = ::open(conversion.WavPath().c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        struct stat st {};
        ASSERT_EQ(::fstat(fd, &st), 0);
        const std::size_t from = kWavHeaderBytes + 2 * seen, to = kWavHeaderBytes + 2 * ready;
        ASSERT_GE(static_cast<std::uint64_t>(st.st_size), to);
        Bytes header(kWavHeaderBytes), fresh(to - from);
        ASSERT_EQ(::pread(fd, header.data(), header.size(), 0), static_cast<ssize_t>(header.size()));
        ASSERT_EQ(::pread(fd, fresh.data(), fresh.size(), static_cast<off_t>(from)),
                  static_cast<ssize_t>(fresh.size()));
        ::close(fd);
        WavLayout layout;
        std::string reason;
        ASSERT_TRUE(ParseWavHeader(header, static_cast<std::uint64_t>(st.st_size), &layout, &reason)) << reason;
        EXPECT_GE(static_cast<std::uint64_t>(layout.sampleCount), ready);
        ASSERT_TRUE(std::equal(fresh.begin(), fresh.end(), reference.begin() + static_cast<std::ptrdiff_t>(from)))
            << "samples " << seen << " to " << ready;
        seen = ready;
    }
    const ConversionResult& result = conversion.Wait();
    ASSERT_TRUE(result.ok) << result.error.reason;
    EXPECT_EQ(test::ReadFile(result.wavPath), reference);
    EXPECT_EQ(seen, 30000u * 160u);
    EXPECT_FALSE(seenBefore.empty()) << "the file was never seen growing";

    // Measured in the same pass: the same as the samples measured afterwards.
    const std::shared_ptr<const RecordingAnalysis> measured = conversion.Analysis();
    ASSERT_TRUE(measured && measured->Finished());
    std::vector<std::int16_t> samples((reference.size() - kWavHeaderBytes) / 2);
    std::memcpy(samples.data(), reference.data() + kWavHeaderBytes, samples.size() * 2);
    RecordingAnalysis afterwards;
    afterwards.Feed(samples);
    afterwards.Finish();
    EXPECT_EQ(measured->Summary().samples, 30000 * 160);
    EXPECT_EQ(measured->Summary().integratedLufs, afterwards.Summary().integratedLufs);
    EXPECT_EQ(measured->Segments(), afterwards.Segments());
}

// Ten hours of recording (sparse: records without a signature, decoded as silence): samples are
// announced long before the end, and the conversion stops when asked, leaving no file.
TEST_F(StreamingTest, ATenHourRecordingIsAnnouncedEarlyAndStopsWhenCancelled) {
    const std::uint64_t records = 10ull * 3600 * 50;
    {
        const int fd = ::open(Path("long.DAT").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(records * kGsmRecordBytes)), 0);
        ::close(fd);
    }
    BackgroundConversion conversion;
    conversion.Start(Path("long.DAT"), folder_);
    while (conversion.Progress().samplesReady.load(std::memory_order_acquire) == 0 &&
           !conversion.Progress().done.load(std::memory_order_acquire))
        std::this_thread::yield();
    EXPECT_EQ(conversion.Progress().samplesExpected, records * 160);
    conversion.Cancel();
    const ConversionResult& result = conversion.Wait();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error.reason, "cancelled");
    EXPECT_EQ(result.error.path, Path("long.DAT"));
    EXPECT_TRUE(conversion.Progress().done);
    EXPECT_LT(conversion.Progress().samplesReady, records * 160);
    EXPECT_FALSE(std::filesystem::exists(Path("tmp.wav")));
}

// A recording cut short while the player converts it fails as it does in recconv (one driver, one
// rule): the samples already flushed were playable, the end says why the rest is missing.
TEST_F(StreamingTest, ARecordingCutShortMeanwhileFailsWithTheReason) {
    const std::uint64_t records = 3600 * 50;  // an hour, cut to five minutes
    const std::string path = Path("long.DAT");
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(records * kGsmRecordBytes)), 0);
        ::close(fd);
    }
    BackgroundConversion conversion;
    conversion.Start(path, folder_);
    while (conversion.Progress().samplesReady.load(std::memory_order_acquire) == 0 &&
           !conversion.Progress().done.load(std::memory_order_acquire))
        std::this_thread::yield();
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(records / 12 * kGsmRecordBytes)), 0);
    const ConversionResult& result = conversion.Wait();
    if (result.ok)
        GTEST_SKIP() << "the conversion ended before the recording was cut";
    EXPECT_EQ(result.error.path, path);
    EXPECT_EQ(result.error.reason, ChangedSizeReason(records * 160, records / 12 * 160));
    EXPECT_FALSE(std::filesystem::exists(Path("tmp.wav")));
}

TEST_F(StreamingTest, AFailureIsDoneAtOnceWithItsReason) {
    BackgroundConversion conversion;
    conversion.Start(Path("missing.DAT"), folder_);
    const ConversionResult& result = conversion.Wait();
    EXPECT_TRUE(conversion.Progress().done);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error.path, Path("missing.DAT"));
    EXPECT_EQ(result.error.reason, "No such file or directory");
    EXPECT_EQ(conversion.WavPath(), folder_ + "tmp.wav");
}

}  // namespace
}  // namespace recplay
