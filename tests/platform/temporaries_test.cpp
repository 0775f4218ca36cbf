// Where the temporary files may go: folders that are the user's alone, a cache folder repaired when
// its mode is wrong, and a folder of each process's own that goes when the process does.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "platform/paths.h"
#include "platform/temporaries.h"
#include "tests/support/test_files.h"

namespace recplay {
namespace {

using test::Bytes;
namespace fs = std::filesystem;

// Used only when running as root, as an owner other than the test's own user for chown.
constexpr uid_t kNobody = 65534;

// lstat reports a link's own mode, not its target's. The mask keeps the permission bits plus the
// setuid, setgid and sticky bits. A missing path gives 0.
unsigned ModeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class TemporariesTest : public test::TempFolderTest {
protected:
    // Folders made with 0000 or 0500 cannot be entered or emptied, so every folder is opened to
    // 0755 before the base class removes the tree. Links are skipped so nothing outside is
    // changed.
    void TearDown() override {
        // Fixtures closed to their owner must open again to be removed.
        std::error_code ec;
        // The error_code forms keep an unreadable entry from throwing halfway through the walk.
        for (auto it = fs::recursive_directory_iterator(folder_, ec); it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (!it->is_symlink(ec) && it->is_directory(ec))
                ::chmod(it->path().c_str(), 0755);
        TempFolderTest::TearDown();
    }
    void MakeFolder(const std::string& name, unsigned mode) {
        // mkdir's mode is cut by the umask, so chmod then sets the exact mode, including the
        // sticky bit.
        ASSERT_EQ(::mkdir(Path(name).c_str(), 0700), 0) << name;
        ASSERT_EQ(::chmod(Path(name).c_str(), mode), 0) << name;
    }
    // Giving a folder to another owner needs chown, which only root may do.
    bool Root() const { return ::geteuid() == 0; }
};

// A folder counts as private when nobody but its owner may write to it; being readable by others
// does not matter.
TEST_F(TemporariesTest, OnlyAFolderOfTheUsersThatNobodyElseMayWriteIsPrivate) {
    const struct {
        const char* name;
        unsigned mode;
        bool isPrivate;
    } cases[] = {
        {"user_only", 0700, true},       {"readable_by_all", 0755, true}, {"read_only", 0555, true},
        {"group_writable", 0775, false}, {"others_write", 0757, false},   {"world_writable", 0777, false},
        {"sticky_shared", 01777, false},
    };
    for (const auto& c : cases) {
        MakeFolder(c.name, c.mode);
        EXPECT_EQ(FolderIsPrivate(Path(c.name)), c.isPrivate) << c.name;
    }
    // A regular file is not a folder, and a missing path is not private either.
    test::WriteFile(Path("file"), Bytes{1});
    EXPECT_FALSE(FolderIsPrivate(Path("file")));
    EXPECT_FALSE(FolderIsPrivate(Path("missing")));
    if (Root()) {
        MakeFolder("someone_elses", 0755);
        ASSERT_EQ(::chown(Path("someone_elses").c_str(), kNobody, kNobody), 0);
        EXPECT_FALSE(FolderIsPrivate(Path("someone_elses")));
    }
}

// $XDG_CACHE_HOME points into the test's folder while a case runs.
class CacheFolderTest : public TemporariesTest {
protected:
    void SetUp() override {
        TemporariesTest::SetUp();
        // The old value is saved so TearDown can put it back, or unset the variable if there was
        // none.
        if (const char* old = std::getenv("XDG_CACHE_HOME"))
            saved_ = old;
        ::setenv("XDG_CACHE_HOME", Path("cache").c_str(), 1);
        ::mkdir(Path("cache").c_str(), 0700);
    }
    // Restoring the variable keeps later tests from using this test's deleted folder.
    void TearDown() override {
        if (saved_)
            ::setenv("XDG_CACHE_HOME", saved_->c_str(), 1);
        else
            ::unsetenv("XDG_CACHE_HOME");
        TemporariesTest::TearDown();
    }
    std::optional<std::string> saved_;
};

// The cases show the match is on whole path components: "/usrlocal/bin/" and "/home/a/usr/bin/"
// are not system folders, while "/usr" without a trailing slash and a folder under /opt are.
TEST(SystemProgramFolderTest, InstalledProgramFoldersAreNeverUsedForTemporaries) {
    struct Case {
        const char* folder;
        bool system;
    };
    const Case cases[] = {
        {"/usr/bin/", true},
        {"/usr/local/bin/", true},
        {"/bin/", true},
        {"/opt/recplay/bin/", true},
        {"/usr", true},
        {"/root/recplay/build/bin/", false},
        {"/home/a/usr/bin/", false},
        {"/usrlocal/bin/", false},
        {"/tmp/x/", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsSystemProgramFolder(c.folder), c.system) << c.folder;
}

TEST_F(CacheFolderTest, IsMadeOrRepairedToMode0700AndRefusedWhenItIsNotAFolderOfTheUsers) {
    const std::string cache = Path("cache/recplay");
    const struct {
        const char* what;
        std::function<void()> plant;
        bool usable;
    } cases[] = {
        {"missing", [] {}, true},
        {"0500, closed to writing", [&] { MakeFolder("cache/recplay", 0500); }, true},
        {"0000", [&] { MakeFolder("cache/recplay", 0000); }, true},
        {"0777, open to all", [&] { MakeFolder("cache/recplay", 0777); }, true},
        {"a link to a folder",
         [&] {
             MakeFolder("elsewhere", 0700);
             ASSERT_EQ(::symlink(Path("elsewhere").c_str(), cache.c_str()), 0);
         },
         false},
        {"a file", [&] { test::WriteFile(cache, Bytes{1}); }, false},
        {"someone else's (root only)",
         [&] {
             MakeFolder("cache/recplay", 0700);
             if (Root()) {
                 ASSERT_EQ(::chown(cache.c_str(), kNobody, kNobody), 0);
             }
         },
         !Root()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::chmod(cache.c_str(), 0700);
        fs::remove_all(cache);
        fs::remove_all(Path("elsewhere"));
        c.plant();
        // The result ends in a slash when the folder is usable and is empty when it is refused.
        const std::string folder = PrivateCacheFolder();
        if (c.usable) {
            EXPECT_EQ(folder, cache + "/");
            // ModeOf uses lstat, so this checks the folder itself and not whatever a link points
            // to.
            EXPECT_EQ(ModeOf(cache), 0700u);
            EXPECT_TRUE(FolderIsWritable(folder));
        } else {
            EXPECT_EQ(folder, "");
        }
    }
}

TEST_F(CacheFolderTest, AnXdgBaseFolderNamedBeforeItWasMadeIsMadeWithTheFoldersAboveIt) {
    ::setenv("XDG_CACHE_HOME", Path("not/yet/cache").c_str(), 1);
    // Each missing folder on the way to XDG_CACHE_HOME is made, and with 0700, not just the last
    // one.
    EXPECT_EQ(PrivateCacheFolder(), Path("not/yet/cache/recplay/"));
    for (const char* made : {"not", "not/yet", "not/yet/cache"})
        EXPECT_EQ(ModeOf(Path(made)), 0700u) << made;
}

TEST_F(TemporariesTest, EachInstanceHasItsOwnFolderRemovedWhenItEnds) {
    FileError error;
    auto first = InstanceFolder::Create(folder_, &error);
    auto second = InstanceFolder::Create(folder_, &error);
    ASSERT_TRUE(first && second) << error.reason;
    EXPECT_NE(first->Path(), second->Path());
    for (const auto* instance : {first.get(), second.get()}) {
        // Each instance folder sits directly in the given folder, is named with the "recplay-"
        // prefix and ends in a slash.
        EXPECT_TRUE(instance->Path().starts_with(folder_ + "recplay-")) << instance->Path();
        EXPECT_EQ(ModeOf(instance->Path()), 0700u);
        EXPECT_TRUE(instance->Path().ends_with("/"));
    }
    const std::string gone = first->Path();
    // A file inside means the folder must be removed with its contents, not just as an empty
    // folder.
    test::WriteFile(gone + "tmp.wav", Bytes(100, 1));
    // Destroying the instance is what removes its folder; the other instance's folder stays.
    first.reset();
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_TRUE(fs::exists(second->Path()));
    // A new instance leaves a running one alone, however old its folder.
    const timespec longAgo[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, second->Path().c_str(), longAgo, 0), 0);
    // Creating another instance must not remove a running instance's folder, however old it is.
    auto third = InstanceFolder::Create(folder_, &error);
    ASSERT_TRUE(third) << error.reason;
    EXPECT_TRUE(fs::exists(second->Path()));
}

TEST_F(TemporariesTest, FoldersOfInstancesThatAreGoneAreRemovedAndNothingElse) {
    const timespec longAgo[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 3600, 0}};
    // Each folder gets a lock file and a file to remove; old folders have their modification time
    // set an hour back.
    const auto folderOfInstance = [&](const std::string& name, bool old) {
        MakeFolder(name, 0700);
        test::WriteFile(Path(name + "/lock"), {});
        test::WriteFile(Path(name + "/tmp.wav"), Bytes(100, 1));
        if (old) {
            ASSERT_EQ(::utimensat(AT_FDCWD, Path(name).c_str(), longAgo, 0), 0);
        }
    };
    test::WriteFile(Path("victim"), Bytes{1, 2, 3});
    folderOfInstance("recplay-dead", true);
    // A link inside the dead folder points at a file outside it, to show that removal does not
    // follow links.
    ASSERT_EQ(::symlink(Path("victim").c_str(), Path("recplay-dead/tmp.PCM").c_str()), 0);
    // Adding the link updated the folder's modification time, so it is set back again.
    ASSERT_EQ(::utimensat(AT_FDCWD, Path("recplay-dead").c_str(), longAgo, 0), 0);
    folderOfInstance("recplay-alive", true);
    // Holding an exclusive flock on the lock file is what marks this folder's instance as still
    // running.
    const int held = ::open(Path("recplay-alive/lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    // A recent folder is kept even though nobody holds its lock, since its instance may still be
    // starting.
    folderOfInstance("recplay-starting", false);
    // An old folder without a lock file is kept.
    MakeFolder("recplay-without-lock", 0700);
    ASSERT_EQ(::utimensat(AT_FDCWD, Path("recplay-without-lock").c_str(), longAgo, 0), 0);
    // A link named like an instance folder is kept as a link; its target is removed on its own
    // account, not through the link.
    ASSERT_EQ(::symlink(Path("recplay-dead").c_str(), Path("recplay-link").c_str()), 0);

    RemoveStaleInstanceFolders(folder_);
    EXPECT_FALSE(fs::exists(Path("recplay-dead")));
    EXPECT_EQ(test::ReadFile(Path("victim")), (Bytes{1, 2, 3})) << "a link inside is removed, not followed";
    EXPECT_TRUE(fs::exists(Path("recplay-alive/tmp.wav")));
    EXPECT_TRUE(fs::exists(Path("recplay-starting/tmp.wav")));
    EXPECT_TRUE(fs::exists(Path("recplay-without-lock")));
    EXPECT_TRUE(fs::is_symlink(Path("recplay-link")));
    ::close(held);
}

TEST_F(TemporariesTest, APrivateFileIsNeverOneThatWasThere) {
    test::WriteFile(Path("victim"), Bytes{1, 2, 3});
    test::WriteFile(Path("planted_file"), Bytes{4, 5});
    ASSERT_EQ(::chmod(Path("planted_file").c_str(), 0666), 0);
    ASSERT_EQ(::mkfifo(Path("planted_fifo").c_str(), 0666), 0);
    ASSERT_EQ(::symlink(Path("victim").c_str(), Path("planted_link").c_str()), 0);
    ASSERT_EQ(::symlink(Path("nowhere").c_str(), Path("planted_dangling_link").c_str()), 0);
    MakeFolder("planted_folder", 0777);
    // O_EXCL refuses whatever is there, links included (they are not followed).
    for (const char* name :
         {"planted_file", "planted_fifo", "planted_link", "planted_dangling_link", "planted_folder"}) {
        OutputFile out;
        FileError error;
        EXPECT_FALSE(out.Create(Path(name), CreateMode::CreatePrivate, &error)) << name;
        // "File exists" is the system's text for EEXIST, so each refusal comes from creating
        // exclusively.
        EXPECT_EQ(error.reason, "File exists") << name;
    }
    EXPECT_EQ(test::ReadFile(Path("victim")), (Bytes{1, 2, 3}));
    EXPECT_EQ(test::ReadFile(Path("planted_file")), (Bytes{4, 5}));
    // Nothing is created at the dangling link's target either.
    EXPECT_FALSE(fs::exists(Path("nowhere")));

    OutputFile fresh;
    // A null error pointer is accepted, and a new private file is created with mode 0600.
    ASSERT_TRUE(fresh.Create(Path("fresh"), CreateMode::CreatePrivate, nullptr));
    EXPECT_EQ(ModeOf(Path("fresh")), 0600u);
}

}  // namespace
}  // namespace recplay
