// A whole recording decoded only to be measured: the figures `recconv --info` prints and the list
// shows, by one road, so that both show the same numbers.
#pragma once

#include <optional>
#include <string>

#include "analysis/recording_analysis.h"
#include "decode/recording.h"
#include "platform/file_io.h"

namespace recplay {

// Raised whenever how a call is measured changes (speech detection, the loudness meter): figures
// kept under another number are measured again.
inline constexpr int kFiguresAnalysisVersion = 1;

// Decodes `input` from where it stands to its end through the analysis. False on a read failure
// (*error says which); *summary then holds what was measured up to it.
bool MeasureRecording(InputFile& input, RecordingFormat format, AnalysisSummary* summary, DecodeStats* stats,
                      FileError* error);

// The same for the file at `path`, decoded as its name says; none when it cannot be read whole.
std::optional<AnalysisSummary> MeasureRecordingFile(const std::string& path, FileError* error);

}  // namespace recplay
