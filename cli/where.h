// --info --where: the calls whose figures, review and notes the conditions pick (the window's
// filter line reads the same conditions), printed as paths for --files-from or as JSON.
#pragma once

#include <string>
#include <vector>

#include "cli/batch.h"
#include "cli/conversion.h"
#include "filter/call_filter.h"

namespace recplay {

// Which of `jobs` (measured as `reports`) `filter` picks. Their review, marks and notes come from
// the marks database at `database` (read only; none when it is missing or empty).
std::vector<bool> PickCalls(const CallFilter& filter, const std::vector<BatchJob>& jobs,
                            const std::vector<InspectionReport>& reports, const std::string& database);

// The picked paths, one a line (what --files-from reads), or with `json` the objects --info --json
// prints for them, in one array.
std::string PickedOutput(const std::vector<BatchJob>& jobs, const std::vector<InspectionReport>& reports,
                         const std::vector<bool>& picked, bool json);

}  // namespace recplay
