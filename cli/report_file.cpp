#include "cli/report_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "cli/json_text.h"
#include "cli/report.h"

namespace recplay {

namespace {

void AddName(std::string& line, const char* key, std::string_view value) {
    bool replaced = false;
    line += "\"";
    line += key;
    line += "\": " + JsonString(value, &replaced);
    if (replaced) {
        line += ", \"";
        line += key;
        line += "Hex\": \"" + HexBytes(value) + "\"";
    }
}

}  // namespace

std::string ReportLine(const ReportEntry& entry) {
    std::string line = "{";
    AddName(line, "input", entry.input);
    line += ", ";
    AddName(line, "output", entry.output);
    line += ", \"format\": " + JsonString(entry.format);
    line += ", \"samples\": " + std::to_string(entry.samples);
    line += ", \"seconds\": " + SecondsText(entry.samples);
    line += ", \"status\": " + JsonString(entry.status);
    line += ", \"error\": " + (entry.error.empty() ? std::string("null") : JsonString(entry.error));
    line += "}\n";
    return line;
}

ReportFile::~ReportFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool ReportFile::Open(const std::string& path, FileError* error) {
    path_ = path;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd_ < 0)
        return Fail(error, path, ErrnoText(errno));
    return true;
}

bool ReportFile::Append(const ReportEntry& entry, FileError* error) {
    const std::string line = ReportLine(entry);
    const std::lock_guard lock(mutex_);
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Fail(error, path_, n < 0 ? ErrnoText(errno) : std::string("nothing written"));
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace recplay
