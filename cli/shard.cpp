/*
 * Turns a --shard argument into a 1-based shard K of N and maps each recording path to the shard
 * that owns it. ParseShard splits the text at its first '/' and checks N. It then takes K from the
 * text or, for "auto", from the job runner's variables, read through the Environment callback.
 * Every refusal is a UsageError whose message is written for a person. ShardOf hashes the path
 * after ShardKeyOf has stripped its leading "./" pieces, so workers that see the same relative
 * path agree on its owner.
 */
#include "cli/shard.h"

#include <charconv>

#include "platform/fnv1a.h"

namespace recplay {

namespace {

// A whole number without sign, spaces or leading '+', that fits.
std::optional<std::uint64_t> WholeNumber(std::string_view text) {
    // from_chars takes no sign, no leading spaces and no '+', and fails past 2^64-1. The end check
    // refuses trailing text such as "3x". An empty text is refused outright.
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

Unexpected<UsageError> Refuse(std::string message) {
    return {UsageError{std::move(message)}};
}

// K (1-based) from the job runner's variables.
Expected<std::uint64_t, UsageError> IndexFromRunner(const Environment& environment) {
    if (const auto k8s = environment("JOB_COMPLETION_INDEX")) {
        const auto index = WholeNumber(*k8s);
        if (!index)
            return Refuse("JOB_COMPLETION_INDEX is not a whole number: '" + *k8s + "'");
        // Kubernetes counts from 0, so index 0 becomes shard 1.
        return *index + 1;
    }
    if (const auto slurm = environment("SLURM_ARRAY_TASK_ID")) {
        const auto id = WholeNumber(*slurm);
        if (!id)
            return Refuse("SLURM_ARRAY_TASK_ID is not a whole number: '" + *slurm + "'");
        std::uint64_t min = 0, step = 1;
        if (const auto text = environment("SLURM_ARRAY_TASK_MIN")) {
            const auto value = WholeNumber(*text);
            // A MIN above the task's own id would make the subtraction below wrap around, so it is
            // refused here.
            if (!value || *value > *id)
                return Refuse("SLURM_ARRAY_TASK_MIN '" + *text + "' does not fit task " + *slurm);
            min = *value;
        }
        if (const auto text = environment("SLURM_ARRAY_TASK_STEP")) {
            const auto value = WholeNumber(*text);
            if (!value || *value == 0)
                return Refuse("SLURM_ARRAY_TASK_STEP is not a positive whole number: '" + *text + "'");
            step = *value;
        }
        // With --array=0-14:2 (MIN 0, STEP 2), task 6 gives (6-0)/2+1 = 4. Task 5 is off the step
        // and is refused rather than rounded down onto shard 3.
        if ((*id - min) % step != 0)
            return Refuse("SLURM_ARRAY_TASK_ID " + *slurm + " is not on the array's step");
        return (*id - min) / step + 1;
    }
    return Refuse("--shard auto/N needs JOB_COMPLETION_INDEX (Kubernetes) or SLURM_ARRAY_TASK_ID (Slurm)");
}

}  // namespace

std::string_view ShardKeyOf(std::string_view relativePath) {
    // Each "./" goes together with any slashes that follow it, so "././a" and ".//a" both key as
    // "a". A leading "../" is kept as it is.
    while (relativePath.starts_with("./")) {
        relativePath.remove_prefix(2);
        while (relativePath.starts_with('/'))
            relativePath.remove_prefix(1);
    }
    return relativePath;
}

std::uint32_t ShardOf(std::string_view relativePath, std::uint32_t count) {
    // A count of 0 would divide by zero, and ParseShard never yields one. The 64-bit hash mod
    // count lands in 0..count-1 and is shifted to 1..count.
    return static_cast<std::uint32_t>(Fnv1a64(ShardKeyOf(relativePath)) % count) + 1;
}

Expected<Shard, UsageError> ParseShard(std::string_view text, const Environment& environment) {
    const auto slash = text.find('/');
    if (slash == std::string_view::npos)
        return Refuse("--shard needs K/N or auto/N, not '" + std::string(text) + "'");
    const std::string_view first = text.substr(0, slash);
    const auto count = WholeNumber(text.substr(slash + 1));
    // N is held in 32 bits, so anything above 0xFFFFFFFF is refused before the casts at the end.
    if (!count || *count == 0 || *count > 0xFFFFFFFFull)
        return Refuse("--shard K/N needs N to be a whole number of at least 1, not '" + std::string(text) + "'");
    std::uint64_t index = 0;
    if (first == "auto") {
        const auto fromRunner = IndexFromRunner(environment);
        if (!fromRunner)
            return Unexpected{fromRunner.error()};
        index = *fromRunner;
    } else {
        const auto given = WholeNumber(first);
        if (!given)
            return Refuse("--shard K/N needs K to be a whole number or 'auto', not '" + std::string(first) + "'");
        index = *given;
    }
    // This check runs after K is known from either source. So a runner index past N is refused
    // too: JOB_COMPLETION_INDEX 8 with N 8 gives K 9.
    if (index < 1 || index > *count)
        return Refuse("shard " + std::to_string(index) + " does not exist: K must be 1 to " + std::to_string(*count) +
                      (first == "auto" ? " (taken from the job runner)" : ""));
    return Shard{static_cast<std::uint32_t>(index), static_cast<std::uint32_t>(*count)};
}

}  // namespace recplay
