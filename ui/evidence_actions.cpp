/*
 * Wires the window's span and export actions. The constructor makes two shortcuts, adds two
 * checkable items to the settings menu, and listens to the marks panel's requests and to the
 * recconv process. MarkSpan and PassageToExport prefer the A-B loop over marks. AskAndExport
 * proposes a file, and Export builds recconv's arguments from the clip, the merged redact spans
 * and the settings, then starts the process without waiting. Only one export can run at a time,
 * because both entry points return while the process is running.
 */
#include "ui/evidence_actions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QStandardPaths>
#include <algorithm>

#include "ui/controls.h"
#include "ui/marks_panel.h"

namespace recplay {
namespace {

// Milliseconds as recconv takes them: seconds with three decimals.
QString Seconds(qint64 ms) {
    // 61005 ms gives "61.005" and 7 ms gives "0.007"; the remainder is padded to three digits.
    return QStringLiteral("%1.%2").arg(ms / 1000).arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

}  // namespace

TEvidenceActions::TEvidenceActions(ReviewSession& session, QWidget* window, TMarksPanel* marks, QMenu* settings,
                                   std::function<void(const QString&)> note)
    : QObject(window), session_(session), window_(window), marks_(marks), note_(std::move(note)) {
    const auto key = [this](const QKeySequence& keys, auto action) {
        // Each shortcut belongs to the window but is connected with this object as its context,
        // and it is kept in keys_ so that the window can disable it.
        auto* shortcut = new QShortcut(keys, window_);
        connect(shortcut, &QShortcut::activated, this, action);
        keys_.push_back(shortcut);
    };
    key(QKeySequence(Qt::SHIFT | Qt::Key_M), [this] { MarkSpan(); });
    key(QKeySequence(Qt::CTRL | Qt::Key_E), [this] {
        if (const auto passage = PassageToExport())
            AskAndExport(passage->first, passage->second);
        else
            note_(tr("先用 A / B 设一段，或选中一个段落标记，再按 Ctrl+E 导出"));
    });

    protect_ = settings->addAction(tr("听的时候把消音段落换成提示音"));
    protect_->setToolTip(tr("标为“消音”的段落播放时也是提示音，和导出的副本一样"));
    protect_->setCheckable(true);
    protect_->setChecked(session_.Protect());
    connect(protect_, &QAction::toggled, &session_, &ReviewSession::SetProtect);
    connect(&session_, &ReviewSession::SettingsChanged, protect_, [this] {
        // The blocker stops this update from firing toggled, which would call SetProtect again
        // with the value just read.
        const QSignalBlocker blocker(protect_);
        protect_->setChecked(session_.Protect());
    });

    silence_ = settings->addAction(tr("导出时消音段落用静音（不用提示音）"));
    silence_->setCheckable(true);
    silence_->setChecked(session_.Settings().RedactWithSilence());
    // This writes straight to the settings; Export reads the value again each time it runs.
    connect(silence_, &QAction::toggled, this, [this](bool on) { session_.Settings().SetRedactWithSilence(on); });

    connect(marks_, &TMarksPanel::KindRequested, this,
            [this](qint64 id, MarkKind kind) { session_.SetMarkKind(id, kind); });
    connect(marks_, &TMarksPanel::ExportRequested, this, [this](qint64 id) {
        // Only a mark with an end is a span. A matching id without an end exports nothing.
        for (const Mark& mark : session_.Marks())
            if (mark.id == id && mark.endMs)
                AskAndExport(mark.positionMs, *mark.endMs);
    });

    connect(&process_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        // Success needs a normal exit with code 0. recconv's error output is both shown and passed
        // on in Finished.
        const bool ok = status == QProcess::NormalExit && code == 0;
        const QString said = QString::fromLocal8Bit(process_.readAllStandardError()).trimmed();
        note_(ok ? tr("已导出：%1（清单在旁边）").arg(QFileInfo(output_).fileName()) : tr("没有导出：%1").arg(said));
        emit Finished(ok, output_, said);
    });
    connect(&process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // A recconv that cannot be started never emits finished, so only that error is reported
        // here; a crash still reaches the finished handler.
        if (error != QProcess::FailedToStart)
            return;
        note_(tr("没有导出：找不到 recconv"));
        emit Finished(false, output_, process_.errorString());
    });
}

