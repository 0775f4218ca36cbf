// Marks and resume places kept by content: what follows a recording to another folder or a longer
// version of itself, what does not carry over to another recording of the same name or size, spans,
// pages of many marks, the reviewed state and analysis figures, databases of the first layout, and
// a database that is locked, busy or damaged.
#include "marks/marks_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>

#include "platform/fnv1a.h"
#include "platform/system.h"
#include "tests/support/test_files.h"

namespace recplay {
namespace {

// Bytes that look like nothing in particular, the same for the same seed.
test::Bytes Noise(std::size_t size, std::uint64_t seed) {
    // Holds the generator's state in a 64-bit value and gives one byte per step, so the same size
    // and seed always give the same bytes. Distinct seeds start apart, so two buffers of one size
    // still differ.
    test::Bytes bytes(size);
    // The added 1 means seed 0 starts the state at 1 rather than 0. From 0, the shifts below would
    // give nothing but zeros.
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (auto& b : bytes) {
        // These three xor-shifts, by 13, 7 and 17, advance the state once for every byte written.
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // Each byte takes bits 24 to 31 of the state after its step.
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return bytes;
}

// The key the first release stored: the size and FNV-1a over the first 64 KiB and the last 64 KiB
// (the whole file up to 128 KiB) and the size's bytes, as it was written then.
std::string FirstLayoutKey(const test::Bytes& bytes) {
    // Both the head and the tail span at most this many bytes.
    constexpr std::size_t part = 64 * 1024;
    std::uint64_t hash = kFnv1a64Start;
    const std::span<const std::uint8_t> all(bytes);
    // The head is the first 64 KiB, or the whole file when it is shorter. For an empty file this
    // hashes nothing, and the hash stays at its start value.
    hash = Fnv1a64Add(hash, all.first(std::min(part, bytes.size())));
    // Above 128 KiB, the tail is the last 64 KiB. Up to 128 KiB, the tail starts where the head
    // ends, so the file is hashed whole with no overlap. For example, 100000 bytes give a head of
    // 0..65535 and a tail of 65536..99999, which is 34464 bytes. 200000 bytes give a tail starting
    // at 134464.
    const std::size_t tailStart = bytes.size() > 2 * part ? bytes.size() - part : part;
    // At 64 KiB or less, the head already covered the file, so there is no tail.
    if (bytes.size() > tailStart)
        hash = Fnv1a64Add(hash, all.subspan(tailStart, std::min(part, bytes.size() - tailStart)));
    // The size goes in as eight bytes, least significant first. It is hashed after the content, so
    // files that share their ends but differ in length still get different keys.
    std::uint8_t size[8];
    for (int i = 0; i < 8; ++i)
        size[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(bytes.size()) >> (8 * i));
    hash = Fnv1a64Add(hash, size);
    char text[48];
    // The key is the size in decimal, a dash, then the hash as 16 zero-padded hex digits. At most
    // 20 + 1 + 16 characters plus the terminator fit in 48.
    std::snprintf(text, sizeof text, "%zu-%016llx", bytes.size(), static_cast<unsigned long long>(hash));
    return text;
}

// Runs `sql` on the database at `path` as another program would, outside the store.
void Sql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    // A failed open ends the helper at once: ASSERT in a void function returns.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    // sqlite3_exec runs each statement in the text in turn. This lets one call create the whole
    // first layout or insert several rows.
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    // On failure, SQLite's own message is shown next to the result code.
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
    // Finalize and close run on every path. With a null statement, finalize does nothing.
    sqlite3_finalize(query);
    sqlite3_close(db);
    return version;
}

// The first release's tables, without a user_version.
constexpr const char* kFirstLayout = R"(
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
);)";

// Each test gets its own temporary folder. Path() names files inside it, so every database and
// recording here starts afresh.
class MarksStoreTest : public test::TempFolderTest {
protected:
    // When `prefix` is set, only the first `prefix` bytes of the file are identified. A failure is
    // recorded as an expected-failure, and a default identity is returned so the test can go on.
    RecordingIdentity Identify(const std::string& path, std::optional<std::uint64_t> prefix = std::nullopt) {
        FileError error;
        const auto identity = IdentifyRecording(path, &error, prefix);
        EXPECT_TRUE(identity.has_value()) << error.reason;
        return identity.value_or(RecordingIdentity{});
    }
    // Writes or overwrites the file, then returns its full path. The tests reuse names such as
    // a.DAT and live.DAT to put new content at the same place.
    std::string Recording(const std::string& name, const test::Bytes& bytes) {
        test::WriteFile(Path(name), bytes);
        return Path(name);
    }
    // Identified and recognised, as the player does when it opens a recording.
    RecordingIdentity Open(MarksStore& store, const std::string& path) {
        const RecordingIdentity identity = Identify(path);
        EXPECT_TRUE(store.Recognise(identity, path)) << store.LastError();
        return identity;
    }
};

