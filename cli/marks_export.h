// What `recconv --marks` prints: the reviewer's marks of each recording, as CSV for spreadsheets
// and QA scorecards, or as JSON.
#pragma once

#include <string>
#include <vector>

#include "marks/marks_store.h"

namespace recplay {

struct RecordingMarks {
    std::string path;
    std::vector<Mark> marks;
};

// "path,time,seconds,note" and a line per mark: time as the player shows it ("2:31"), seconds with
// three decimals; fields quoted as CSV asks (a comma, quote or line break inside).
std::string MarksCsv(const std::vector<RecordingMarks>& recordings);

// [{"path": ..., "marks": [{"time": "2:31", "seconds": 151.250, "note": ...}, ...]}, ...]
std::string MarksJson(const std::vector<RecordingMarks>& recordings);

}  // namespace recplay
