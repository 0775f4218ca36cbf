#include "player/log_categories.h"

#include <QString>
#include <cstring>

#include "platform/log.h"

namespace recplay {

// Quiet by default: a warning too waits for QT_LOGGING_RULES, since a player that writes to its
// terminal is noise to a reviewer; its boxes say what the user must know.
Q_LOGGING_CATEGORY(logSound, "recplay.sound", QtCriticalMsg)
Q_LOGGING_CATEGORY(logEngine, "recplay.engine", QtCriticalMsg)
Q_LOGGING_CATEGORY(logSession, "recplay.session", QtCriticalMsg)
Q_LOGGING_CATEGORY(logMarks, "recplay.marks", QtCriticalMsg)
Q_LOGGING_CATEGORY(logConversion, "recplay.conversion", QtCriticalMsg)

namespace {

const QLoggingCategory& QtCategoryOf(LogCategory category) {
    return std::strcmp(category.name, kLogMarks.name) == 0 ? logMarks() : logConversion();
}

bool Wanted(LogCategory category, LogLevel level) {
    const QLoggingCategory& qt = QtCategoryOf(category);
    switch (level) {
        case LogLevel::Debug: return qt.isDebugEnabled();
        case LogLevel::Info: return qt.isInfoEnabled();
        case LogLevel::Warning: return qt.isWarningEnabled();
    }
    return false;
}

void Write(LogCategory category, LogLevel level, std::string_view message) {
    const QLoggingCategory& qt = QtCategoryOf(category);
    const QString text = QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size()));
    switch (level) {
        case LogLevel::Debug: qCDebug(qt).noquote() << text; break;
        case LogLevel::Info: qCInfo(qt).noquote() << text; break;
        case LogLevel::Warning: qCWarning(qt).noquote() << text; break;
    }
}

}  // namespace

void LogLowerLayersToQt() {
    SetLogSink(&Write, &Wanted);
}

}  // namespace recplay
