// The recconv binary for runs as the unprivileged user nobody. The build tree may sit where nobody
// cannot reach it (a clone under /root), so such runs use a copy in a world-readable temporary
// folder, made once per test process and removed at its end.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace recplay::test {

inline const std::string& RecconvForNobody(const std::string& recconvPath) {
    struct Copy {
        std::string folder;
        std::string path;
        explicit Copy(const std::string& original) {
            std::string pattern = (std::filesystem::temp_directory_path() / "recplay-recconv-XXXXXX").string();
            if (::mkdtemp(pattern.data()) == nullptr)
                throw std::runtime_error("mkdtemp failed");
            folder = pattern;
            path = folder + "/recconv";
            std::filesystem::copy_file(original, path);
            ::chmod(folder.c_str(), 0755);
            ::chmod(path.c_str(), 0755);
        }
        ~Copy() {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        }
    };
    static const Copy copy(recconvPath);
    return copy.path;
}

}  // namespace recplay::test
