/*
 * Renders reviewer marks as CSV or JSON text, with one row or object per mark plus the recording's
 * path and review state. Each place is shown twice: as the player's clock text (MarkClock, left
 * empty or null when out of range) and as exact seconds (MarkSeconds). CsvText defuses cells that
 * a spreadsheet would read as formulas, replaces NUL bytes and quotes fields. When JsonString
 * reports that it replaced bytes of a path, the path's exact bytes are added as hex.
 */
#include "cli/marks_export.h"

#include <cstdio>
#include <ctime>

#include "cli/json_text.h"
#include "decode/duration_text.h"
#include "platform/system.h"

namespace recplay {
namespace {

// As OWASP's advice on CSV injection has it: a spreadsheet evaluates a cell that starts with one
// of these, quoted or not.
bool LooksLikeAFormula(const std::string& text) {
    return !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
}

// The apostrophe goes in before quoting, so "=1,2" becomes "'=1,2" inside quotes. A leading or
// trailing space also forces quotes, so the space stays part of the value.
std::string CsvText(const std::string& raw) {
    std::string text;
    text.reserve(raw.size() + 1);
    if (LooksLikeAFormula(raw))
        text += '\'';
    for (const char c : raw) {
        if (c == '\0')
            text += "\xEF\xBF\xBD";  // U+FFFD: a NUL ends the line for too many readers
        else
            text += c;
    }
    // A semicolon too: it separates cells where the comma is the decimal point.
    if (text.find_first_of(",;\"\r\n") == std::string::npos &&
        (text.empty() || (text.front() != ' ' && text.back() != ' ')))
        return text;
    // Inside quotes a quote is doubled: a"b becomes "a""b".
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// A mark without an end is a point whatever its kind; only a mark with an end can be "redact".
const char* KindName(const Mark& mark) {
    if (!mark.endMs)
        return "point";
    return mark.kind == MarkKind::Redact ? "redact" : "passage";
}

std::string IsoTime(std::int64_t secondsSince1970) {
    std::tm utc{};
    UtcCalendarTime(static_cast<std::time_t>(secondsSince1970), &utc);
    char text[40];
    // strftime returns 0 when the text does not fit; the raw seconds are written then.
    if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0)
        return std::to_string(secondsSince1970);
    return text;
}

const char* ReviewedByName(ReviewedBy by) {
    return by == ReviewedBy::PlayedToEnd ? "played" : "reviewer";
}

}  // namespace

std::string MarkSeconds(std::int64_t ms) {
    // Through unsigned arithmetic: the magnitude of INT64_MIN has no signed value.
    const bool negative = ms < 0;
    // For INT64_MIN, ~x + 1 gives 9223372036854775808 as unsigned. For -1500, the magnitude is
    // 1500 and the result is "-1.500".
    const std::uint64_t magnitude = negative ? ~static_cast<std::uint64_t>(ms) + 1 : static_cast<std::uint64_t>(ms);
    char text[32];
    std::snprintf(text, sizeof text, "%s%llu.%03llu", negative ? "-" : "",
                  static_cast<unsigned long long>(magnitude / 1000), static_cast<unsigned long long>(magnitude % 1000));
    return text;
}

std::optional<std::string> MarkClock(std::int64_t ms) {
    if (ms < 0 || ms > kLongestPlausibleMs)
        return std::nullopt;
    // The milliseconds are truncated: 151250 goes to ClockText(151).
    return ClockText(static_cast<std::uint64_t>(ms / 1000));
}

std::string MarksCsv(const std::vector<RecordingMarks>& recordings) {
    std::string text = "path,time,seconds,note,end,end_seconds,kind,reviewed,reviewed_by\n";
    for (const RecordingMarks& r : recordings) {
        const std::string path = CsvText(r.path);
        // Unreviewed gives a lone comma, which leaves reviewed and reviewed_by empty.
        const std::string reviewed =
            r.reviewed ? IsoTime(r.reviewed->at) + "," + ReviewedByName(r.reviewed->by) : std::string(",");
        // A reviewed recording without marks still gets a row, so its review shows; one with
        // neither marks nor review gives none.
        if (r.marks.empty() && r.reviewed)
            text += path + ",,,,,,," + reviewed + "\n";
        for (const Mark& m : r.marks) {
            text += path + "," + MarkClock(m.positionMs).value_or("") + "," + MarkSeconds(m.positionMs) + "," +
                    CsvText(m.note) + ",";
            if (m.endMs)
                text += MarkClock(*m.endMs).value_or("") + "," + MarkSeconds(*m.endMs);
            else
                text += ",";
            text += std::string(",") + KindName(m) + "," + reviewed + "\n";
        }
    }
    return text;
}

std::string MarksJson(const std::vector<RecordingMarks>& recordings) {
    const auto clock = [](std::int64_t ms) {
        const std::optional<std::string> shown = MarkClock(ms);
        return shown ? "\"" + *shown + "\"" : std::string("null");
    };
    std::string text = "[";
    for (std::size_t i = 0; i < recordings.size(); ++i) {
        const RecordingMarks& r = recordings[i];
        bool replaced = false;
        text += (i == 0 ? "\n  " : ",\n  ");
        text += "{\"path\": " + JsonString(r.path, &replaced);
        // "path" may then differ from the bytes on disk, so pathHex carries them exactly.
        if (replaced)
            text += ", \"pathHex\": \"" + HexBytes(r.path) + "\"";
        text += ", \"reviewed\": ";
        text += r.reviewed ? "{\"at\": \"" + IsoTime(r.reviewed->at) + "\", \"by\": \"" +
                                 ReviewedByName(r.reviewed->by) + "\"}"
                           : std::string("null");
        text += ", \"marks\": [";
        for (std::size_t k = 0; k < r.marks.size(); ++k) {
            const Mark& m = r.marks[k];
            text += (k == 0 ? "" : ", ");
            text += "{\"time\": " + clock(m.positionMs) + ", \"seconds\": " + MarkSeconds(m.positionMs) +
                    ", \"end\": " + (m.endMs ? clock(*m.endMs) : "null") +
                    ", \"endSeconds\": " + (m.endMs ? MarkSeconds(*m.endMs) : "null") + ", \"kind\": \"" + KindName(m) +
                    "\", \"note\": " + JsonString(m.note) + "}";
        }
        text += "]}";
    }
    // An empty list prints "[]"; otherwise each object has its own line.
    return text + (recordings.empty() ? "]\n" : "\n]\n");
}

}  // namespace recplay
