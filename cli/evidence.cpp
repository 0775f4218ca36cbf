/*
 * Turns the evidence options (--clip, --redact, --redact-marks, --redact-with, --manifest) into
 * what each recording's export asks for, and writes the manifest that goes beside an exported
 * output. TakeClipArgument and TakeRedactArgument fill EvidenceOptions while the command line is
 * read. CheckEvidenceUsage then refuses combinations with the other options. EvidenceRequest turns
 * the millisecond ranges into sample spans, and reads the marks database only when a manifest or
 * --redact-marks needs it. ManifestJson renders ManifestFacts, keeping only the notes and spans
 * that overlap the passage, and WriteManifest stores that text through DurableOutput. LoginName,
 * UtcNowText and AbsolutePathOf supply facts the manifest records.
 */
#include "cli/evidence.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

#include "cli/durable_output.h"
#include "cli/json_text.h"
#include "cli/options.h"
#include "platform/paths.h"
#include "platform/system.h"

namespace recplay {

namespace {

// Both ends go through SampleAtMs alike, and nothing checks the range's order here. A --clip range
// was checked by TakeClipArgument, while --redact ranges arrive as they were parsed.
SampleSpan SpanOfMs(std::pair<std::uint64_t, std::uint64_t> ms) {
    return {SampleAtMs(ms.first), SampleAtMs(ms.second)};
}

// Integer division drops the fraction. Sample 12345 gives 1543 ms (12345 / 8 = 1543.125), so
// "time" and "ms" both read 1543 while "sample" keeps 12345.
std::string TimeJson(std::uint64_t sample) {
    // A sample is 1/8 ms: the time keeps the milliseconds, the sample keeps the exact place.
    return "{\"time\": \"" + TimeTextMs(sample / 8) + "\", \"ms\": " + std::to_string(sample / 8) +
           ", \"sample\": " + std::to_string(sample) + "}";
}

}  // namespace

// Called once for each --clip on the command line. Finding the optional already set is how a
// second one is caught, so a later --clip never silently overrides the first. An end equal to its
// start is refused too, since such a passage holds no samples: '0:10-0:10' gets the 'ends before
// it starts' message.
std::optional<std::string> TakeClipArgument(const std::string& argument, EvidenceOptions& options) {
    if (options.clipMs)
        return "--clip given twice";
    const auto range = ParseTimeRangeMs(argument);
    if (!range)
        return "--clip needs START-END, times as h:mm:ss.fff or seconds, not '" + argument + "'";
    if (range->second <= range->first)
        return "--clip " + argument + " ends before it starts";
    options.clipMs = *range;
    return std::nullopt;
}

// Every --redact adds to options.redactMs, so several flags and comma lists combine into one list.
// Spans are appended as each piece parses, so an error on a later piece leaves the earlier ones
// already in the list; the caller stops on the returned message. The order within a span and
// overlap between spans are not checked here.
std::optional<std::string> TakeRedactArgument(const std::string& argument, EvidenceOptions& options) {
    std::string_view rest = argument;
    do {
        const auto comma = rest.find(',');
        const std::string_view one = rest.substr(0, comma);
        const auto range = ParseTimeRangeMs(one);
        if (!range)
            return "--redact needs START-END[,START-END...], times as h:mm:ss.fff or seconds, not '" +
                   std::string(one) + "'";
        options.redactMs.push_back(*range);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        // Without this check a trailing comma would leave rest empty and end the loop, so '1-2,'
        // would be accepted as if it were '1-2'.
        if (comma != std::string_view::npos && rest.empty())
            return "--redact " + argument + " ends with a comma";
    } while (!rest.empty());
    return std::nullopt;
}

// The --redact-with check comes before the Active() early return, because a fill given with no
// redaction at all must be refused even when no other evidence option is on. Every later check
// applies only when some evidence option is active.
std::optional<std::string> CheckEvidenceUsage(const Options& options, bool tarMode, bool fillGiven) {
    const EvidenceOptions& e = options.evidence;
    const bool redacts = !e.redactMs.empty() || e.redactMarks;
    if (fillGiven && !redacts)
        return "--redact-with goes with --redact or --redact-marks";
    if (!e.Active())
        return std::nullopt;
    if (tarMode || options.info || options.marks)
        return "--clip, --redact, --redact-marks and --manifest go with a conversion";
    // A clip is not the conversion an earlier run or a whole output stands for.
    if (options.skipExisting || !options.skipDone.empty())
        return "--skip-existing and --skip-done look for whole conversions; they do not go with --clip, --redact, "
               "--redact-marks or --manifest";
    if (options.analyse)
        return "--analyse measures whole conversions; it does not go with --clip, --redact, --redact-marks or "
               "--manifest";
    const bool fromStandardInput = options.FromStandardInput();
    if (e.redactMarks && fromStandardInput)
        return "--redact-marks finds a recording's marks by its file; '-' (standard input) has none";
    if (e.manifest && options.tar)
        return "--manifest is written beside each output; --tar does not go with it";
    // Output goes to standard output when -o names '-'. With no -o, it also goes there when the
    // input is standard input and no -d folder was given. A manifest needs a real file to sit
    // beside, so that case is refused below.
    const bool toStandardOutput =
        options.outputFile ? *options.outputFile == "-" : fromStandardInput && options.outputFolder.empty();
    if (e.manifest && toStandardOutput)
        return "--manifest is written beside the output; write to a file, not to standard output";
    return std::nullopt;
}

// Resets *request first, so nothing from a previous recording survives. Without --clip the whole
// recording is asked for. When only a manifest wants the marks, a missing or unreadable database
// leaves *marks empty and the function still returns true; the export goes on without notes.
bool EvidenceRequest(const EvidenceOptions& options, const std::string& input, PassageRequest* request,
                     std::vector<Mark>* marks, FileError* error) {
    *request = PassageRequest{};
    request->fill = options.fill;
    if (options.clipMs)
        request->passage = SpanOfMs(*options.clipMs);
    else
        request->wholeRecording = true;
    for (const auto& ms : options.redactMs)
        request->redact.push_back(SpanOfMs(ms));
    marks->clear();
    // Only a manifest's notes and --redact-marks need the marks: a folder of clips reads none.
    if (!options.manifest && !options.redactMarks)
        return true;
    // The marks are only read: an export never creates or changes the database.
    const std::string database = DefaultMarksDatabase();
    // A database that is not there is reported apart from one that fails to be read. The message
    // names the database's path only when DefaultMarksDatabase returned one.
    if (database.empty() || !PathExists(database)) {
        if (!options.redactMarks)
            return true;
        *error = FileError{input, "--redact-marks: no marks database" + (database.empty() ? "" : " at " + database) +
                                      "; not exported"};
        return false;
    }
    MarksStore store;
    std::optional<RecordingIdentity> identity;
    // The recording is identified only after the store opened, and Recognise must then accept that
    // identity for this input. Any step failing leaves read false, which skips Marks() below.
    bool read = store.Open(database, true);
    if (read) {
        FileError identifyError;
        identity = IdentifyRecording(input, &identifyError);
        read = identity && store.Recognise(*identity, input);
    }
    std::vector<Mark> all = read ? store.Marks(*identity) : std::vector<Mark>{};
    // LastErrorKind is consulted even when every step returned success. An error the store
    // recorded, including one raised inside Marks(), therefore still counts as unreadable marks.
    if (!read || store.LastErrorKind() != MarksErrorKind::None) {
        if (!options.redactMarks)
            return true;  // the notes are a courtesy; the redaction is not
        *error = FileError{input, "--redact-marks: cannot read the marks: " + store.LastError() + "; not exported"};
        return false;
    }
    // A redact mark becomes a span only with --redact-marks, and only when it has an end after its
    // start and a start that is not negative; this keeps the casts to unsigned from wrapping. A
    // mark from 5000 to 5000 ms adds nothing. Every mark, whatever its kind, is passed on in
    // *marks, and ManifestJson keeps only those inside the passage.
    for (const Mark& mark : all) {
        if (options.redactMarks && mark.kind == MarkKind::Redact && mark.endMs && *mark.endMs > mark.positionMs &&
            mark.positionMs >= 0)
            request->redact.push_back({SampleAtMs(static_cast<std::uint64_t>(mark.positionMs)),
                                       SampleAtMs(static_cast<std::uint64_t>(*mark.endMs))});
        marks->push_back(mark);
    }
    return true;
}

// Built by plain concatenation. Paths, notes and the exporter's name go through JsonString, while
// the hashes, the kind and the time are inserted unescaped. "samples" is the passage's end minus
// its start, and the sample rate is always written as 8000.
std::string ManifestJson(const ManifestFacts& f) {
    std::string json = "{\n";
    json += "  \"source\": {\"path\": " + JsonString(f.sourcePath) + ", \"sha256\": \"" + f.sourceSha256 +
            "\", \"bytes\": " + std::to_string(f.sourceBytes) + "},\n";
    json += "  \"clip\": {\"path\": " + JsonString(f.clipPath) + ", \"sha256\": \"" + f.clipSha256 +
            "\", \"kind\": \"" + f.clipKind + "\", \"samples\": " + std::to_string(f.passage.end - f.passage.start) +
            ", \"sample_rate\": 8000},\n";
    json += "  \"start\": " + TimeJson(f.passage.start) + ",\n";
    json += "  \"end\": " + TimeJson(f.passage.end) + ",\n";
    json += "  \"notes\": [";
    bool first = true;
    for (const Mark& m : f.notes) {
        // A negative position is clamped to 0 before the cast. A mark with no end counts as one
        // sample long for the overlap test and is written with "end": null. Take a passage of
        // samples [8000, 16000): an endless mark at 7999 gives until 8000 and is skipped; one at
        // 16000 is skipped because at >= end; one at 8000 is kept.
        const std::uint64_t at = SampleAtMs(static_cast<std::uint64_t>(std::max<std::int64_t>(m.positionMs, 0)));
        const std::uint64_t until = m.endMs ? SampleAtMs(static_cast<std::uint64_t>(*m.endMs)) : at + 1;
        if (until <= f.passage.start || at >= f.passage.end)
            continue;
        json += first ? "\n" : ",\n";
        first = false;
        json += "    {\"at\": " + TimeJson(at) + ", \"end\": " + (m.endMs ? TimeJson(until) : "null") +
                ", \"kind\": \"" + (m.kind == MarkKind::Redact ? "redact" : "passage") +
                "\", \"note\": " + JsonString(m.note) + "}";
    }
    // An empty array closes on the same line as "[]". A filled one puts each object on its own
    // line and the closing bracket, indented, on the next.
    json += first ? "],\n" : "\n  ],\n";
    json += "  \"redacted\": [";
    first = true;
    // Only spans that overlap the passage are listed. Each keeps its full extent rather than being
    // cut to the passage, and all carry the same fill.
    for (const SampleSpan& span : f.redacted) {
        if (span.end <= f.passage.start || span.start >= f.passage.end)
            continue;
        json += first ? "\n" : ",\n";
        first = false;
        json += "    {\"start\": " + TimeJson(span.start) + ", \"end\": " + TimeJson(span.end) + ", \"fill\": \"" +
                (f.fill == RedactFill::Beep ? "beep" : "silence") + "\"}";
    }
    json += first ? "],\n" : "\n  ],\n";
    json += "  \"exported_by\": " + JsonString(f.exportedBy) + ",\n";
    json += "  \"exported_at\": \"" + f.exportedAt + "\",\n";
    json += "  \"program\": " + JsonString(f.program) + "\n}\n";
    return json;
}

std::string ManifestPathFor(const std::string& output) {
    return output + ".manifest.json";
}

// Loops because WriteDescriptor may write fewer bytes than asked. A return of 0 is treated as
// ENOSPC so the loop cannot spin. On any write failure the temporary is abandoned before the error
// is returned, and only Commit() gives the manifest its final name.
bool WriteManifest(const std::string& path, const std::string& json, unsigned mode, TemporaryRegistry* registry,
                   FileError* error) {
    DurableOutput out;
    if (!out.Begin(path, mode, registry, error))
        return false;
    std::size_t done = 0;
    while (done < json.size()) {
        const std::ptrdiff_t n = WriteDescriptor(out.Descriptor(), json.data() + done, json.size() - done);
        if (n <= 0) {
            // errno is read before Abandon() runs, because Abandon() closes and removes files and
            // those calls may overwrite errno.
            const int err = n < 0 ? errno : ENOSPC;
            out.Abandon();
            return FailWith(error, path, err);
        }
        done += static_cast<std::size_t>(n);
    }
    return out.Commit(error);
}

// Falls back to the path as given when it cannot be made absolute. lexically_normal removes '.'
// and '..' by text alone, without following links.
std::string AbsolutePathOf(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

// On Windows this is the USERNAME variable, or an empty string when it is unset. Elsewhere it
// tries getlogin_r first, then the passwd entry of the effective user, and last the effective user
// id written as digits.
std::string LoginName() {
#ifdef _WIN32
    const char* name = std::getenv("USERNAME");
    return name != nullptr ? name : "";
#else
    char name[256];
    if (getlogin_r(name, sizeof name) == 0)
        return name;
    // No controlling terminal (a cron job, a service): the account the program runs as.
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        return found->pw_name;
    return std::to_string(geteuid());
#endif
}

// The format yields 20 characters for a four-digit year, which with the terminating NUL fits the
// 32-byte buffer.
std::string UtcNowText() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace recplay
