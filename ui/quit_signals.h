// SIGTERM (a logout, a shutdown), SIGINT (Ctrl+C in the terminal that started the player) and
// SIGHUP (that terminal closed) end the player as its window's close button does: the window and
// its player let go, and the process's temporary files are removed on the way out. The signal
// handler only writes the signal's number into a pipe; the message loop reads it and does the rest.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace recplay {

class QuitSignals : public QObject {
    Q_OBJECT
public:
    // `onSignal` runs on the message loop's thread, once for each signal received.
    explicit QuitSignals(std::function<void(int signal)> onSignal, QObject* parent = nullptr);
    ~QuitSignals() override;  // the signals' default actions again

    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

private:
    std::function<void(int)> onSignal_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace recplay
