// Feeds any bytes as a recording of one format (RECPLAY_FUZZ_FORMAT: Oki, Ima or Gsm) through the
// converters' own frame: InputFile over an in-memory file, DecodeRecording, a sink. The frame reads
// in chunks of many pieces, so its output is compared with a piece-by-piece decode of the same bytes;
// the count of samples must follow from the size alone, and a refusing sink must stop it cleanly.
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "decode/gsm/gsm_decoder.h"
#include "decode/ima_adpcm.h"
#include "decode/oki_adpcm.h"
#include "decode/recording.h"
#include "fuzz/fuzz_support.h"

namespace recplay {
namespace {

constexpr RecordingFormat kFormat = RecordingFormat::RECPLAY_FUZZ_FORMAT;
constexpr FormatLayout kLayout = LayoutOf(kFormat);

// Keeps every sample and checks what must hold of each hand-over.
class CheckingSink final : public PcmSink {
public:
    bool WriteSamples(std::span<const std::int16_t> samples) override {
        FUZZ_CHECK(!samples.empty());
        FUZZ_CHECK(samples.size() % kLayout.samplesPerPiece == 0);
        for (const std::int16_t s : samples) {
            // Nibble ADPCM: an even 12-bit value times 16. GSM: postprocessing clears the low 3 bits.
            if constexpr (kFormat == RecordingFormat::Oki)
                FUZZ_CHECK(s % 32 == 0);
            if constexpr (kFormat == RecordingFormat::Gsm)
                FUZZ_CHECK(s % 8 == 0);
        }
        received.insert(received.end(), samples.begin(), samples.end());
        return true;
    }
    std::vector<std::int16_t> received;
};

class RefusingSink final : public PcmSink {
public:
    bool WriteSamples(std::span<const std::int16_t>) override {
        ++calls;
        return false;
    }
    const FileError* LastError() const override { return &error; }
    int calls = 0;
    FileError error{"refusing sink", "No space left on device"};
};

// The same bytes decoded one piece at a time, with the state carried as the format wants.
std::vector<std::int16_t> DecodePieceByPiece(std::span<const std::uint8_t> data) {
    const std::size_t pieces = data.size() / kLayout.pieceBytes;
    std::vector<std::int16_t> out(pieces * kLayout.samplesPerPiece);
    TOkiAdpcmState oki{};
    OkiInitState(oki);
    TGsmDecoderState gsm{};
    GsmInitState(gsm);
    for (std::size_t p = 0; p < pieces; ++p) {
        const auto in = data.subspan(p * kLayout.pieceBytes, kLayout.pieceBytes);
        const std::span<std::int16_t> samples(out.data() + p * kLayout.samplesPerPiece, kLayout.samplesPerPiece);
        if constexpr (kFormat == RecordingFormat::Oki) {
            OkiDecodeBlock(in, samples, oki);
        } else if constexpr (kFormat == RecordingFormat::Ima) {
            ImaDecodeWholeBlock(in.first<kImaBlockBytes>(), samples.first<kImaSamplesPerBlock>());
        } else {
            GsmDecodeFrame(in.first<kGsmRecordBytes>(), samples.first<kGsmFrameSamples>(), gsm);
        }
    }
    return out;
}

}  // namespace
}  // namespace recplay

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace recplay;
    static fuzz::MemoryFile file("recording");
    const std::span<const std::uint8_t> bytes(data, size);
    file.Fill(bytes);

    // One reader and one pair of sinks for the whole run: the reader keeps its buffer between
    // attachments, which keeps the run busy decoding rather than mapping fresh pages.
    static InputFile in;
    static CheckingSink sink;
    static CheckingSink second;
    sink.received.clear();
    second.received.clear();

    FileError error;
    FUZZ_CHECK(in.Attach(file.fd(), "fuzz recording", false, &error));
    FUZZ_CHECK(in.Size() == size);
    DecodeStats stats;
    FUZZ_CHECK(DecodeRecording(in, kFormat, sink, &stats, &error));

    const std::uint64_t expected = SamplesForSourceBytes(kFormat, size);
    FUZZ_CHECK(sink.received.size() == expected);
    FUZZ_CHECK(stats.samples == expected);
    FUZZ_CHECK(stats.pieces == size / kLayout.pieceBytes);
    FUZZ_CHECK(stats.ignoredTrailingBytes == size % kLayout.pieceBytes);
    if constexpr (kFormat == RecordingFormat::Gsm) {
        std::uint64_t unsigned_records = 0;
        for (std::size_t p = 0; p < stats.pieces; ++p)
            if (!GsmHasSignature(data[p * kLayout.pieceBytes]))
                ++unsigned_records;
        FUZZ_CHECK(stats.gsmRecordsWithoutSignature == unsigned_records);
    }
    FUZZ_CHECK(sink.received == DecodePieceByPiece(bytes));

    // Nothing may carry over from one decode to the next.
    file.Rewind();
    FUZZ_CHECK(in.Attach(file.fd(), "fuzz recording", false, &error));
    FUZZ_CHECK(DecodeRecording(in, kFormat, second, nullptr, &error));
    FUZZ_CHECK(second.received == sink.received);

    // A sink that refuses (a full disk) ends the decode with a reason; with no whole piece it is
    // never asked.
    file.Rewind();
    FUZZ_CHECK(in.Attach(file.fd(), "fuzz recording", false, &error));
    RefusingSink refusing;
    FileError refusal;
    const bool ok = DecodeRecording(in, kFormat, refusing, nullptr, &refusal);
    in.Close();
    if (expected == 0) {
        FUZZ_CHECK(ok && refusing.calls == 0);
    } else {
        FUZZ_CHECK(!ok && refusing.calls == 1);
        FUZZ_CHECK(refusal.path == "refusing sink");
        FUZZ_CHECK(refusal.reason.find("No space left on device") != std::string::npos);
    }
    return 0;
}
