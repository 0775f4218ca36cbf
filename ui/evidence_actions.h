// What the window does with spans: Shift+M makes one (the A-B loop when it is set, else pressed
// at the start and again at the end), Ctrl+E exports a passage (the A-B loop, else the selected
// span) through a save dialog, a span's menu sets its kind or exports it, and the settings menu
// holds "protect". The export is recconv's own (the same decoding, redaction, durable output and
// manifest as on the command line), run as a process of its own so that the window never waits.
#pragma once

#include <QAction>
#include <QObject>
#include <QProcess>
#include <QShortcut>
#include <QString>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "session/review_session.h"

class QMenu;
class QWidget;

namespace recplay {

class TMarksPanel;

class TEvidenceActions : public QObject {
    Q_OBJECT
public:
    // `note` shows a short line in the window.
    TEvidenceActions(ReviewSession& session, QWidget* window, TMarksPanel* marks, QMenu* settings,
                     std::function<void(const QString&)> note);

    // The window's keys made here (disabled with the others while a name or a note is typed).
    const std::vector<QShortcut*>& Keys() const { return keys_; }
    QAction* ProtectAction() const { return protect_; }
    QAction* SilenceAction() const { return silence_; }

    // Shift+M: a span from the loop, or its start and then its end.
    void MarkSpan();
    // The passage Ctrl+E exports: the A-B loop, else the selected span mark; none without either.
    std::optional<std::pair<qint64, qint64>> PassageToExport() const;
    // Asks for a file (its extension chooses the kind) and exports [startMs, endMs) there.
    void AskAndExport(qint64 startMs, qint64 endMs);
    // Exports [startMs, endMs) of the open recording to `output` with its manifest beside it, with
    // every redact span of the recording applied; false when there is nothing to export or an
    // export is running. Finished tells the outcome.
    bool Export(qint64 startMs, qint64 endMs, const QString& output);
    bool Exporting() const { return process_.state() != QProcess::NotRunning; }

    // recconv beside this program, else the one on PATH.
    static QString RecconvProgram();

signals:
    // `message`: what recconv said when it failed.
    void Finished(bool ok, const QString& output, const QString& message);

private:
    ReviewSession& session_;
    QWidget* window_;
    TMarksPanel* marks_;
    std::function<void(const QString&)> note_;
    std::vector<QShortcut*> keys_;
    QAction* protect_ = nullptr;
    QAction* silence_ = nullptr;  // exports carry redact spans as silence
    QProcess process_;
    QString output_;
};

}  // namespace recplay
