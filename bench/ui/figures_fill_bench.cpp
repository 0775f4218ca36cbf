// How long the list takes to fill the figures of a folder of 1-minute calls (5,000 by default, or
// the number given), and the longest time the window stops answering meanwhile: first with an empty
// marks database (every call identified and measured), then in a window opened afresh (everything
// read back from the database), each from the moment the folder is chosen in the tree. A timer meant to fire every 5 ms measures the gaps between its
// ticks; the longest gap is the longest freeze. Run under scripts/with-desktop.sh (or offscreen:
// QT_QPA_PLATFORM=offscreen).
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "bench/ui/freeze_clock.h"
#include "ui/application.h"
#include "ui/av_main.h"

#ifndef RECPLAY_SAMPLES_DIR
#error RECPLAY_SAMPLES_DIR must name the bundled samples
#endif

namespace {

struct Fill {
    qint64 longestFreezeMs = 0;
    qint64 filledMs = -1;  // -1: not within the time allowed
};

bool Filled(const recplay::TShellListView& list, int count) {
    if (list.Model()->rowCount() < count || list.Listing() || list.Figures() == nullptr || !list.Figures()->Idle())
        return false;
    for (int row = 0; row < list.Model()->rowCount(); ++row)
        if (!list.Model()->SortValue(row, recplay::RecordingListModel::kSilence))
            return false;
    return true;
}

// Opens a window at an empty folder, then chooses `folder` in its tree as a user would, and measures
// the message loop from there until every figure is in.
Fill OpenAndFill(const std::string& empty, const std::string& folder, int count) {
    recplay::TForm1 form(empty);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return {};
    QTest::qWait(200);
    Fill fill;
    recplay::bench::FreezeClock freezes;
    freezes.RunFromLoop([&] { form.ShellTreeView1->SelectFolder(folder); });
    // Checked now and then only: looking at every row is the bench's cost, not the window's.
    QTest::qWait(20);
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 600'000) {
        QTest::qWait(50);
        if (Filled(*form.ShellListView1, count)) {
            fill.filledMs = freezes.Elapsed();
            break;
        }
    }
    fill.longestFreezeMs = freezes.Longest();
    return fill;
}

}  // namespace

int main(int argc, char** argv) {
    recplay::TApplication application(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 5000;
    QTemporaryDir configuration;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configuration.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(configuration.path()));

    // A minute of GSM: the bundled call five times over (603 records of 34 bytes, 12 s). Each copy
    // differs in a byte no decoder reads (a record's 34th), so that each is a call of its own to the
    // marks database, decoded and measured as the others.
    std::ifstream sample(RECPLAY_SAMPLES_DIR "/0001.DAT", std::ios::binary);
    const std::vector<char> call((std::istreambuf_iterator<char>(sample)), std::istreambuf_iterator<char>());
    std::vector<char> minute;
    for (int i = 0; i < 5; ++i)
        minute.insert(minute.end(), call.begin(), call.end());
    QTemporaryDir folder;
    for (int i = 0; i < count; ++i) {
        std::vector<char> bytes = minute;
        for (std::size_t at = 33, k = 0; at < bytes.size(); at += 34 * 97, ++k)
            bytes[at] = static_cast<char>((i >> (8 * (k % 2))) & 0xFF);
        const QString name = QStringLiteral("/%1.DAT").arg(i, 6, 10, QLatin1Char('0'));
        std::ofstream(QFile::encodeName(folder.path() + name).toStdString(), std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const std::string path = QFile::encodeName(folder.path()).toStdString();
    // A file changed within the last two seconds is identified anew each time (its times may not
    // show a change yet): a folder of calls is older than that.
    QTest::qWait(3000);
    QTemporaryDir nothing;
    const std::string empty = QFile::encodeName(nothing.path()).toStdString();

    const Fill first = OpenAndFill(empty, path, count);
    std::printf("%d calls of 1 min, empty database: all figures in %lld ms, longest freeze %lld ms\n", count,
                static_cast<long long>(first.filledMs), static_cast<long long>(first.longestFreezeMs));
    const Fill second = OpenAndFill(empty, path, count);
    std::printf("the same folder opened again: all figures in %lld ms, longest freeze %lld ms\n",
                static_cast<long long>(second.filledMs), static_cast<long long>(second.longestFreezeMs));
    return first.filledMs < 0 || second.filledMs < 0 ? 1 : 0;
}