// Marks come back sorted by position, not in the order they were added. They must also survive
// Close and a fresh Open.
TEST_F(MarksStoreTest, MarksAreAddedEditedDeletedAndKeptInOrderAcrossAReopen) {
    const RecordingIdentity call = Identify(Recording("0001.DAT", test::ReadFile(test::SamplePath("0001.DAT"))));
    MarksStore store;
    ASSERT_TRUE(store.Open(Path("marks.sqlite"))) << store.LastError();
    const auto late = store.AddMark(call, 7050, "refund promised");
    // This mark is added after the later one, so the sorted result differs from insertion order.
    const auto early = store.AddMark(call, 2310, "");
    ASSERT_TRUE(late && early);
    // The note holds quotes, commas and multibyte text to show that notes are stored verbatim.
    ASSERT_TRUE(store.SetNote(*early, "account number, \"quoted\", 日本語, a,b"));
    const auto gone = store.AddMark(call, 5000, "wrong place");
    // The deleted mark must not come back after the reopen.
    ASSERT_TRUE(gone && store.DeleteMark(*gone));

    store.Close();
    ASSERT_TRUE(store.Open(Path("marks.sqlite")));
    // Expected order: 2310 before 7050, with the 5000 mark absent.
    EXPECT_EQ(store.Marks(call), (std::vector<Mark>{{*early, 2310, "account number, \"quoted\", 日本語, a,b"},
                                                    {*late, 7050, "refund promised"}}));
}

