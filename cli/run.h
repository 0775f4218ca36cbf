// A recconv run once its arguments are parsed: plan, convert or inspect, report, exit status.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "decode/recording.h"

namespace recplay {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// What the command line asked for.
struct Options {
    std::optional<std::string> outputFile;
    std::string outputFolder;
    unsigned jobs = 0;  // 0: one per processor
    bool quiet = false;
    bool skipExisting = false;
    bool info = false;
    bool json = false;
    std::optional<RecordingFormat> format;
    std::vector<std::string> inputs;
};

// Does what `options` ask; returns the exit status. Failures are told on standard error.
int Run(const Options& options);

}  // namespace recplay
