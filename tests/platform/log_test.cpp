// The log of the layers below the window: silent and free until a program installs a sink, then the
// lines an operator needs, under their category, as the layers make them.
#include "platform/log.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "marks/marks_store.h"
#include "tests/support/test_files.h"

namespace recplay {
namespace {

struct Line {
    std::string category;
    LogLevel level;
    std::string message;
};

std::mutex g_mutex;
std::vector<Line> g_lines;

void Keep(LogCategory category, LogLevel level, std::string_view message) {
    const std::lock_guard lock(g_mutex);
    g_lines.push_back({category.name, level, std::string(message)});
}

bool WarningsOnly(LogCategory, LogLevel level) {
    return level == LogLevel::Warning;
}

// Installs a sink for one test and takes it away again, whatever the test does.
class LogTest : public test::TempFolderTest {
protected:
    void SetUp() override {
        test::TempFolderTest::SetUp();
        g_lines.clear();
    }
    void TearDown() override {
        SetLogSink(nullptr);
        test::TempFolderTest::TearDown();
    }
};

TEST_F(LogTest, WithoutASinkNoLineIsEvenMade) {
    bool made = false;
    Log(kLogConversion, LogLevel::Warning, [&] {
        made = true;
        return std::string("never");
    });
    EXPECT_FALSE(made);
    EXPECT_FALSE(LogWanted(kLogMarks, LogLevel::Warning));

    SetLogSink(Keep, WarningsOnly);
    Log(kLogConversion, LogLevel::Debug, [&] {
        made = true;
        return std::string("filtered out");
    });
    EXPECT_FALSE(made) << "the filter is asked before the text is made";
    Log(kLogConversion, LogLevel::Warning, [] { return std::string("kept"); });
    ASSERT_EQ(g_lines.size(), 1U);
    EXPECT_EQ(g_lines[0].category, "conversion");
    EXPECT_EQ(g_lines[0].message, "kept");
}

TEST_F(LogTest, AMarksDatabaseThatCannotBeUsedIsLoggedWithItsPathAndKind) {
    SetLogSink(Keep);
    test::WriteFile(Path("marks.sqlite"), test::Bytes(4096, 0x5A));
    MarksStore store;
    ASSERT_FALSE(store.Open(Path("marks.sqlite")));
    ASSERT_FALSE(g_lines.empty());
    const Line& line = g_lines.back();
    EXPECT_EQ(line.category, "marks");
    EXPECT_EQ(line.level, LogLevel::Warning);
    EXPECT_NE(line.message.find(Path("marks.sqlite")), std::string::npos) << line.message;
    EXPECT_NE(line.message.find("(not a database)"), std::string::npos) << line.message;
}

}  // namespace
}  // namespace recplay
