#include "cli/batch.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>

#include "decode/recording.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/system.h"

namespace recplay {

namespace {

class Planner {
public:
    Planner(const OutputRule& rule, const ProblemReporter& notice, bool foldersKeepTheirNames)
        : rule_(rule), notice_(notice), foldersKeepTheirNames_(foldersKeepTheirNames) {}

    void AddGiven(const std::string& input) {
        const std::optional<PathStatus> st = StatusOf(input);
        const bool found = st.has_value();
        // With -o the single input is converted as a file; a folder then fails as one.
        if (found && st->kind == PathKind::Folder && rule_.outputFile.empty()) {
            const std::string folder = WithoutTrailingSlashes(input);
            mirrorFrom_.clear();
            mirrorTo_.clear();
            if (!rule_.outputFolder.empty()) {
                // A folder listed in a manifest is mirrored as its recordings would be; several
                // folders on the command line each keep their name, as cp -r and rsync keep them.
                std::string below;
                if (rule_.mirrorGivenPaths) {
                    below = MirroredPath(folder);
                    if (below.empty() && folder != "." && folder != "/") {
                        Problem(
                            input,
                            "a path with '..' would put its outputs outside " + rule_.outputFolder + "; not converted",
                            input);
                        return;
                    }
                } else if (foldersKeepTheirNames_) {
                    below = std::string(FileNameOf(folder));
                    if (below == "." || below == ".." || below.empty())
                        below.clear();
                }
                mirrorFrom_ = folder;
                mirrorTo_ = below.empty() ? WithoutTrailingSlashes(rule_.outputFolder)
                                          : JoinPath(rule_.outputFolder, WithoutTrailingSlashes(below));
            }
            const std::size_t before = found_;
            ancestors_.clear();
            Walk(folder, "", st->id);
            if (found_ == before)
                notice_(input, "no recordings (*.DAT) found");
            return;
        }
        std::string output;
        if (rule_.inspectOnly) {
        } else if (!rule_.outputFile.empty()) {
            output = rule_.outputFile;
        } else {
            const std::string name = OutputNameFor(FileNameOf(input), rule_.format);
            if (rule_.outputFolder.empty()) {
                output = std::string(FolderOf(input)) + name;
            } else if (rule_.mirrorGivenPaths) {
                const std::string mirrored = MirroredPath(input);
                if (mirrored.empty()) {
                    Problem(input,
                            "a path with '..' would put its output outside " + rule_.outputFolder + "; not converted",
                            input);
                    return;
                }
                output = JoinPath(rule_.outputFolder, std::string(FolderOf(mirrored)) + name);
                Add(BatchJob{input, output, found ? st->size : 0, input, input.starts_with('/') ? "/" : ".",
                             WithoutTrailingSlashes(rule_.outputFolder)});
                return;
            } else {
                output = JoinPath(rule_.outputFolder, name);
            }
        }
        Add(BatchJob{input, output, found ? st->size : 0, input});
    }

    BatchPlan Take() { return std::move(plan_); }

private:
    // `relative` is the folder below the given one, with a trailing '/' (or empty); `id` is the
    // folder's own.
    void Walk(const std::string& folder, const std::string& relative, FileId id) {
        const auto [seen, inserted] = ancestors_.emplace(id, folder);
        if (!inserted) {
            Problem(folder, "a link back to " + seen->second + " (a loop); not followed", relative);
            return;
        }
        WalkContents(folder, relative);
        ancestors_.erase(id);
    }

