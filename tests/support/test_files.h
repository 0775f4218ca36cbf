// Small helpers for tests that work on real files in a fresh temporary folder.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/files.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace recplay::test {

// A fresh folder per test, removed afterwards.
class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A name nobody has taken (mkdtemp's way, which Windows lacks): create_directory() tells
        // whether this call made the folder.
        std::random_device random;
        for (int attempt = 0; attempt < 100 && folder_.empty(); ++attempt) {
            const auto candidate =
                std::filesystem::temp_directory_path() / ("recplay-test-" + std::to_string(random()));
            if (std::filesystem::create_directory(candidate))
                folder_ = candidate.string() + "/";
        }
        ASSERT_FALSE(folder_.empty());
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::string Path(const std::string& name) const { return folder_ + name; }

    std::string folder_;
};

}  // namespace recplay::test
