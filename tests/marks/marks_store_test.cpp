// Marks and resume places kept by content: what follows a recording to another folder, what does
// not carry over to another recording of the same name, and a database that is locked or damaged.
#include "marks/marks_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>

#include "tests/support/test_files.h"

namespace recplay {
namespace {

class MarksStoreTest : public test::TempFolderTest {
protected:
    RecordingIdentity Identify(const std::string& path) {
        FileError error;
        const auto identity = IdentifyRecording(path, &error);
        EXPECT_TRUE(identity.has_value()) << error.reason;
        return identity.value_or(RecordingIdentity{});
    }
    std::string Recording(const std::string& name, const test::Bytes& bytes) {
        test::WriteFile(Path(name), bytes);
        return Path(name);
    }
};

TEST_F(MarksStoreTest, MarksAreAddedEditedDeletedAndKeptInOrderAcrossAReopen) {
    const RecordingIdentity call = Identify(Recording("0001.DAT", test::ReadFile(test::SamplePath("0001.DAT"))));
    MarksStore store;
    ASSERT_TRUE(store.Open(Path("marks.sqlite"))) << store.LastError();
    const auto late = store.AddMark(call, 7050, "refund promised");
    const auto early = store.AddMark(call, 2310, "");
    ASSERT_TRUE(late && early);
    ASSERT_TRUE(store.SetNote(*early, "account number, \"quoted\", 日本語, a,b"));
    const auto gone = store.AddMark(call, 5000, "wrong place");
    ASSERT_TRUE(gone && store.DeleteMark(*gone));

    store.Close();
    ASSERT_TRUE(store.Open(Path("marks.sqlite")));
    EXPECT_EQ(store.Marks(call), (std::vector<Mark>{{*early, 2310, "account number, \"quoted\", 日本語, a,b"},
                                                    {*late, 7050, "refund promised"}}));
}

TEST_F(MarksStoreTest, ARecordingIsKnownByItsContentWhereverItIsAndWhateverItIsCalled) {
    const test::Bytes bytes = test::ReadFile(test::SamplePath("V-0002.DAT"));
    const RecordingIdentity original = Identify(Recording("V-0002.DAT", bytes));
    std::filesystem::create_directory(Path("moved"));
    test::Bytes lastByteChanged = bytes;
    lastByteChanged.back() ^= 1;
    test::Bytes middleChanged = bytes;
    middleChanged[bytes.size() / 2] ^= 1;
    test::Bytes big(3 * 1024 * 1024, 7), bigTailChanged = big;
    bigTailChanged.back() = 8;

    struct Case {
        const char* what;
        RecordingIdentity identity;
        bool same;
    } cases[] = {
        {"a copy in another folder", Identify(Recording("moved/V-0002.DAT", bytes)), true},
        {"a copy under another name", Identify(Recording("V-other.DAT", bytes)), true},
        {"the same name, its last byte changed", Identify(Recording("V-0002.DAT", lastByteChanged)), false},
        {"a file of the same size changed in its middle", Identify(Recording("small.DAT", middleChanged)), false},
        {"one byte longer",
         Identify(Recording("longer.DAT",
                            [&] {
                                auto b = bytes;
                                b.push_back(0);
                                return b;
                            }())),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.identity == original, c.same);
    }
    // A long recording is told apart by its tail as well as its head.
    EXPECT_NE(Identify(Recording("big.DAT", big)), Identify(Recording("big2.DAT", bigTailChanged)));

    MarksStore store;
    ASSERT_TRUE(store.Open(Path("marks.sqlite")));
    ASSERT_TRUE(store.AddMark(original, 1000, "here"));
    EXPECT_EQ(store.Marks(cases[0].identity).size(), 1U);
    EXPECT_TRUE(store.Marks(cases[2].identity).empty());

    FileError error;
    EXPECT_FALSE(IdentifyRecording(Path("missing.DAT"), &error));
    EXPECT_EQ(error.reason, "No such file or directory");
    EXPECT_FALSE(IdentifyRecording(Path("moved"), &error));
}

TEST_F(MarksStoreTest, WhereARecordingWasLeftIsKeptReplacedAndCleared) {
    const RecordingIdentity call = Identify(Recording("P-0003.DAT", test::ReadFile(test::SamplePath("P-0003.DAT"))));
    MarksStore store;
    ASSERT_TRUE(store.Open(Path("marks.sqlite")));
    EXPECT_FALSE(store.ResumeAt(call));
    ASSERT_TRUE(store.SetResumeAt(call, 4000, 8960));
    ASSERT_TRUE(store.SetResumeAt(call, 6000, 8960));
    ASSERT_TRUE(store.ResumeAt(call));
    EXPECT_EQ(store.ResumeAt(call)->positionMs, 6000);
    EXPECT_EQ(store.ResumeAt(call)->lengthMs, 8960);
    ASSERT_TRUE(store.ClearResume(call));
    EXPECT_FALSE(store.ResumeAt(call));
    EXPECT_TRUE(store.LastError().empty());
}

TEST_F(MarksStoreTest, ADatabaseLockedByAnotherInstanceFailsPromptlyAndWorksOnceItIsFree) {
    const RecordingIdentity call = Identify(Recording("0001.DAT", test::ReadFile(test::SamplePath("0001.DAT"))));
    MarksStore store;
    ASSERT_TRUE(store.Open(Path("marks.sqlite")));
    ASSERT_TRUE(store.AddMark(call, 1000, "before"));

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(Path("marks.sqlite").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(store.AddMark(call, 2000, "while locked"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "a locked database never hangs";
    EXPECT_EQ(store.LastErrorKind(), MarksErrorKind::Locked) << store.LastError();
    EXPECT_NE(store.LastError().find("locked"), std::string::npos) << store.LastError();
    EXPECT_TRUE(store.Marks(call).empty());

    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_TRUE(store.AddMark(call, 3000, "after"));
    EXPECT_EQ(store.Marks(call).size(), 2U);
}

TEST_F(MarksStoreTest, ADamagedDatabaseIsReportedAndLeftAsItWas) {
    test::Bytes garbage(8192, 0x5A);
    test::WriteFile(Path("marks.sqlite"), garbage);
    MarksStore store;
    EXPECT_FALSE(store.Open(Path("marks.sqlite")));
    EXPECT_FALSE(store.IsOpen());
    EXPECT_EQ(store.LastErrorKind(), MarksErrorKind::NotADatabase) << store.LastError();
    EXPECT_NE(store.LastError().find("not a database"), std::string::npos) << store.LastError();
    EXPECT_EQ(test::ReadFile(Path("marks.sqlite")), garbage);
    // Without a database nothing is stored, and nothing fails loudly.
    EXPECT_FALSE(store.AddMark(RecordingIdentity{1, 2}, 0, ""));
    EXPECT_TRUE(store.Marks(RecordingIdentity{1, 2}).empty());

    EXPECT_FALSE(store.Open(Path("no/such/folder/marks.sqlite")));
    EXPECT_FALSE(store.LastError().empty());
    EXPECT_EQ(store.LastErrorKind(), MarksErrorKind::Other);
}

// Runs `sql` on the database at `path` as another program would, outside the store.
void Sql(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    EXPECT_EQ(rc, SQLITE_OK) << (message != nullptr ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
}

int UserVersion(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_stmt* query = nullptr;
    int version = -1;
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &query, nullptr) == SQLITE_OK &&
        sqlite3_step(query) == SQLITE_ROW)
        version = sqlite3_column_int(query, 0);
    sqlite3_finalize(query);
    sqlite3_close(db);
    return version;
}

TEST_F(MarksStoreTest, ADatabaseOfTheFirstLayoutKeepsEveryMarkAndPlaceAndIsBroughtUpToDate) {
    const RecordingIdentity call = Identify(Recording("0001.DAT", test::ReadFile(test::SamplePath("0001.DAT"))));
    // Version 1 as the first release wrote it: its tables, its rows, and no user_version.
    const std::string key = call.Key();
    const std::string rows = "INSERT INTO marks (id, recording, position_ms, note, created) VALUES (4, '" + key +
                             "', 7050, 'refund promised', 1700000000), (9, '" + key +
                             "', 2310, '', 1700000001), (11, '1-0000000000000002', 5, 'another call', 1700000002);"
                             "INSERT INTO resume (recording, position_ms, length_ms, updated) VALUES ('" +
                             key + "', 61000, 600000, 1700000003);";
    const std::string database = Path("marks.sqlite");
    Sql(database, R"(
CREATE TABLE marks (
  id INTEGER PRIMARY KEY,
  recording TEXT NOT NULL,
  position_ms INTEGER NOT NULL,
  note TEXT NOT NULL DEFAULT '',
  created INTEGER NOT NULL
);
CREATE INDEX marks_of_recording ON marks (recording, position_ms);
CREATE TABLE resume (
  recording TEXT PRIMARY KEY,
  position_ms INTEGER NOT NULL,
  length_ms INTEGER NOT NULL,
  updated INTEGER NOT NULL
);)");
    Sql(database, rows.c_str());
    ASSERT_EQ(UserVersion(database), 0);

    for (const bool readOnly : {true, false}) {
        MarksStore store;
        ASSERT_TRUE(store.Open(database, readOnly)) << store.LastError();
        EXPECT_EQ(store.Marks(call), (std::vector<Mark>{{9, 2310, ""}, {4, 7050, "refund promised"}})) << readOnly;
        EXPECT_EQ(store.Marks(RecordingIdentity{1, 2}), (std::vector<Mark>{{11, 5, "another call"}}));
        const auto left = store.ResumeAt(call);
        ASSERT_TRUE(left);
        EXPECT_EQ(left->positionMs, 61000);
        EXPECT_EQ(left->lengthMs, 600000);
        // A reader changes nothing; a writer brings the layout up to this program's.
        EXPECT_EQ(UserVersion(database), readOnly ? 0 : kMarksSchemaVersion);
    }
    MarksStore store;
    ASSERT_TRUE(store.Open(database));
    EXPECT_TRUE(store.AddMark(call, 100, "after the update"));
    EXPECT_EQ(store.Marks(call).size(), 3U);

    // A new database starts at this program's layout.
    MarksStore fresh;
    ASSERT_TRUE(fresh.Open(Path("new.sqlite")));
    EXPECT_EQ(UserVersion(Path("new.sqlite")), kMarksSchemaVersion);
}

TEST_F(MarksStoreTest, ADatabaseFromANewerProgramIsRefusedAndNeverWritten) {
    const std::string database = Path("marks.sqlite");
    {
        MarksStore store;
        ASSERT_TRUE(store.Open(database));
        ASSERT_TRUE(store.AddMark(RecordingIdentity{1, 2}, 5, "kept"));
    }
    Sql(database, ("PRAGMA user_version = " + std::to_string(kMarksSchemaVersion + 1)).c_str());
    const test::Bytes before = test::ReadFile(database);
    for (const bool readOnly : {false, true}) {
        MarksStore store;
        EXPECT_FALSE(store.Open(database, readOnly));
        EXPECT_FALSE(store.IsOpen());
        EXPECT_EQ(store.LastErrorKind(), MarksErrorKind::TooNew) << store.LastError();
        EXPECT_NE(store.LastError().find("newer version"), std::string::npos) << store.LastError();
        EXPECT_FALSE(store.AddMark(RecordingIdentity{1, 2}, 6, "lost"));
    }
    EXPECT_EQ(test::ReadFile(database), before);
}

}  // namespace
}  // namespace recplay
