#include "cli/marks_export.h"

#include <cstdio>

#include "cli/json_text.h"
#include "decode/duration_text.h"

namespace recplay {
namespace {

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos &&
        (text.empty() || (text.front() != ' ' && text.back() != ' ')))
        return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string Seconds(std::int64_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000));
    return text;
}

std::string Clock(std::int64_t ms) {
    return ClockText(static_cast<std::uint64_t>(ms / 1000));
}

}  // namespace

std::string MarksCsv(const std::vector<RecordingMarks>& recordings) {
    std::string text = "path,time,seconds,note\n";
    for (const RecordingMarks& r : recordings)
        for (const Mark& m : r.marks)
            text += CsvField(r.path) + "," + Clock(m.positionMs) + "," + Seconds(m.positionMs) + "," +
                    CsvField(m.note) + "\n";
    return text;
}

std::string MarksJson(const std::vector<RecordingMarks>& recordings) {
    std::string text = "[";
    for (std::size_t i = 0; i < recordings.size(); ++i) {
        const RecordingMarks& r = recordings[i];
        bool replaced = false;
        text += (i == 0 ? "\n  " : ",\n  ");
        text += "{\"path\": " + JsonString(r.path, &replaced);
        if (replaced)
            text += ", \"pathHex\": \"" + HexBytes(r.path) + "\"";
        text += ", \"marks\": [";
        for (std::size_t k = 0; k < r.marks.size(); ++k) {
            const Mark& m = r.marks[k];
            text += (k == 0 ? "" : ", ");
            text += "{\"time\": \"" + Clock(m.positionMs) + "\", \"seconds\": " + Seconds(m.positionMs) +
                    ", \"note\": " + JsonString(m.note) + "}";
        }
        text += "]}";
    }
    return text + (recordings.empty() ? "]\n" : "\n]\n");
}

}  // namespace recplay
