// The text recconv reads back about an archive: names found in output folders (its own stale
// temporaries), manifests, paths to mirror below an output folder, and --shard values. The first
// byte of the input chooses the parser; the rest is the text.
// - ParseTemporaryName accepts only what TemporaryNameFor makes, and gives back its parts.
// - SplitManifest yields non-empty entries without the separator, in order, nothing lost but the
//   CR of a CRLF line end.
// - MirroredPath never climbs out of the folder and never starts at the root.
// - ParseShard gives 1 <= K <= N or a reason, whatever the text and the job runner's variables.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/batch.h"
#include "cli/durable_output.h"
#include "cli/manifest.h"
#include "cli/shard.h"
#include "fuzz/fuzz_support.h"

namespace recplay {
namespace {

void TemporaryNames(std::string_view text) {
    const auto parsed = ParseTemporaryName(text);
    if (!parsed)
        return;
    const std::string_view tag = text.substr(text.size() - 10, 6);  // ".TAG.tmp"
    FUZZ_CHECK(TemporaryNameFor(parsed->finalName, parsed->pid, parsed->host, tag) == text);
}

void Manifests(std::string_view text, bool nul) {
    const char separator = nul ? '\0' : '\n';
    std::string joined;
    for (const std::string& entry : SplitManifest(text, nul)) {
        FUZZ_CHECK(!entry.empty());
        FUZZ_CHECK(entry.find(separator) == std::string::npos);
        joined += entry;
    }
    // Every byte but the separators, and in lines the CR that ends a line (a Windows list).
    std::string expected;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool endsALine = text[i] == '\r' && (i + 1 == text.size() || text[i + 1] == '\n');
        if (text[i] != separator && !(endsALine && !nul))
            expected += text[i];
    }
    FUZZ_CHECK(joined == expected);
}

void Mirrors(std::string_view text) {
    const std::string mirrored = MirroredPath(text);
    FUZZ_CHECK(!mirrored.starts_with('/'));
    for (std::string_view rest = mirrored; !rest.empty();) {
        const auto slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        FUZZ_CHECK(part != ".." && part != "." && !part.empty());
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
}

void Shards(FuzzedDataProvider& data) {
    const std::string k8s = data.ConsumeRandomLengthString(24);
    const std::string slurm = data.ConsumeRandomLengthString(24);
    const std::string min = data.ConsumeRandomLengthString(24);
    const std::string step = data.ConsumeRandomLengthString(24);
    const std::uint8_t present = data.ConsumeIntegral<std::uint8_t>();
    const std::string text = data.ConsumeRemainingBytesAsString();
    const Environment environment = [&](const char* name) -> std::optional<std::string> {
        const std::string_view n = name;
        if (n == "JOB_COMPLETION_INDEX" && (present & 1))
            return k8s;
        if (n == "SLURM_ARRAY_TASK_ID" && (present & 2))
            return slurm;
        if (n == "SLURM_ARRAY_TASK_MIN" && (present & 4))
            return min;
        if (n == "SLURM_ARRAY_TASK_STEP" && (present & 8))
            return step;
        return std::nullopt;
    };
    const auto shard = ParseShard(text, environment);
    if (!shard) {
        FUZZ_CHECK(!shard.error().message.empty());
        return;
    }
    FUZZ_CHECK(shard->index >= 1 && shard->index <= shard->count);
    FUZZ_CHECK(ShardOf(text, shard->count) >= 1 && ShardOf(text, shard->count) <= shard->count);
}

}  // namespace
}  // namespace recplay

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider data(bytes, size);
    const std::uint8_t which = data.ConsumeIntegral<std::uint8_t>();
    if (which % 5 == 4) {
        recplay::Shards(data);
        return 0;
    }
    const std::string text = data.ConsumeRemainingBytesAsString();
    switch (which % 5) {
        case 0: recplay::TemporaryNames(text); break;
        case 1: recplay::Manifests(text, false); break;
        case 2: recplay::Manifests(text, true); break;
        case 3: recplay::Mirrors(text); break;
    }
    return 0;
}
