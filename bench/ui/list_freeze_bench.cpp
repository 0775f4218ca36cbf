// The longest time the window stops answering while it lists a folder of 20,000 recordings: when the
// folder is chosen in the tree, when F5 reads it again, and when one more recording is copied in
// (the watcher's reading). A timer meant to fire every 5 ms measures the gaps between its ticks;
// the longest gap is the longest freeze. Prints one line per case. Run under
// scripts/with-desktop.sh (or offscreen: QT_QPA_PLATFORM=offscreen).
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <functional>

#include "bench/ui/freeze_clock.h"
#include "ui/application.h"
#include "ui/av_main.h"

namespace {

constexpr int kFiles = 20'000;

}  // namespace

int main(int argc, char** argv) {
    recplay::TApplication application(argc, argv);
    QTemporaryDir configuration;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configuration.path()));
    // ...and where each call was left in a data folder of its own: no run resumes an earlier one's.
    qputenv("XDG_DATA_HOME", QFile::encodeName(configuration.path()));
    QTemporaryDir big;
    QTemporaryDir empty;
    for (int i = 0; i < kFiles; ++i) {
        const QString name = QStringLiteral("/%1-%2.DAT")
                                 .arg(i % 3 == 0 ? QStringLiteral("P") : QStringLiteral("V"))
                                 .arg(i, 6, 10, QLatin1Char('0'));
        std::ofstream(QFile::encodeName(big.path() + name).toStdString(), std::ios::binary) << std::string(1000, 'x');
    }
    recplay::TForm1 form(QFile::encodeName(empty.path()).toStdString());
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) {
        std::fprintf(stderr, "list_freeze_bench: the window was not shown\n");
        return 1;
    }
    QTest::qWait(200);
    const auto listed = [&] { return form.ShellListView1->Count() >= kFiles && !form.ShellListView1->Listing(); };

    QElapsedTimer whole;
    whole.start();
    const qint64 chosen = recplay::bench::LongestFreeze(
        [&] { form.ShellTreeView1->SelectFolder(QFile::encodeName(big.path()).toStdString()); }, listed, 60'000,
        "list_freeze_bench");
    const qint64 listedIn = whole.elapsed();
    std::printf("choose a folder of %d recordings: longest freeze %lld ms (all listed within %lld ms)\n", kFiles,
                static_cast<long long>(chosen), static_cast<long long>(listedIn));

    const qint64 refreshed =
        recplay::bench::LongestFreeze([&] { form.ShellListView1->Refresh(); }, listed, 60'000, "list_freeze_bench");
    std::printf("F5 on it: longest freeze %lld ms\n", static_cast<long long>(refreshed));

    const QString extra = big.path() + QStringLiteral("/0000-extra.DAT");
    const qint64 watched = recplay::bench::LongestFreeze(
        [&] { std::ofstream(QFile::encodeName(extra).toStdString(), std::ios::binary) << std::string(1000, 'x'); },
        [&] { return form.ShellListView1->Count() == kFiles + 1; }, 60'000, "list_freeze_bench");
    std::printf("a recording copied in: longest freeze %lld ms\n", static_cast<long long>(watched));
    return 0;
}
