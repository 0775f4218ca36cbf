// Shards: every path in exactly one shard, the same one on every machine and in every release,
// and K taken from the job runner the way each runner numbers its tasks.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "cli/manifest.h"
#include "cli/shard.h"
#include "platform/fnv1a.h"

namespace recplay {
namespace {

// Pins Fnv1a64 to known vectors, so the shard of every path cannot drift if the hash routine is
// rewritten.
TEST(Shard, HashIsFnv1a64) {
    // Published FNV-1a test vectors.
    EXPECT_EQ(Fnv1a64(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(Fnv1a64("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(Fnv1a64("foobar"), 0x85944171f73967e8ull);
}

TEST(Shard, AssignmentIsPinned) {
    // Workers of one archive may run different builds: a change here splits it differently.
    EXPECT_EQ(Fnv1a64("2019/03/G-0001.DAT"), 0xf9282eefb3fd803cull);
    // With 7 shards this path must land in shard 3. Shards are numbered from 1, so any result lies
    // in 1..7.
    EXPECT_EQ(ShardOf("2019/03/G-0001.DAT", 7), 3u);
    // A leading ./ is dropped before hashing, so a path found from the current folder and the same
    // path listed bare land in the same shard.
    EXPECT_EQ(ShardOf("./2019/03/G-0001.DAT", 7), ShardOf("2019/03/G-0001.DAT", 7));
    // Every repeated ./ prefix is stripped, not just the first.
    EXPECT_EQ(ShardKeyOf("././a/b.DAT"), "a/b.DAT");
    // A dot that starts a name, rather than a ./ prefix, is kept as part of the key.
    EXPECT_EQ(ShardKeyOf(".hidden/b.DAT"), ".hidden/b.DAT");
    // With one shard every path, the empty one included, goes to shard 1.
    for (const std::string_view path : {"", "x", "2019/03/G-0001.DAT"})
        EXPECT_EQ(ShardOf(path, 1), 1u);
}

TEST(Shard, EveryPathInOneShardAndNoShardIdle) {
    // 360 paths from 30 days of 12 calls each. Calls 0, 3, 6 and 9 are named P- and the other
    // eight G-, so the names are not all alike.
    std::vector<std::string> paths;
    for (int day = 1; day <= 30; ++day)
        for (int call = 0; call < 12; ++call)
            paths.push_back("2024/" + std::to_string(day) + "/" + (call % 3 == 0 ? "P-" : "G-") + std::to_string(call) +
                            ".DAT");
    // For 16 shards the fair part is 360 / 16 = 22.5 paths.
    for (const std::uint32_t n : {1u, 3u, 7u, 16u}) {
        SCOPED_TRACE(n);
        std::map<std::uint32_t, int> sizes;
        for (const std::string& path : paths) {
            const std::uint32_t k = ShardOf(path, n);
            ASSERT_GE(k, 1u);
            ASSERT_LE(k, n);
            ++sizes[k];
        }
        // The map holds only shards that received a path, so its size equals n exactly when no
        // shard in 1..n stayed idle.
        EXPECT_EQ(sizes.size(), n);
        // With n = 7 each shard must hold fewer than 2 * 360 / 7 ≈ 102.9 paths. With n = 1 the
        // bound is 720, which the single shard of 360 meets.
        for (const auto& [k, size] : sizes)  // no shard more than twice its fair part
            EXPECT_LT(size, 2.0 * paths.size() / n) << "shard " << k;
    }
}

TEST(Shard, Parsing) {
    using Env = std::map<std::string, std::string>;
    // A case whose index is nullopt leaves count at 0. Such a case is checked only for a refusal
    // that carries a message.
    struct Case {
        const char* text;
        Env env;
        std::optional<std::uint32_t> index;  // nullopt: refused
        std::uint32_t count = 0;
    };
    // Explicit K/N is accepted only for K in 1..N and N at least 1. A sign, a leading space,
    // trailing text, a missing part or a number too large for 32 bits is refused. auto is matched
    // case-sensitively.
    const Case cases[] = {
        {"1/1", {}, 1, 1},
        {"3/4", {}, 3, 4},
        {"4/4", {}, 4, 4},
        {"0/4", {}, std::nullopt},
        {"5/4", {}, std::nullopt},
        {"1/0", {}, std::nullopt},
        {"-1/4", {}, std::nullopt},
        {"+1/4", {}, std::nullopt},
        {"1/4x", {}, std::nullopt},
        {" 1/4", {}, std::nullopt},
        {"1/", {}, std::nullopt},
        {"14", {}, std::nullopt},
        {"1/99999999999", {}, std::nullopt},
        {"auto/4", {}, std::nullopt},
        {"auto/4", {{"JOB_COMPLETION_INDEX", "0"}}, 1, 4},
        {"auto/4", {{"JOB_COMPLETION_INDEX", "3"}}, 4, 4},
        {"auto/4", {{"JOB_COMPLETION_INDEX", "4"}}, std::nullopt},
        {"auto/4", {{"JOB_COMPLETION_INDEX", "x"}}, std::nullopt},
        // Kubernetes wins when a Slurm job starts a pod, or the other way round.
        {"auto/4", {{"JOB_COMPLETION_INDEX", "1"}, {"SLURM_ARRAY_TASK_ID", "3"}}, 2, 4},
        {"auto/8", {{"SLURM_ARRAY_TASK_ID", "0"}, {"SLURM_ARRAY_TASK_MIN", "0"}}, 1, 8},
        {"auto/8", {{"SLURM_ARRAY_TASK_ID", "1"}, {"SLURM_ARRAY_TASK_MIN", "1"}}, 1, 8},
        {"auto/8", {{"SLURM_ARRAY_TASK_ID", "8"}, {"SLURM_ARRAY_TASK_MIN", "1"}}, 8, 8},
        {"auto/8", {{"SLURM_ARRAY_TASK_ID", "9"}, {"SLURM_ARRAY_TASK_MIN", "1"}}, std::nullopt},
        {"auto/8", {{"SLURM_ARRAY_TASK_ID", "107"}, {"SLURM_ARRAY_TASK_MIN", "100"}}, 8, 8},
        {"auto/8",
         {{"SLURM_ARRAY_TASK_ID", "14"}, {"SLURM_ARRAY_TASK_MIN", "0"}, {"SLURM_ARRAY_TASK_STEP", "2"}},
         8,
         8},
        {"auto/8",
         {{"SLURM_ARRAY_TASK_ID", "3"}, {"SLURM_ARRAY_TASK_MIN", "0"}, {"SLURM_ARRAY_TASK_STEP", "2"}},
         std::nullopt},
        {"auto/8", {{"SLURM_ARRAY_TASK_ID", "2"}}, 3, 8},  // no MIN: ids counted from 0
        {"auto/8", {{"SLURM_ARRAY_TASK_ID", "2"}, {"SLURM_ARRAY_TASK_MIN", "5"}}, std::nullopt},
        {"Auto/8", {{"JOB_COMPLETION_INDEX", "0"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        // Variables are looked up only in the case's own map, so the real process environment
        // cannot change a case's result.
        const Environment env = [&](const char* name) -> std::optional<std::string> {
            const auto it = c.env.find(name);
            return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        // For auto, JOB_COMPLETION_INDEX is checked first and counts from 0, giving K = index + 1.
        // Otherwise K = (SLURM_ARRAY_TASK_ID − MIN) / STEP + 1, with MIN taken as 0 when absent.
        // For example, (107 − 100) / 1 + 1 = 8 and (14 − 0) / 2 + 1 = 8. An id below MIN, off the
        // step grid (3 with step 2), or giving K above N is refused.
        const auto shard = ParseShard(c.text, env);
        SCOPED_TRACE(c.text);
        if (!c.index) {
            ASSERT_FALSE(shard.has_value());
            // Each refusal must explain itself; an empty message fails the case.
            EXPECT_FALSE(shard.error().message.empty());
            continue;
        }
        ASSERT_TRUE(shard.has_value()) << shard.error().message;
        EXPECT_EQ(shard->index, *c.index);
        EXPECT_EQ(shard->count, c.count);
    }
}

TEST(Manifest, Splitting) {
    using Paths = std::vector<std::string>;
    // Empty text gives no paths, not one empty path.
    EXPECT_EQ(SplitManifest("", false), Paths{});
    // A final newline ends the last path rather than opening an empty one.
    EXPECT_EQ(SplitManifest("a.DAT\nb/c.DAT\n", false), (Paths{"a.DAT", "b/c.DAT"}));
    // Empty lines are dropped, but spaces around a name stay part of the path. A last line without
    // a newline still counts.
    EXPECT_EQ(SplitManifest("a.DAT\n\n b.DAT \nlast.DAT", false), (Paths{"a.DAT", " b.DAT ", "last.DAT"}));
    // The explicit length 15 keeps the embedded NULs, where a constructor from a C string would
    // stop at the first one.
    const std::string nul("x\ny.DAT\0z.DAT\0\0", 15);
    // In NUL mode a newline is an ordinary byte of a name, and the empty field left by the closing
    // pair of NULs is dropped.
    EXPECT_EQ(SplitManifest(nul, true), (Paths{"x\ny.DAT", "z.DAT"}));
    // In line mode the NULs stay inside the second path.
    EXPECT_EQ(SplitManifest(nul, false), (Paths{"x", std::string("y.DAT\0z.DAT\0\0", 13)}));
    // A list saved on Windows: the CR of each line ending goes, only with lines.
    EXPECT_EQ(SplitManifest("a.DAT\r\nb.DAT\r\n\r\nc.DAT\r", false), (Paths{"a.DAT", "b.DAT", "c.DAT"}));
    // In NUL mode the CR before the NUL stays in the name.
    EXPECT_EQ(SplitManifest(std::string("a.DAT\r\0", 7), true), (Paths{"a.DAT\r"}));
}

}  // namespace
}  // namespace recplay
