// A helper process spoken to over a message socket: messages arrive whole and in order, and a child
// that is missing, gone or stuck costs a failed call, never a hang or a signal.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/child_process.h"

namespace recplay {
namespace {

std::string Text(std::span<const std::byte> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

bool SendText(ChildProcess& child, const std::string& text) {
    return child.Send(std::as_bytes(std::span(text.data(), text.size())), 1000);
}

TEST(ChildProcess, MessagesGoBothWaysWholeAndInOrder) {
    ChildProcess child;
    std::string reason;
    // cat reads one message per read from its socket and writes it back as one.
    ASSERT_TRUE(child.Start("/bin/sh", {"-c", "exec cat >&0"}, &reason)) << reason;
    ASSERT_TRUE(SendText(child, "one"));
    ASSERT_TRUE(SendText(child, std::string(5000, 'x')));
    std::byte buffer[8192];
    ASSERT_EQ(child.Receive(buffer, 5000), 3);
    EXPECT_EQ(Text(std::span(buffer, 3)), "one");
    ASSERT_EQ(child.Receive(buffer, 5000), 5000);
    EXPECT_EQ(Text(std::span(buffer, 5000)), std::string(5000, 'x'));
}

TEST(ChildProcess, AMissingProgramIsAFailedStartThatNamesIt) {
    ChildProcess child;
    std::string reason;
    EXPECT_FALSE(child.Start("/nonexistent/recplay-helper", {}, &reason));
    EXPECT_NE(reason.find("/nonexistent/recplay-helper"), std::string::npos) << reason;
    EXPECT_FALSE(child.Running());
    EXPECT_FALSE(SendText(child, "x"));
}

TEST(ChildProcess, AChildThatIsGoneOrStuckFailsTheCallAndEndsAtOnce) {
    std::byte buffer[16];
    {
        ChildProcess gone;
        ASSERT_TRUE(gone.Start("/bin/true", {}, nullptr));
        EXPECT_EQ(gone.Receive(buffer, 5000), 0) << "its end closed";
        // Sending to a socket nobody reads any more fails, and quietly.
        bool sent = true;
        for (int i = 0; i < 10 && sent; ++i)
            sent = SendText(gone, "x");
        EXPECT_FALSE(sent);
    }
    const auto before = std::chrono::steady_clock::now();
    ChildProcess stuck;
    ASSERT_TRUE(stuck.Start("/bin/sleep", {"60"}, nullptr));
    EXPECT_EQ(stuck.Receive(buffer, 100), -1) << "no answer in time";
    stuck.End();
    EXPECT_FALSE(stuck.Running());
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30)) << "ended without waiting for it";
}

}  // namespace
}  // namespace recplay
