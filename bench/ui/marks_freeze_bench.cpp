// The longest time the window stops answering for a recording with 200,000 marks (one with a 5 MB
// note): while it is opened and its marks are shown, and at each M pressed on it. A timer meant to
// fire every 5 ms measures the gaps between its ticks; the longest gap is the longest freeze.
// Prints one line per case. Run under scripts/with-desktop.sh.
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sqlite3.h>

#include "marks/marks_store.h"
#include "bench/ui/freeze_clock.h"
#include "ui/application.h"
#include "ui/av_main.h"
#include "ui/marks_panel.h"

namespace {

constexpr int kMarks = 200'000;

// The marks written straight into the database, in one transaction.
bool Fill(const std::string& database, const std::string& recording) {
    recplay::MarksStore store;
    if (!store.Open(database))
        return false;
    const auto identity = recplay::IdentifyRecording(recording, nullptr);
    if (!identity || !store.AddMark(*identity, 0, "first"))
        return false;
    store.Close();
    sqlite3* db = nullptr;
    if (sqlite3_open(database.c_str(), &db) != SQLITE_OK)
        return false;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO marks (recording, position_ms, note, created) "
                       "SELECT recording, ?1, ?2, 0 FROM marks LIMIT 1",
                       -1, &insert, nullptr);
    const std::string big(5 << 20, 'x');
    for (int i = 1; i < kMarks; ++i) {
        const std::string note = i == kMarks / 3 ? big : "mark number " + std::to_string(i);
        sqlite3_bind_int64(insert, 1, (static_cast<std::int64_t>(i) * 7919) % 12'000);
        sqlite3_bind_text(insert, 2, note.data(), static_cast<int>(note.size()), SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    const bool ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    recplay::TApplication application(argc, argv);
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + QStringLiteral("/data")));
    QTemporaryDir folder;
    const QString call = folder.path() + QStringLiteral("/0001.DAT");
    if (!QFile::copy(QStringLiteral(RECPLAY_SAMPLES_DIR "/0001.DAT"), call))
        return 1;
    std::filesystem::create_directories(QFile::encodeName(home.path()).toStdString() + "/data/recplay");
    if (!Fill(recplay::DefaultMarksDatabase(), QFile::encodeName(call).toStdString())) {
        std::fprintf(stderr, "marks_freeze_bench: the database could not be filled\n");
        return 1;
    }
    recplay::TForm1 form(QFile::encodeName(folder.path()).toStdString());
    form.show();
    if (!QTest::qWaitForWindowExposed(&form) || !QTest::qWaitFor([&] { return form.ShellListView1->Count() == 1; }))
        return 1;
    const auto shown = [&](int count) { return [&form, count] { return form.lvMarks->Count() >= count; }; };
    QElapsedTimer whole;
    whole.start();
    const qint64 opened = recplay::bench::LongestFreeze(
        [&] {
            form.ShellListView1->SelectByName(QStringLiteral("0001.DAT"));
            form.OpenSelected();
        },
        shown(kMarks), 60'000, "marks_freeze_bench");
    std::printf("open a call with %d marks: longest freeze %lld ms (shown within %lld ms)\n", kMarks,
                static_cast<long long>(opened), static_cast<long long>(whole.elapsed()));
    qint64 worst = 0;
    for (int i = 1; i <= 5; ++i) {
        form.Session().Seek(i * 1000);
        worst = std::max(worst, recplay::bench::LongestFreeze([&] { form.AddMark(); }, shown(kMarks + i), 60'000,
                                                              "marks_freeze_bench"));
        // The note's editor that M opens, closed as Esc does.
        if (auto* editor = form.lvMarks->findChild<QLineEdit*>())
            QTest::keyClick(editor, Qt::Key_Escape);
        if (!QTest::qWaitFor([&] { return !form.lvMarks->Editing(); })) {
            std::fprintf(stderr, "marks_freeze_bench: the note's editor did not close\n");
            return 1;
        }
    }
    std::printf("M pressed 5 times on it: longest freeze %lld ms\n", static_cast<long long>(worst));
    return 0;
}