void TEvidenceActions::MarkSpan() {
    // An active loop always takes precedence: with a loop set, Shift+M never starts or ends a
    // pressed span.
    if (session_.Loop()) {
        if (session_.SpanFromLoop(MarkKind::Plain))
            note_(tr("已把循环的一段加为段落标记"));
        return;
    }
    // 3,600,000 ms is one hour; from then on the start is shown with hours.
    const bool hours = session_.Length() >= 3'600'000;
    if (const std::optional<std::int64_t> id = session_.SpanKey(MarkKind::Plain)) {
        note_(tr("已加段落标记；右键可设为消音段落"));
        return;
    }
    if (const std::optional<qint64> start = session_.SpanStart())
        note_(tr("段落起点：%1，到终点再按 Shift+M").arg(FormatDuration(*start, hours)));
}

std::optional<std::pair<qint64, qint64>> TEvidenceActions::PassageToExport() const {
    if (const std::optional<PlaybackEngine::LoopSpan> loop = session_.Loop())
        return std::pair{loop->aMs, loop->bMs};
    if (const std::optional<Mark> mark = marks_->SelectedMark(); mark && mark->endMs)
        return std::pair{mark->positionMs, *mark->endMs};
    return std::nullopt;
}

void TEvidenceActions::AskAndExport(qint64 startMs, qint64 endMs) {
    // Without a recording, or while an export runs, no dialog opens.
    if (session_.Recording().empty() || Exporting())
        return;
    const QFileInfo recording(QFile::decodeName(QByteArray::fromStdString(session_.Recording())));
    // For "call.opus" with a start of 61005 ms, this suggests "call-61_005.wav" in the Documents
    // folder. The dot is replaced so that the only dot left is the extension's.
    const QString suggested =
        QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
            .filePath(recording.completeBaseName() + QStringLiteral("-") +
                      Seconds(startMs).replace(QLatin1Char('.'), QLatin1Char('_')) + QStringLiteral(".wav"));
    // The dialog asks before a file is replaced.
    const QString output =
        QFileDialog::getSaveFileName(window_, tr("导出片段"), suggested, tr("音频 (*.wav *.flac *.opus *.ogg *.mp3)"));
    // A cancelled dialog returns an empty name, and nothing is exported.
    if (!output.isEmpty())
        Export(startMs, endMs, output);
}

bool TEvidenceActions::Export(qint64 startMs, qint64 endMs, const QString& output) {
    // A zero-length or reversed passage is refused.
    if (session_.Recording().empty() || Exporting() || endMs <= startMs)
        return false;
    // The redact spans as the session holds them, which is what the reviewer sees, whether or
    // not the database has taken them yet; those that overlap are one span for recconv.
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
    for (const Mark& mark : session_.Marks())
        if (mark.kind == MarkKind::Redact && mark.endMs && *mark.endMs > mark.positionMs)
            spans.emplace_back(std::max<std::int64_t>(mark.positionMs, 0), *mark.endMs);
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<std::int64_t, std::int64_t>> merged;
    // After sorting, spans that overlap or touch are joined: (1000,3000), (2500,4000), (5000,6000)
    // become (1000,4000), (5000,6000).
    for (const auto& span : spans) {
        if (!merged.empty() && span.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, span.second);
        else
            merged.push_back(span);
    }
    // The notes in the manifest are read from the database: what was typed is written first.
    session_.SyncMarks();
    QStringList arguments{QStringLiteral("-q"), QStringLiteral("--clip"), Seconds(startMs) + u'-' + Seconds(endMs),
                          QStringLiteral("--manifest")};
    if (!merged.empty()) {
        QStringList text;
        for (const auto& [from, to] : merged)
            text << Seconds(from) + u'-' + Seconds(to);
        arguments << QStringLiteral("--redact") << text.join(QLatin1Char(','));
        if (session_.Settings().RedactWithSilence())
            arguments << QStringLiteral("--redact-with") << QStringLiteral("silence");
    }
    // "--" ends the options, so a recording whose name begins with "-" is still read as a file.
    arguments << QStringLiteral("-o") << output << QStringLiteral("--")
              << QFile::decodeName(QByteArray::fromStdString(session_.Recording()));
    // The output path is stored before the start so that both process handlers can report it.
    output_ = output;
    note_(tr("正在导出…"));
    // start returns at once; Exporting is true from here until the process ends.
    process_.start(RecconvProgram(), arguments);
    return true;
}

QString TEvidenceActions::RecconvProgram() {
    // The copy beside this program takes precedence over PATH. If neither exists, the bare name is
    // tried, and a failed start reaches the errorOccurred handler.
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("recconv"));
    if (QFileInfo(beside).isExecutable())
        return beside;
    const QString found = QStandardPaths::findExecutable(QStringLiteral("recconv"));
    return found.isEmpty() ? QStringLiteral("recconv") : found;
}

}  // namespace recplay
