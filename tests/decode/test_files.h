// Small helpers for tests that work on real files in a fresh temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace recplay::test {

using Bytes = std::vector<std::uint8_t>;

// Reads the whole file as bytes.
inline Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// RECPLAY_SAMPLES_DIR must be defined at build time; it points at the folder of sample recordings.
inline std::string SamplePath(const std::string& name) { return std::string(RECPLAY_SAMPLES_DIR) + "/" + name; }

// A fresh folder per test, removed afterwards.
class TempFolderTest : public ::testing::Test {
protected:
    // mkdtemp replaces the XXXXXX in the buffer itself, which is why the string is passed through
    // data(). The ASSERT stops the test if no folder could be made.
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "recplay-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // The trailing slash lets Path and other callers build names by plain concatenation.
        folder_ = pattern + "/";
    }
    // Removes everything the test left in the folder.
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::string Path(const std::string& name) const { return folder_ + name; }

    std::string folder_;
};

}  // namespace recplay::test