// Identity comes from the bytes alone. The same bytes match under any path or name. A change
// anywhere, including the middle of a long file, or an extra byte, makes a different identity.
TEST_F(MarksStoreTest, ARecordingIsKnownByItsContentWhereverItIsAndWhateverItIsCalled) {
    const test::Bytes bytes = test::ReadFile(test::SamplePath("V-0002.DAT"));
    const RecordingIdentity original = Identify(Recording("V-0002.DAT", bytes));
    std::filesystem::create_directory(Path("moved"));
    test::Bytes lastByteChanged = bytes;
    lastByteChanged.back() ^= 1;
    test::Bytes middleChanged = bytes;
    middleChanged[bytes.size() / 2] ^= 1;
    test::Bytes longer = bytes;
    longer.push_back(0);
    // The red team's pair: one size, the same first and last 64 KiB, other audio between.
    test::Bytes big = Noise(3 * 1024 * 1024, 1), otherMiddle = big;
    // This fill is 128 KiB shorter than `big`. It is copied in 64 KiB after the start, so the size
    // and the first and last 64 KiB stay as they were.
    const test::Bytes middle = Noise(big.size() - 128 * 1024, 2);
    std::copy(middle.begin(), middle.end(), otherMiddle.begin() + 64 * 1024);
    test::Bytes bigTailChanged = big;
    bigTailChanged.back() ^= 1;
    test::Bytes bigHeadChanged = big;
    bigHeadChanged.front() ^= 1;

    // The cases hold references. The buffers above live until the end of the test, which covers
    // the loop.
    struct Case {
        const char* what;
        const test::Bytes& a;
        const test::Bytes& b;
        bool same;
    } cases[] = {
        {"a copy", bytes, bytes, true},
        {"the same name, its last byte changed", bytes, lastByteChanged, false},
        {"a file of the same size changed in its middle", bytes, middleChanged, false},
        {"one byte longer", bytes, longer, false},
        {"a long copy", big, big, true},
        {"a long one with the same size and ends, another middle", big, otherMiddle, false},
        {"a long one, its last byte changed", big, bigTailChanged, false},
        {"a long one, its first byte changed", big, bigHeadChanged, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case overwrites a.DAT and moved/b.DAT, so the folder and the name differ within
        // every pair.
        const RecordingIdentity a = Identify(Recording("a.DAT", c.a));
        const RecordingIdentity b = Identify(Recording("moved/b.DAT", c.b));
        // Equality of identities and equality of their keys must agree in every case.
        EXPECT_EQ(a == b, c.same);
        EXPECT_EQ(a.Key() == b.Key(), c.same);
        // The first layout's key is still found, to claim what was kept under it.
        EXPECT_EQ(a.LegacyKey(), FirstLayoutKey(c.a));
        EXPECT_EQ(b.LegacyKey(), FirstLayoutKey(c.b));
    }
    // The old key matches for this pair, while the new identity tells them apart (checked above in
    // the loop).
    EXPECT_EQ(Identify(Recording("a.DAT", big)).LegacyKey(), Identify(Recording("b.DAT", otherMiddle)).LegacyKey())
        << "the pair the first layout could not tell apart";

    MarksStore store;
    ASSERT_TRUE(store.Open(Path("marks.sqlite")));
    // The mark is stored under the identity of V-0002.DAT in the top folder.
    ASSERT_TRUE(store.AddMark(original, 1000, "here"));
    // The same bytes, moved to another folder and then renamed, still show the mark.
    EXPECT_EQ(store.Marks(Open(store, Recording("moved/V-0002.DAT", bytes))).size(), 1U);
    EXPECT_EQ(store.Marks(Open(store, Recording("V-other.DAT", bytes))).size(), 1U);
    // Same name and place but one changed byte: no marks.
    EXPECT_TRUE(store.Marks(Open(store, Recording("V-0002.DAT", lastByteChanged))).empty());

    FileError error;
    // A missing file gives no identity. Its reason is the system's text for ENOENT.
    EXPECT_FALSE(IdentifyRecording(Path("missing.DAT"), &error));
    EXPECT_EQ(error.reason, "No such file or directory");
    // A folder gives no identity either.
    EXPECT_FALSE(IdentifyRecording(Path("moved"), &error));
}

// The sizes straddle 64 KiB, 128 KiB and 256 KiB, and include 0. They cover the key's head-only,
// whole-file and sampled cases at their edges.
TEST_F(MarksStoreTest, TheIdentityOfARecordingsBeginningIsThatOfTheShorterFile) {
    const test::Bytes whole = Noise(900 * 1024, 3);
    Recording("whole.DAT", whole);
    for (const std::uint64_t size :
         {0ULL, 1000ULL, 65535ULL, 65536ULL, 100000ULL, 131072ULL, 131073ULL, 262144ULL, 262145ULL, 700000ULL}) {
        SCOPED_TRACE(size);
        const test::Bytes first(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
        const RecordingIdentity shorter = Identify(Recording("first.DAT", first));
        // Identifying only the first `size` bytes of the long file must give exactly the identity
        // of a file holding those bytes.
        EXPECT_EQ(Identify(Path("whole.DAT"), size), shorter);
        // The legacy key of a prefix matches the old layout's formula as well.
        EXPECT_EQ(shorter.LegacyKey(), FirstLayoutKey(first));
    }
}

// A recording that only grew keeps its marks and resume place, but not its reviewed state. A file
// that differs inside the marked length gets nothing.
TEST_F(MarksStoreTest, ACallThatOnlyGrewSinceItWasMarkedKeepsItsMarksAndPlace) {
    struct Case {
        std::size_t markedBytes;
        std::size_t grownBytes;
    } cases[] = {
        {20'000, 30'000},        // both shorter than 64 KiB
        {20'000, 900'000},       // short to long
        {100'000, 200'000},      // hashed whole, then longer
        {300'000, 5'000'000},    // sampled both times
        {262'144, 262'145},      // across the sampling's edge
        {5'000'000, 5'000'256},  // one more block
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.markedBytes) + " -> " + std::to_string(c.grownBytes));
        // Each case starts from a new database, so marks from earlier cases cannot be found.
        std::filesystem::remove(Path("marks.sqlite"));
        // The seed is the marked size, so each case has its own data. `marked` is always a true
        // prefix of `grown`.
        const test::Bytes grown = Noise(c.grownBytes, c.markedBytes);
        const test::Bytes marked(grown.begin(), grown.begin() + static_cast<std::ptrdiff_t>(c.markedBytes));
        MarksStore store;
        ASSERT_TRUE(store.Open(Path("marks.sqlite")));
        {
            const RecordingIdentity call = Open(store, Recording("live.DAT", marked));
            ASSERT_TRUE(store.AddMark(call, 1500, "said while recording"));
            ASSERT_TRUE(store.SetResumeAt(call, 12'000, 30'000));
            // Reviewed is set before growth so that it can be checked as not carried over.
            ASSERT_TRUE(store.SetReviewed(call, {1700000000, ReviewedBy::Reviewer}));
            // A copy taken then keeps showing them.
            Recording("copy.DAT", marked);
        }
        // Another call that starts alike but differs before the marked length is not this one.
        test::Bytes other = grown;
        // Flips the last byte of the marked prefix. The file then agrees with the grown one
        // everywhere except inside the marked length.
        other[c.markedBytes - 1] ^= 1;
        EXPECT_TRUE(store.Marks(Open(store, Recording("other.DAT", other))).empty());

        // live.DAT is overwritten with the grown content at the same path.
        const RecordingIdentity call = Open(store, Recording("live.DAT", grown));
        EXPECT_EQ(store.Marks(call).size(), 1U);
        ASSERT_TRUE(store.ResumeAt(call));
        EXPECT_EQ(store.ResumeAt(call)->positionMs, 12'000);
        // Reviewed is tied to the exact bytes, so the longer file has no reviewed state.
        EXPECT_FALSE(store.ReviewedState(call)) << "what was added since was not reviewed";
        ASSERT_TRUE(store.AddMark(call, 40'000, "after it grew"));
        // copy.DAT still holds the short bytes, yet it sees the mark added after growth. The
        // prefix and the grown file therefore share one set of marks.
        EXPECT_EQ(store.Marks(Open(store, Path("copy.DAT"))).size(), 2U);

        // The same again after a reopen, and for a store that only reads.
        store.Close();
        // A reopen must keep the link between the prefix and the grown file. A read-only store
        // must find it without writing.
        for (const bool readOnly : {false, true}) {
            MarksStore again;
            ASSERT_TRUE(again.Open(Path("marks.sqlite"), readOnly));
            EXPECT_EQ(again.Marks(Open(again, Path("live.DAT"))).size(), 2U) << readOnly;
        }
    }
}

// Only one resume place is kept per recording. A second SetResumeAt replaces the first, and
// ClearResume removes it.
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
    // Finding no resume place is not an error, so LastError stays empty.
    EXPECT_TRUE(store.LastError().empty());
}

// A mark may have an end, which makes it a span, and a kind. Spans are checked to end after they
// start. A deleted mark can be put back whole under its old id.
TEST_F(MarksStoreTest, SpansHaveAnEndAndAKindAndADeletedMarkComesBackAsItWas) {
    const RecordingIdentity call = Identify(Recording("0001.DAT", test::ReadFile(test::SamplePath("0001.DAT"))));
    MarksStore store;
    ASSERT_TRUE(store.Open(Path("marks.sqlite")));
    const auto point = store.AddMark(call, 500, "a place");
    const auto passage = store.AddMark(call, 1000, "the complaint", 4500);
    const auto card = store.AddMark(call, 2000, "card number", 3250, MarkKind::Redact);
    ASSERT_TRUE(point && passage && card);
    const std::vector<Mark> expected{{*point, 500, "a place"},
                                     {*passage, 1000, "the complaint", 4500},
                                     {*card, 2000, "card number", 3250, MarkKind::Redact}};
    EXPECT_EQ(store.Marks(call), expected);

    // A span ends after it starts.
    for (const std::int64_t end : {2000, 1999}) {
        EXPECT_FALSE(store.AddMark(call, 2000, "", end));
        EXPECT_FALSE(store.SetSpan(*card, 2000, end, MarkKind::Redact));
    }
    EXPECT_EQ(store.Marks(call), expected) << "a refused change changes nothing";

    // SetSpan replaces the start, end and kind together. Here the Redact span becomes plain at
    // 2100 to 3300.
    ASSERT_TRUE(store.SetSpan(*card, 2100, 3300, MarkKind::Plain));
    // A nullopt end turns the span back into a point mark.
    ASSERT_TRUE(store.SetSpan(*passage, 1000, std::nullopt, MarkKind::Plain));
    EXPECT_EQ(store.Marks(call),
              (std::vector<Mark>{
                  {*point, 500, "a place"}, {*passage, 1000, "the complaint"}, {*card, 2100, "card number", 3300}}));
    // The two spans are restored so that `expected` is current again before the delete.
    ASSERT_TRUE(store.SetSpan(*card, 2000, 3250, MarkKind::Redact));
    ASSERT_TRUE(store.SetSpan(*passage, 1000, 4500, MarkKind::Plain));

    // Undo of a delete: the same id, place, span, kind and note; putting it twice is putting it once.
    ASSERT_TRUE(store.DeleteMark(*card));
    // Deleting an id that is already gone still reports success.
    ASSERT_TRUE(store.DeleteMark(*card)) << "deleting what is gone changes nothing";
    // PutMark writes the given mark under its own id. A second put leaves one copy.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(store.PutMark(call, expected[2]));
    EXPECT_EQ(store.Marks(call), expected);
}

// Reading marks by offset and by keyset gives the same order. Notes over the preview length come
// back cut and flagged, and Note() returns the full text.
TEST_F(MarksStoreTest, PagesOfManyMarksAreReadInOrderWithLongNotesCut) {
    const RecordingIdentity call = Identify(Recording("0001.DAT", test::ReadFile(test::SamplePath("0001.DAT"))));
    const RecordingIdentity other = Identify(Recording("P-0003.DAT", test::ReadFile(test::SamplePath("P-0003.DAT"))));
    MarksStore store;
    ASSERT_TRUE(store.Open(Path("marks.sqlite")));
    // Several marks share a place, so that the order within one place is tested too.
    std::string longNote;
    // 3000 copies of a three-byte UTF-8 character make a 9000-byte note.
    for (int i = 0; i < 3000; ++i)
        longNote += "录";
    for (int i = 0; i < 500; ++i)
        ASSERT_TRUE(store.AddMark(call, (i * 7919) % 250 * 10, i == 123 ? longNote : "note " + std::to_string(i)));
    // A mark of another recording must not appear in this call's counts or pages.
    ASSERT_TRUE(store.AddMark(other, 5, "another call's"));
    const std::vector<Mark> all = store.Marks(call);
    ASSERT_EQ(all.size(), 500U);
    EXPECT_EQ(store.MarkCount(call), 500);
    EXPECT_EQ(store.MarkCount(other), 1);

    // Rebuilds what a page should return. Only the long note exceeds 3000 bytes. It is cut to
    // kNotePreviewChars characters, three bytes each, and flagged.
    const auto preview = [](Mark m) {
        if (m.note.size() > 3000) {  // 3000 characters of three bytes each
            m.note = m.note.substr(0, 3 * kNotePreviewChars);
            m.noteCut = true;
        }
        return m;
    };
    // Offset 495 with limit 50 gives the last 5 marks. Offset 500 gives none.
    for (const auto& [offset, limit] : {std::pair{0, 50}, {120, 10}, {495, 50}, {500, 10}}) {
        SCOPED_TRACE(offset);
        std::vector<Mark> expected;
        for (int i = offset; i < std::min(offset + limit, 500); ++i)
            expected.push_back(preview(all[static_cast<std::size_t>(i)]));
        EXPECT_EQ(store.MarksPage(call, offset, limit), expected);
    }
    std::vector<Mark> walked;
    // Each next page starts after the last mark's position and id. The id breaks ties between the
    // two marks sharing each place.
    for (std::vector<Mark> page = store.MarksPage(call, 0, 64); !page.empty();
         page = store.MarksAfter(call, page.back().positionMs, page.back().id, 64))
        walked.insert(walked.end(), page.begin(), page.end());
    ASSERT_EQ(walked.size(), all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(walked[i], preview(all[i]));
        // MarkRow gives a mark's index in the sorted list. It is checked every 97 marks and at the
        // last one.
        if (i % 97 == 0 || i + 1 == all.size()) {
            EXPECT_EQ(store.MarkRow(call, all[i].id), static_cast<std::int64_t>(i));
        }
    }
    // An id belonging to another recording's mark has no row here.
    EXPECT_FALSE(store.MarkRow(other, all[0].id)) << "a mark of another recording";
    // A negative limit or a limit of zero gives an empty page, not an error.
    EXPECT_TRUE(store.MarksPage(call, 0, -1).empty());
    EXPECT_TRUE(store.MarksAfter(call, -1, 0, 0).empty());
    const auto cut = std::find_if(walked.begin(), walked.end(), [](const Mark& m) { return m.noteCut; });
    ASSERT_NE(cut, walked.end());
    // The flagged mark's full note is fetched separately and is still 9000 bytes.
    EXPECT_EQ(store.Note(cut->id), longNote);
    EXPECT_FALSE(store.Note(-1));
    EXPECT_TRUE(store.LastError().empty()) << store.LastError();
}

// Reviewed state and figures follow the exact bytes: a copy shares them, and a one-byte edit has
// none. Figures are stored per analysis number. States answers for a list of recordings, in the
// list's order.
TEST_F(MarksStoreTest, AReviewedCallAndItsFiguresAreKeptByItsExactBytesAndReadForAFolderAtOnce) {
    const test::Bytes bytes = test::ReadFile(test::SamplePath("V-0002.DAT"));
    test::Bytes changed = bytes;
    changed[100] ^= 1;
    const RecordingIdentity call = Identify(Recording("V-0002.DAT", bytes));
    const RecordingIdentity copy = Identify(Recording("copy.DAT", bytes));
    const RecordingIdentity edited = Identify(Recording("edited.DAT", changed));
    const RecordingIdentity silent = Identify(Recording("P-0003.DAT", test::ReadFile(test::SamplePath("P-0003.DAT"))));
    const RecordingFigures speech{142410 / 2, 60000, 8000, -21.7, -1.7};
    const RecordingFigures nothing{71680, 0, 71680, std::nullopt, std::nullopt};
    // Figures are read back only under the analysis number they were stored with.
    constexpr int kAnalysis = 3;

    MarksStore store;
    ASSERT_TRUE(store.Open(Path("marks.sqlite")));
    EXPECT_FALSE(store.ReviewedState(call));
    ASSERT_TRUE(store.SetReviewed(call, {1700000000, ReviewedBy::PlayedToEnd}));
    // The call succeeds, but the first date and reason stay, as the reopen check shows.
    ASSERT_TRUE(store.SetReviewed(call, {1800000000, ReviewedBy::Reviewer})) << "the first date stays";
    ASSERT_TRUE(store.PutFigures(call, kAnalysis, speech));
    ASSERT_TRUE(store.PutFigures(silent, kAnalysis, nothing));
    ASSERT_TRUE(store.AddMark(call, 10, ""));
    ASSERT_TRUE(store.AddMark(call, 20, ""));

    store.Close();
    ASSERT_TRUE(store.Open(Path("marks.sqlite")));
    const Reviewed first{1700000000, ReviewedBy::PlayedToEnd};
    // The copy has the same bytes, so it sees the call's reviewed state and figures.
    EXPECT_EQ(store.ReviewedState(copy), first);
    EXPECT_EQ(store.Figures(copy, kAnalysis), speech);
    EXPECT_FALSE(store.Figures(call, kAnalysis + 1)) << "another analysis measures anew";
    EXPECT_FALSE(store.Figures(edited, kAnalysis));
    EXPECT_FALSE(store.ReviewedState(edited));

    // The answer follows this order. Call and copy share one content, so both report the same
    // state.
    const std::vector<RecordingIdentity> folder{edited, silent, call, copy};
    const std::vector<RecordingState> states = store.States(folder, kAnalysis);
    ASSERT_EQ(states.size(), 4U);
    // The edited file has no figures, no reviewed state and no marks.
    EXPECT_FALSE(states[0].figures || states[0].reviewed || states[0].markCount != 0);
    EXPECT_EQ(states[1].figures, nothing);
    EXPECT_FALSE(states[1].reviewed);
    for (const std::size_t i : {2U, 3U}) {
        EXPECT_EQ(states[i].figures, speech);
        EXPECT_EQ(states[i].reviewed, first);
        EXPECT_EQ(states[i].markCount, 2);
    }

    // Cleared, measured again.
    ASSERT_TRUE(store.ClearReviewed(copy));
    EXPECT_FALSE(store.ReviewedState(call));
    ASSERT_TRUE(store.SetReviewed(call, {1900000000, ReviewedBy::Reviewer}));
    EXPECT_EQ(store.ReviewedState(call), (Reviewed{1900000000, ReviewedBy::Reviewer}));
    const RecordingFigures remeasured{71680, 1, 2, -30.25, 0.5};
    // Figures under a new analysis number are stored for the silent recording.
    ASSERT_TRUE(store.PutFigures(silent, kAnalysis + 1, remeasured));
    EXPECT_EQ(store.Figures(silent, kAnalysis + 1), remeasured);
    // After the put, the older analysis's figures for the same recording are no longer returned.
    EXPECT_FALSE(store.Figures(silent, kAnalysis));
    // An empty list gives an empty answer.
    EXPECT_TRUE(store.States({}, kAnalysis).empty());
}

// IdentifyFiles keeps per-file rows and reuses them while a file's status is unchanged and old
// enough. A file changed within the last seconds is read every time. A read-only store computes
// but records nothing.
TEST_F(MarksStoreTest, AFolderOfFilesIsIdentifiedOnceAndReadAgainOnlyWhenAFileChanges) {
    std::filesystem::create_directory(Path("folder"));
    const std::vector<std::string> paths{Recording("V-0002.DAT", test::ReadFile(test::SamplePath("V-0002.DAT"))),
                                         Recording("long.DAT", Noise(600'000, 11)), Path("missing.DAT"), Path("folder"),
                                         Recording("empty.DAT", {})};
    // Files whose times are older than the file system's clock could hide a change in.
    const std::optional<PathStatus> made = StatusOf(paths[1]);
    ASSERT_TRUE(made);
    while (std::time(nullptr) <= made->changedSeconds + 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));

    // The identities found equal those read now, for the first `count` paths.
    const auto check = [&](const std::vector<std::optional<RecordingIdentity>>& found, std::size_t count) {
        ASSERT_EQ(found.size(), paths.size());
        for (std::size_t i = 0; i < count; ++i) {
            FileError error;
            const auto expected = IdentifyRecording(paths[i], &error);
            EXPECT_EQ(found[i], expected) << paths[i];
        }
    };
    MarksStore store;
    ASSERT_TRUE(store.Open(Path("marks.sqlite")));
    std::vector<FileError> errors;
    // Missing and folder entries report their reason in `errors` at the same index. Good files
    // report an empty reason.
    check(store.IdentifyFiles(paths, &errors), paths.size());
    EXPECT_EQ(errors[2].reason, "No such file or directory");
    EXPECT_FALSE(errors[3].reason.empty()) << "a folder is refused (as not a regular file, or by Windows as it opens)";
    EXPECT_TRUE(errors[0].reason.empty() && errors[1].reason.empty());

    // Remembered: what the store holds is trusted while the file is unchanged, as a changed row shows.
    Sql(Path("marks.sqlite"), "UPDATE files SET hash = 42");
    const auto trusted = store.IdentifyFiles(paths);
    EXPECT_EQ(trusted[0]->hash, 42U);
    EXPECT_EQ(trusted[1]->hash, 42U);
    EXPECT_EQ(trusted[4]->hash, 42U);
    // Any change to a file has it read again: the same bytes written anew; other bytes of the same size
    // with the old modification time put back (as cp -p or touch -d do), which the status-change time
    // still tells. A file changed just now is read every time, as it may change again unseen...
    test::WriteFile(paths[0], test::ReadFile(paths[0]));
    // Other bytes of the same size get the old modification time restored. Only the status-change
    // time still shows the change.
    const auto modified = std::filesystem::last_write_time(paths[1]);
    test::WriteFile(paths[1], Noise(600'000, 12));
    std::filesystem::last_write_time(paths[1], modified);
    // Run twice to show that files changed just now are reread on each call. The untouched empty
    // file still returns the stored 42.
    for (int i = 0; i < 2; ++i) {
        const auto changed = store.IdentifyFiles(paths);
        check(changed, 4);
        EXPECT_EQ(changed[4]->hash, 42U);
    }
    // ...and remembered once its times are old enough.
    const std::optional<PathStatus> rewritten = StatusOf(paths[1]);
    ASSERT_TRUE(rewritten);
    while (std::time(nullptr) <= rewritten->changedSeconds + 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    check(store.IdentifyFiles(paths), 4);
    // A 43 returned for files 0, 1 and 4 shows all three rows were stored again and are now
    // trusted.
    Sql(Path("marks.sqlite"), "UPDATE files SET hash = 43");
    const auto settled = store.IdentifyFiles(paths);
    for (const std::size_t i : {0U, 1U, 4U})
        EXPECT_EQ(settled[i]->hash, 43U) << paths[i];

    // A store that only reads computes what it does not know and remembers nothing.
    MarksStore reader;
    ASSERT_TRUE(reader.Open(Path("marks.sqlite"), true));
    // Changes the long file while the reader is open.
    test::WriteFile(paths[1], Noise(600'000, 13));
    const auto read = reader.IdentifyFiles(paths);
    // The unchanged empty file still comes from the stored row.
    EXPECT_EQ(read[4]->hash, 43U);
    // The changed file is computed fresh.
    EXPECT_EQ(read[1], IdentifyRecording(paths[1], nullptr));
    Sql(Path("marks.sqlite"), "UPDATE files SET hash = 44");
    // After the rows are overwritten with 44, the reader still computes the changed file. It
    // recorded nothing for it.
    EXPECT_EQ(reader.IdentifyFiles(paths)[1], IdentifyRecording(paths[1], nullptr));
    EXPECT_TRUE(store.LastError().empty()) << store.LastError();
    EXPECT_TRUE(reader.LastError().empty()) << reader.LastError();
}

// Uses a second SQLite connection as another program would. A long read must not block the store's
// writes. Another writer makes a store write fail as Locked within seconds, changing nothing, and
// a later retry succeeds.
TEST_F(MarksStoreTest, AReaderNeverHoldsAWriteBackAndAWriterHoldsItOnlyForAWhile) {
    const RecordingIdentity call = Identify(Recording("0001.DAT", test::ReadFile(test::SamplePath("0001.DAT"))));
    MarksStore store;
    ASSERT_TRUE(store.Open(Path("marks.sqlite")));
    // The store opens in write-ahead-log mode, which lets writes go on while the other
    // connection's read transaction stays open.
    EXPECT_TRUE(store.WriteAheadLog());
    ASSERT_TRUE(store.AddMark(call, 1000, "before"));

    // A backup or sqlite3 reading the database, for as long as it likes.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(Path("marks.sqlite").c_str(), &other), SQLITE_OK);
    // BEGIN followed by a SELECT holds a read snapshot until COMMIT.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN; SELECT count(*) FROM marks", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_TRUE(store.AddMark(call, 1500, "while read")) << store.LastError();
    ASSERT_TRUE(store.SetResumeAt(call, 15000, 20000)) << store.LastError();
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);

    // Another writer: reads go on; a write waits for it, and fails as locked when it lasts.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(store.Marks(call).size(), 2U);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(store.AddMark(call, 2000, "while locked"));
    // The write gives up within ten seconds rather than waiting for the lock forever.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "a locked database never hangs";
    EXPECT_EQ(store.LastErrorKind(), MarksErrorKind::Locked) << store.LastError();
    EXPECT_NE(store.LastError().find("locked"), std::string::npos) << store.LastError();
    EXPECT_EQ(store.Marks(call).size(), 2U) << "a failed write changed nothing";

    // Tried again once it is free, the mark is added once.
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_TRUE(store.AddMark(call, 2000, "while locked"));
    // Exactly three marks: the refused attempt left nothing behind.
    EXPECT_EQ(store.Marks(call).size(), 3U);
}

// Recognising a grown file must write a link from its new key. While another connection holds the
// write lock, that write fails as Locked, yet the marks are still found. Once the lock is gone,
// Recognise writes the link.
TEST_F(MarksStoreTest, ALinkABusyDatabaseRefusedIsReadAtOnceAndWrittenWhenTriedAgain) {
    const test::Bytes grown = Noise(400'000, 9);
    // The marked content is the first 300000 of the grown 400000 bytes.
    const test::Bytes marked(grown.begin(), grown.begin() + 300'000);
    MarksStore store;
    ASSERT_TRUE(store.Open(Path("marks.sqlite")));
    const RecordingIdentity before = Open(store, Recording("live.DAT", marked));
    ASSERT_TRUE(store.AddMark(before, 1500, "said while recording"));
    // Grown content at the same path, identified but not yet recognised.
    const RecordingIdentity call = Identify(Recording("live.DAT", grown));

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(Path("marks.sqlite").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    // Recognise fails because the link cannot be written under the lock.
    EXPECT_FALSE(store.Recognise(call, Path("live.DAT")));
    EXPECT_EQ(store.LastErrorKind(), MarksErrorKind::Locked);
    // The mark is found through the prefix even though the link is not stored.
    EXPECT_EQ(store.Marks(call).size(), 1U) << "found, though not yet written";
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);

    EXPECT_TRUE(store.Recognise(call, Path("live.DAT"))) << store.LastError();
    sqlite3_stmt* query = nullptr;
    // Reads through the other connection that the new key's row names the short file's key as its
    // owner.
    ASSERT_EQ(sqlite3_prepare_v2(other, "SELECT owner FROM identities WHERE key = ?1", -1, &query, nullptr), SQLITE_OK);
    const std::string key = call.Key();
    // SQLITE_TRANSIENT makes SQLite copy the text, so `key` need only live for this call.
    sqlite3_bind_text(query, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(query), SQLITE_ROW);
    EXPECT_EQ(reinterpret_cast<const char*>(sqlite3_column_text(query, 0)), before.Key());
    sqlite3_finalize(query);
    sqlite3_close(other);
}

// A file that is not SQLite is refused as NotADatabase and left byte for byte unchanged. A store
// that failed to open refuses writes and gives empty reads.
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
    // A closed store returns an empty vector, not one entry per identity.
    EXPECT_TRUE(store.States(std::vector<RecordingIdentity>(2), 1).empty());

    // A database path inside a missing folder is refused with the kind Other.
    EXPECT_FALSE(store.Open(Path("no/such/folder/marks.sqlite")));
    EXPECT_FALSE(store.LastError().empty());
    EXPECT_EQ(store.LastErrorKind(), MarksErrorKind::Other);
}

// A database of the first layout is read as it is by a read-only store. A writer upgrades it. Old
// rows are claimed the first time their recording is met, and the claim persists.
TEST_F(MarksStoreTest, ADatabaseOfTheFirstLayoutKeepsEveryMarkAndPlaceAndIsBroughtUpToDate) {
    // Two long calls the first layout took for one (same size and ends), and a short one.
    const test::Bytes first = Noise(1024 * 1024, 5);
    test::Bytes second = first;
    const test::Bytes middle = Noise(512 * 1024, 6);
    // Copies 512 KiB of new noise in at 256 KiB. The first and last 256 KiB and the size stay the
    // same, so the first layout's key cannot tell the two apart.
    std::copy(middle.begin(), middle.end(), second.begin() + 256 * 1024);
    const test::Bytes shortCall = test::ReadFile(test::SamplePath("0001.DAT"));
    Recording("first.DAT", first);
    Recording("second.DAT", second);
    Recording("0001.DAT", shortCall);
    // `shared` keys both long files. `key` keys the short call.
    const std::string shared = FirstLayoutKey(first), key = FirstLayoutKey(shortCall);
    ASSERT_EQ(shared, FirstLayoutKey(second));

    const std::string database = Path("marks.sqlite");
    Sql(database, kFirstLayout);
    // Ids 4 and 9 belong to the short call, and id 11 to the shared key. The resume row belongs to
    // the short call.
    Sql(database, "INSERT INTO marks (id, recording, position_ms, note, created) VALUES (4, '" + key +
                      "', 7050, 'refund promised', 1700000000), (9, '" + key + "', 2310, '', 1700000001), (11, '" +
                      shared +
                      "', 5, 'a long call', 1700000002);"
                      "INSERT INTO resume (recording, position_ms, length_ms, updated) VALUES ('" +
                      key + "', 61000, 600000, 1700000003);");
    ASSERT_EQ(UserVersion(database), 0);
    // Sorted by position: id 9 at 2310 comes before id 4 at 7050.
    const std::vector<Mark> shortMarks{{9, 2310, ""}, {4, 7050, "refund promised"}};

    {
        // A reader reads the first layout as it is and changes nothing.
        MarksStore store;
        // A read-only store reads the old tables as they are. The user_version check below shows
        // it stays at 0.
        ASSERT_TRUE(store.Open(database, true)) << store.LastError();
        const RecordingIdentity call = Open(store, Path("0001.DAT"));
        EXPECT_EQ(store.Marks(call), shortMarks);
        ASSERT_TRUE(store.ResumeAt(call));
        EXPECT_EQ(store.ResumeAt(call)->positionMs, 61000);
        EXPECT_EQ(store.ResumeAt(call)->lengthMs, 600000);
        EXPECT_EQ(store.MarkCount(call), 2);
        EXPECT_EQ(UserVersion(database), 0);
    }
    {
        MarksStore store;
        // A read-write Open upgrades the schema to kMarksSchemaVersion.
        ASSERT_TRUE(store.Open(database)) << store.LastError();
        EXPECT_EQ(UserVersion(database), kMarksSchemaVersion);
        // Every mark is still a place, and is found once its recording is met.
        const RecordingIdentity call = Open(store, Path("0001.DAT"));
        EXPECT_EQ(store.Marks(call), shortMarks);
        EXPECT_EQ(store.ResumeAt(call)->positionMs, 61000);
        ASSERT_TRUE(store.AddMark(call, 100, "after the update"));
        EXPECT_EQ(store.Marks(call).size(), 3U);
        // Of the two long calls, the first met claims the old marks; the other is told apart now.
        EXPECT_EQ(store.Marks(Open(store, Path("second.DAT"))), (std::vector<Mark>{{11, 5, "a long call"}}));
        // first.DAT is met after the claim and gets nothing.
        EXPECT_TRUE(store.Marks(Open(store, Path("first.DAT"))).empty());
    }
    {
        // The claim was kept: a reader of the new layout finds the same, a copy of the short call too.
        MarksStore store;
        ASSERT_TRUE(store.Open(database, true));
        EXPECT_EQ(store.Marks(Open(store, Path("second.DAT"))).size(), 1U);
        EXPECT_TRUE(store.Marks(Open(store, Path("first.DAT"))).empty());
        // A copy of the short call sees the two old marks and the one added after the update.
        EXPECT_EQ(store.Marks(Open(store, Recording("copy.DAT", shortCall))).size(), 3U);
    }

    // A new database starts at this program's layout.
    MarksStore fresh;
    // A new file starts directly at the current layout version.
    ASSERT_TRUE(fresh.Open(Path("new.sqlite")));
    EXPECT_EQ(UserVersion(Path("new.sqlite")), kMarksSchemaVersion);
}

// A writer that only opens the database upgrades it. A read-only store must then find old marks
// for a recording no player has recognised since.
TEST_F(MarksStoreTest, OldMarksAreFoundByAReaderBeforeAnyPlayerHasMetTheirRecording) {
    // Brought up to date by a player that has not opened this call since.
    const test::Bytes bytes = test::ReadFile(test::SamplePath("V-0002.DAT"));
    Recording("V-0002.DAT", bytes);
    const std::string database = Path("marks.sqlite");
    Sql(database, kFirstLayout);
    // With no id given, SQLite assigns rowid 1 in the empty table. That is the id expected below.
    Sql(database, "INSERT INTO marks (recording, position_ms, note, created) VALUES ('" + FirstLayoutKey(bytes) +
                      "', 42, 'old', 1700000000)");
    {
        // Opened read-write only for the upgrade. No recording is recognised.
        MarksStore player;
        ASSERT_TRUE(player.Open(database));
    }
    MarksStore reader;
    ASSERT_TRUE(reader.Open(database, true));
    const RecordingIdentity call = Open(reader, Path("V-0002.DAT"));
    EXPECT_EQ(reader.Marks(call), (std::vector<Mark>{{1, 42, "old"}}));
    // States also counts the old mark for this identity.
    EXPECT_EQ(reader.States(std::span(&call, 1), 1).at(0).markCount, 1);
}

// A user_version above this program's is refused in both modes with the kind TooNew. The file
// stays byte for byte unchanged.
TEST_F(MarksStoreTest, ADatabaseFromANewerProgramIsRefusedAndNeverWritten) {
    const std::string database = Path("marks.sqlite");
    {
        MarksStore store;
        ASSERT_TRUE(store.Open(database));
        // Creates the database at the current version, with one row in it.
        ASSERT_TRUE(store.AddMark(RecordingIdentity{1, 2}, 5, "kept"));
    }
    // Marks the database as coming from a newer program.
    Sql(database, "PRAGMA user_version = " + std::to_string(kMarksSchemaVersion + 1));
    // The database file's bytes are kept to check that neither open changed them.
    const test::Bytes before = test::ReadFile(database);
    for (const bool readOnly : {false, true}) {
        MarksStore store;
        EXPECT_FALSE(store.Open(database, readOnly));
        EXPECT_FALSE(store.IsOpen());
        EXPECT_EQ(store.LastErrorKind(), MarksErrorKind::TooNew) << store.LastError();
        EXPECT_NE(store.LastError().find("newer version"), std::string::npos) << store.LastError();
        // With the open refused, the write is refused too.
        EXPECT_FALSE(store.AddMark(RecordingIdentity{1, 2}, 6, "lost"));
    }
    EXPECT_EQ(test::ReadFile(database), before);
}

}  // namespace
}  // namespace recplay
