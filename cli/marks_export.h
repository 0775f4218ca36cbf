// What `recconv --marks` prints: the reviewer's marks and the reviewed state of each recording, as
// CSV for spreadsheets and QA scorecards, or as JSON.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "marks/marks_store.h"

namespace recplay {

struct RecordingMarks {
    std::string path;
    std::vector<Mark> marks;
    std::optional<Reviewed> reviewed;
};

// "path,time,seconds,note,end,end_seconds,kind,reviewed,reviewed_by" and a line per mark (one with
// the path and the reviewed state only for a reviewed recording without marks): times as the player
// shows them ("2:31"), seconds with three decimals, kind "point", "passage" or "redact", the review's
// date in ISO 8601 (UTC) and "played" (to the end) or "reviewer". Fields are quoted as CSV asks (a
// comma, semicolon, quote or line break inside), and a text that a spreadsheet would take for a
// formula (starting with =, +, -, @, a tab or a carriage return) gets a leading ' so that it is shown
// as text; a NUL byte is written as U+FFFD.
std::string MarksCsv(const std::vector<RecordingMarks>& recordings);

// [{"path": ..., "reviewed": null or {"at": ISO 8601, "by": "played" or "reviewer"}, "marks": [{"time":
// "2:31", "seconds": 151.250, "end": null or "2:40", "endSeconds": null or 160.000, "kind": "point",
// "note": ...}, ...]}, ...]; texts exactly as kept.
std::string MarksJson(const std::vector<RecordingMarks>& recordings);

// Seconds with three decimals for a place in milliseconds, any int64 ("-1.500").
std::string MarkSeconds(std::int64_t ms);
// The place as the player shows it; none for one that lies in no recording (negative, or past
// kLongestPlausibleMs: only another program writes such rows).
std::optional<std::string> MarkClock(std::int64_t ms);
inline constexpr std::int64_t kLongestPlausibleMs = 1000LL * 3600 * 1000;  // a thousand hours

}  // namespace recplay