    void WalkContents(const std::string& folder, const std::string& relative) {
        std::vector<std::string> names;
        int listError = 0;
        if (!ListFolder(folder, &names, &listError)) {
            Problem(folder, ErrnoText(listError), relative);
            if (names.empty())
                return;
        }
        // Hidden entries are not listed by the browser either.
        std::erase_if(names, [](const std::string& name) { return name.starts_with('.'); });
        std::sort(names.begin(), names.end());

        for (const std::string& name : names) {
            const std::string path = JoinPath(folder, name);
            int err = 0;
            std::optional<PathStatus> st = StatusOf(path, false, &err);
            if (!st) {
                if (err != ENOENT)
                    Problem(path, ErrnoText(err), relative + name);  // gone meanwhile: nothing to convert
                continue;
            }
            const bool link = st->kind == PathKind::SymbolicLink;
            // A link is followed, to a folder too (a year kept on another disk); a loop of links is
            // stopped and told by Walk().
            if (link && !(st = StatusOf(path, true, &err))) {
                if (IsRecordingName(name))
                    Problem(path, "a symbolic link to nothing (" + ErrnoText(err) + ")", relative + name);
                continue;
            }
            if (st->kind == PathKind::Folder) {
                Walk(path, relative + name + "/", st->id);
                continue;
            }
            if (!IsRecordingName(name))
                continue;
            if (st->kind != PathKind::RegularFile) {
                Problem(path, "not a regular file", relative + name);
                continue;
            }
            ++found_;
            std::string output;
            if (!rule_.inspectOnly) {
                const std::string outputName = OutputNameFor(name, rule_.format);
                output = rule_.outputFolder.empty() ? JoinPath(folder, outputName)
                                                    : JoinPath(mirrorTo_, relative + outputName);
            }
            Add(BatchJob{path, output, st->size, relative + name, mirrorFrom_, mirrorTo_});
        }
    }

    void Add(BatchJob job) {
        if (!job.output.empty() && job.output != "-") {
            std::error_code ec;
            // Paths are UTF-8 everywhere; a narrow std::filesystem::path would read them in Windows'
            // ANSI code page, where names in other scripts all fold into question marks.
            const std::u8string given(job.output.begin(), job.output.end());
            const std::u8string normal = std::filesystem::absolute(given, ec).lexically_normal().u8string();
            const std::string key = ec ? job.output : std::string(normal.begin(), normal.end());
            const auto [it, inserted] = outputs_.emplace(key, plan_.jobs.size());
            if (!inserted) {
                const BatchJob& first = plan_.jobs[it->second];
                // The same recording named twice (a file and its folder, say) is converted once.
                if (SameFile(first.input, job.input))
                    return;
                const std::string title = InfoOf(rule_.format).title;
                Problem(job.input,
                        "its " + title + " file " + job.output + " would also be the " + title + " file of " +
                            first.input + " (same output as " + first.input + "); not converted",
                        job.shardKey);
                return;
            }
        }
        job.sequence = sequence_++;
        plan_.jobs.push_back(std::move(job));
    }

    void Problem(const std::string& path, const std::string& reason, const std::string& shardKey) {
        plan_.problems.push_back({path, reason, shardKey, sequence_++});
    }

    const OutputRule& rule_;
    const ProblemReporter& notice_;
    const bool foldersKeepTheirNames_;
    std::string mirrorFrom_, mirrorTo_;        // of the given folder being walked
    std::map<FileId, std::string> ancestors_;  // the folders on the walk's way down, by id
    BatchPlan plan_;
    std::map<std::string, std::size_t> outputs_;  // normalised output path -> job index
    std::size_t found_ = 0;                       // recordings found in given folders so far
    std::size_t sequence_ = 0;                    // jobs and problems so far
};

}  // namespace

std::string MirroredPath(std::string_view path) {
    std::string mirrored;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        if (part == "..")
            return {};
        // "." and the empty parts of "//" and of a leading '/' add nothing below the folder.
        if (!part.empty() && part != ".") {
            mirrored += part;
            if (slash != std::string_view::npos)
                mirrored += '/';
        }
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return mirrored;
}

std::string TarMemberOf(const std::string& plannedOutput) {
    std::string_view name = plannedOutput;
    while (name.starts_with("./"))
        name.remove_prefix(2);
    return std::string(name);
}

BatchPlan PlanBatch(const std::vector<std::string>& inputs, const OutputRule& given, const ProblemReporter& notice) {
    // Members are named as the files below an output folder would be; "." stands for the tar.
    OutputRule rule = given;
    if (rule.intoTar)
        rule.outputFolder = ".";
    std::size_t folders = 0;
    for (const std::string& input : inputs) {
        const std::optional<PathStatus> st = StatusOf(input);
        if (st && st->kind == PathKind::Folder)
            ++folders;
    }
    Planner planner(rule, notice, folders > 1);
    for (const std::string& input : inputs)
        planner.AddGiven(input);
    return planner.Take();
}

}  // namespace recplay
