/*
 * Builds the --skip-done index from earlier reports and gives the options text that report lines
 * carry. DoneIndex::Read parses each report line as JSON and keys it by the input's exact bytes.
 * It keeps only the latest line for each input, and marks that line done only when its status,
 * options and both digests say that a conversion finished. Find then returns that record, or null
 * when the latest line was not a finished one.
 */
#include "cli/skip_done.h"

#include <nlohmann/json.hpp>

#include "cli/manifest.h"
#include "cli/sha256.h"

namespace recplay {

namespace {

// The exact bytes of a name: its "...Hex" member when the JSON text had to replace some.
std::optional<std::string> ExactName(const nlohmann::json& line, const char* key) {
    // A "...Hex" member takes precedence over the plain string, whose bytes may have been
    // replaced. For example, "inputHex": "6162" gives "ab".
    const std::string hexKey = std::string(key) + "Hex";
    if (const auto hex = line.find(hexKey); hex != line.end() && hex->is_string()) {
        const std::string& digits = hex->get_ref<const std::string&>();
        // An odd number of digits, or any uppercase or non-hex digit, makes the whole name
        // unusable rather than partly decoded.
        if (digits.size() % 2 != 0)
            return std::nullopt;
        std::string bytes;
        for (std::size_t i = 0; i < digits.size(); i += 2) {
            const auto nibble = [](char c) -> int {
                return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            };
            const int high = nibble(digits[i]), low = nibble(digits[i + 1]);
            if (high < 0 || low < 0)
                return std::nullopt;
            bytes.push_back(static_cast<char>(high * 16 + low));
        }
        return bytes;
    }
    const auto text = line.find(key);
    if (text == line.end() || !text->is_string())
        return std::nullopt;
    return text->get<std::string>();
}

std::string TextOf(const nlohmann::json& line, const char* key) {
    const auto it = line.find(key);
    // A missing or non-string member reads as empty. Read counts an empty options text or digest
    // as not done.
    return it != line.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string OptionsFingerprint(OutputFormat to, RecordingFormat decoder, const EncoderSettings& encoder, bool strict,
                               bool analyse, bool denoise) {
    // Only Opus adds its complexity, so changing that setting affects Opus outputs alone. The
    // flags are appended in a fixed order, so equal settings always give equal text.
    std::string text = std::string("to=") + InfoOf(to).name + " decoder=" + LayoutOf(decoder).name;
    if (to == OutputFormat::Opus)
        text += " opus-complexity=" + std::to_string(encoder.opusComplexity);
    if (strict)
        text += " strict";
    if (analyse)
        text += " analyse";
    if (denoise)
        text += " denoise";
    return text;
}

bool DoneIndex::Read(const std::string& path, FileError* error) {
    auto text = ReadManifest(path, false);  // one line each, as a list of recordings is read
    if (!text) {
        if (error != nullptr)
            *error = text.error();
        return false;
    }
    for (const std::string& lineText : *text) {
        const nlohmann::json line = nlohmann::json::parse(lineText, nullptr, false);
        // A line that is not a JSON object, or that has no usable input name, is counted in
        // passedOver_ and otherwise ignored.
        if (line.is_discarded() || !line.is_object()) {
            ++passedOver_;
            continue;
        }
        const auto input = ExactName(line, "input");
        if (!input) {
            ++passedOver_;
            continue;
        }
        Last entry;
        entry.time = TextOf(line, "time");
        // operator[] creates an empty entry the first time an input is seen, so Size() counts
        // every input with a readable line, done or not. Times compare as plain strings. A stored
        // entry with no time is always replaced, and a new line with no time loses to any stored
        // time.
        Last& last = last_[*input];
        // Lines of one report are in the order they were written; between reports, "time" tells.
        if (!last.time.empty() && entry.time < last.time)
            continue;
        // Done needs the status "converted" or "skipped", a non-empty options text and two
        // 64-digit digests. A later failed line, or a "skipped" line without digests, still
        // replaces the earlier entry, and Find then returns null.
        const std::string status = TextOf(line, "status");
        DoneRecord& record = entry.record;
        record.output = ExactName(line, "output").value_or("");
        record.member = ExactName(line, "member").value_or("");
        record.options = TextOf(line, "options");
        record.inputSha256 = TextOf(line, "inputSha256");
        record.outputSha256 = TextOf(line, "outputSha256");
        if (const auto samples = line.find("samples"); samples != line.end() && samples->is_number_unsigned())
            record.samples = samples->get<std::uint64_t>();
        entry.done = (status == "converted" || status == "skipped") && !record.options.empty() &&
                     IsSha256Text(record.inputSha256) && IsSha256Text(record.outputSha256);
        last = std::move(entry);
    }
    return true;
}

const DoneRecord* DoneIndex::Find(std::string_view input) const {
    const auto it = last_.find(std::string(input));
    // The lookup is by exact bytes, so "./a.DAT" and "a.DAT" are different inputs here.
    return it != last_.end() && it->second.done ? &it->second.record : nullptr;
}

}  // namespace recplay
