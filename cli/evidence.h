// Evidence from recconv: a passage of each recording (--clip), redacted copies (--redact,
// --redact-marks) and a manifest beside each output (--manifest) that says where the copy came
// from and proves it by the SHA-256 of the bytes decoded and of the copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "conversion/passage.h"
#include "marks/marks_store.h"
#include "platform/file_io.h"

namespace recplay {

class TemporaryRegistry;
struct Options;

struct EvidenceOptions {
    std::optional<std::pair<std::uint64_t, std::uint64_t>> clipMs;  // --clip START-END
    std::vector<std::pair<std::uint64_t, std::uint64_t>> redactMs;  // --redact, every span given
    bool redactMarks = false;                                       // --redact-marks
    bool manifest = false;                                          // --manifest
    RedactFill fill = RedactFill::Beep;                             // --redact-with

    // Whether the recordings go through the passage path rather than the plain conversion.
    bool Active() const { return clipMs || !redactMs.empty() || redactMarks || manifest; }
};

// Takes the argument of --redact ("START-END[,START-END...]") into `options`; the usage error if bad.
std::optional<std::string> TakeRedactArgument(const std::string& argument, EvidenceOptions& options);
// Takes the argument of --clip; the usage error if bad.
std::optional<std::string> TakeClipArgument(const std::string& argument, EvidenceOptions& options);

// Why the evidence options do not go with the rest of the command line; none when they do.
// `fillGiven`: --redact-with was given.
std::optional<std::string> CheckEvidenceUsage(const Options& options, bool tarMode, bool fillGiven);

// What one recording's export asks for: the passage and the spans, with the recording's redact
// marks when asked; the marks inside the passage (for the manifest's notes) in *notes. False with
// *error when the marks that were asked for cannot be read: a copy that should be redacted is
// never written without its spans.
bool EvidenceRequest(const EvidenceOptions& options, const std::string& input, PassageRequest* request,
                     std::vector<Mark>* marks, FileError* error);

struct ManifestFacts {
    std::string sourcePath;
    std::string sourceSha256;
    std::uint64_t sourceBytes = 0;
    std::string clipPath;
    std::string clipSha256;
    std::string clipKind;  // "wav", "flac", ...
    SampleSpan passage;
    std::vector<Mark> notes;  // the marks in the passage
    std::vector<SampleSpan> redacted;
    RedactFill fill = RedactFill::Beep;
    std::string exportedBy;
    std::string exportedAt;  // UTC, ISO 8601
    std::string program;
};

// The manifest as JSON, one object on several lines.
std::string ManifestJson(const ManifestFacts& facts);
// The manifest's file: beside the output, its name and ".manifest.json".
std::string ManifestPathFor(const std::string& output);
// Writes the manifest durably under its final name (whole or not at all).
bool WriteManifest(const std::string& path, const std::string& json, unsigned mode, TemporaryRegistry* registry,
                   FileError* error);

// `path` made absolute against the current folder, for a manifest that holds wherever it is read.
std::string AbsolutePathOf(const std::string& path);

// Who exports: the login name (the account's name when there is no login).
std::string LoginName();
// Now in UTC as "2026-01-31T12:34:56Z".
std::string UtcNowText();

}  // namespace recplay
