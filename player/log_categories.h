// The player's log, by part: quiet unless asked for with QT_LOGGING_RULES, for example
//   QT_LOGGING_RULES="recplay.*=true" recplay
// so that a sound or marks problem met in the field leaves something to read.
#pragma once

#include <QLoggingCategory>

namespace recplay {

Q_DECLARE_LOGGING_CATEGORY(logSound)       // recplay.sound: the connection to the sound server
Q_DECLARE_LOGGING_CATEGORY(logEngine)      // recplay.engine: playing, seeking, the sink's news
Q_DECLARE_LOGGING_CATEGORY(logSession)     // recplay.session: recordings opened, problems met
Q_DECLARE_LOGGING_CATEGORY(logMarks)       // recplay.marks: the marks database
Q_DECLARE_LOGGING_CATEGORY(logConversion)  // recplay.conversion: converting recordings

}  // namespace recplay
