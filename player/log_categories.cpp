#include "player/log_categories.h"

namespace recplay {

// Quiet by default: a warning too waits for QT_LOGGING_RULES, since a player that writes to its
// terminal is noise to a reviewer; its boxes say what the user must know.
Q_LOGGING_CATEGORY(logSound, "recplay.sound", QtCriticalMsg)
Q_LOGGING_CATEGORY(logEngine, "recplay.engine", QtCriticalMsg)
Q_LOGGING_CATEGORY(logSession, "recplay.session", QtCriticalMsg)
Q_LOGGING_CATEGORY(logMarks, "recplay.marks", QtCriticalMsg)
Q_LOGGING_CATEGORY(logConversion, "recplay.conversion", QtCriticalMsg)

}  // namespace recplay
