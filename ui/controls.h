// Small stand-ins for the class library's controls that the window is made of: a message-driven
// timer, panels, labels, a splitter, and an entry of the file list.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QObject>
#include <QSplitter>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace recplay {

// Events are plain callables; the sender comes first, as the window's handlers expect.
using TNotifyEvent = std::function<void(QObject* sender)>;

// A repeating, message-driven timer whose ticks arrive on the user-interface thread between other
// handlers. It counts only while it is enabled, has a non-zero interval and a handler: an enabled
// timer with interval 0 never fires. Assigning Interval or enabling it starts the count afresh.
class TTimer : public QObject {
    Q_OBJECT
public:
    explicit TTimer(QObject* owner = nullptr);

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    unsigned Interval() const { return interval_; }
    void SetInterval(unsigned milliseconds);
    const TNotifyEvent& OnTimer() const { return onTimer_; }
    void SetOnTimer(TNotifyEvent handler);

private:
    void UpdateTimer();

    QTimer timer_;
    bool enabled_ = true;
    unsigned interval_ = 1000;
    TNotifyEvent onTimer_;
};

// A plain container; children placed by the owner.
class TPanel : public QFrame {
    Q_OBJECT
public:
    explicit TPanel(QWidget* parent = nullptr);
};

// A label that sizes itself to its text, so that a long caption runs to the right.
class TLabel : public QLabel {
    Q_OBJECT
public:
    explicit TLabel(QWidget* parent = nullptr);
    QString Caption() const { return text(); }
    void SetCaption(const QString& caption);
};

// The draggable border between the folder tree and the file list.
class TSplitter : public QSplitter {
    Q_OBJECT
public:
    explicit TSplitter(QWidget* parent = nullptr);
};

// One entry of the file list as the list built it when it enumerated its folder.
class TShellFolder {
public:
    TShellFolder(std::string pathName, QString displayName)
        : pathName_(std::move(pathName)), displayName_(std::move(displayName)) {}
    // The name shown inside its folder (the file name, decoded for display).
    const QString& DisplayName() const { return displayName_; }
    // The full path, as the file system's bytes.
    const std::string& PathName() const { return pathName_; }
    void SetPathName(std::string pathName, QString displayName) {
        pathName_ = std::move(pathName);
        displayName_ = std::move(displayName);
    }

private:
    std::string pathName_;
    QString displayName_;
};

// A duration as "m:ss", or "h:mm:ss" when `withHours` (from an hour on, say).
QString FormatDuration(qint64 milliseconds, bool withHours);

// The list's order of names: <0, 0 or >0 as `a` sorts before, with or after `b`.
int CompareNames(const QString& a, const QString& b);

}  // namespace recplay
