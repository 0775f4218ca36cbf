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

// Hands what the layers below (platform/log.h: conversion, marks) tell to the categories above of
// the same name, so that one QT_LOGGING_RULES switches both.
void LogLowerLayersToQt();

}  // namespace recplay
