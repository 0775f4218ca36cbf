// Splitting one archive between N workers that do not talk to each other: each recording belongs
// to exactly one shard, decided by its path alone, so every worker given the same inputs and its
// own K (1..N) agrees with the others without a shared list or a coordinator.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli/expected.h"

namespace recplay {

struct Shard {
    std::uint32_t index = 1;  // K, 1-based
    std::uint32_t count = 1;  // N
};

// The path a recording is sharded by: the path relative to the folder it was found under, or the
// path as given for a recording named directly; a leading "./" plays no part.
std::string_view ShardKeyOf(std::string_view relativePath);

// The shard (1..count) that owns `relativePath`: 1 + Fnv1a64(ShardKeyOf(path)) mod count, FNV-1a
// (platform/fnv1a.h) over the path's bytes.
std::uint32_t ShardOf(std::string_view relativePath, std::uint32_t count);

// Reads the environment (std::getenv in recconv, a table in the tests).
using Environment = std::function<std::optional<std::string>(const char* name)>;

// "K/N" with 1 <= K <= N, or "auto/N" taking K from the job runner:
//   JOB_COMPLETION_INDEX (Kubernetes Indexed Job, 0-based): K = index + 1;
//   SLURM_ARRAY_TASK_ID (Slurm job array): K = (id - SLURM_ARRAY_TASK_MIN) / SLURM_ARRAY_TASK_STEP
//   + 1, so --array=0-7, 1-8 and 0-14:2 all give K = 1..8 for N = 8.
// On failure the error says why, for a person.
Expected<Shard, UsageError> ParseShard(std::string_view text, const Environment& environment);

}  // namespace recplay
