/*
 * Translates the English reason texts that lower layers produce into the interface's language, and
 * returns any text it does not know unchanged. ReasonText first looks for an exact match in the
 * fixed list of known reasons. If none matches, it tries each known pattern; on a match it
 * translates the pattern's template and fills the one capture with that capture's own translation.
 * The std::string overload decodes UTF-8 and takes the same path, and ErrnoReason sends the
 * system's errno text through it, so only errno texts in the list get translated.
 */
#include "ui/messages.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <array>

#include "platform/file_io.h"

namespace recplay {

namespace {

// The English texts come from the system (strerror in the C locale) and from the player's own
// layers; lupdate finds them here, and the Chinese translation gives them their words.
constexpr std::array kKnownReasons = {
    QT_TRANSLATE_NOOP("recplay::Reasons", "No MCI device open"),
    QT_TRANSLATE_NOOP("recplay::Reasons", "Unknown error code"),
    QT_TRANSLATE_NOOP("recplay::Reasons", "Permission denied"),
    QT_TRANSLATE_NOOP("recplay::Reasons", "No such file or directory"),
    QT_TRANSLATE_NOOP("recplay::Reasons", "Not a directory"),
    QT_TRANSLATE_NOOP("recplay::Reasons", "Is a directory"),
    QT_TRANSLATE_NOOP("recplay::Reasons", "Input/output error"),
    QT_TRANSLATE_NOOP("recplay::Reasons", "No space left on device"),
    QT_TRANSLATE_NOOP("recplay::Reasons", "File exists"),
    QT_TRANSLATE_NOOP("recplay::Reasons", "Read-only file system"),
    QT_TRANSLATE_NOOP("recplay::Reasons", "Too many open files"),
    QT_TRANSLATE_NOOP("recplay::Reasons", "Disk quota exceeded"),
    QT_TRANSLATE_NOOP("recplay::Reasons", "File name too long"),
    QT_TRANSLATE_NOOP("recplay::Reasons", "Operation not permitted"),
    QT_TRANSLATE_NOOP("recplay::Reasons", "Invalid argument"),
    QT_TRANSLATE_NOOP("recplay::Reasons", "cancelled"),
    QT_TRANSLATE_NOOP("recplay::Reasons", "The file is not a regular file"),
    QT_TRANSLATE_NOOP("recplay::Reasons", "No sound output device is available."),
    QT_TRANSLATE_NOOP("recplay::Reasons", "The sound server does not answer."),
    QT_TRANSLATE_NOOP("recplay::Reasons", "No sound output is available: the sound server is not running."),
    QT_TRANSLATE_NOOP("recplay::Reasons",
                      "The sound output stopped unexpectedly. Playback goes on as soon as it is restarted."),
    QT_TRANSLATE_NOOP("recplay::Reasons",
                      "The sound output stopped: the sound server went away. Playback goes on when it returns."),
};

// Pairs a regular expression over the English reason with the translation source used when it
// matches. Both are looked up under the same "recplay::Reasons" context as the plain reasons.
struct Pattern {
    const char* english;  // a regular expression with one capture
    const char* text;     // its translation source, with %1 for the capture
};
constexpr std::array kKnownPatterns = {
    Pattern{"^The sound output cannot be started: (.*)$",
            QT_TRANSLATE_NOOP("recplay::Reasons", "The sound output cannot be started: %1")},
    Pattern{"^The sound server refused the sound output \\(error (-?\\d+)\\)\\.$",
            QT_TRANSLATE_NOOP("recplay::Reasons", "The sound server refused the sound output (error %1).")},
};

}  // namespace

QString ReasonText(const QString& reason) {
    // The comparison is exact and case-sensitive, on UTF-8 bytes against each literal: "Permission
    // denied." with a trailing period matches nothing and falls through to the patterns.
    const QByteArray english = reason.toUtf8();
    for (const char* known : kKnownReasons) {
        if (english == known)
            return QCoreApplication::translate("recplay::Reasons", known);
    }
    for (const Pattern& pattern : kKnownPatterns) {
        // The expression is built from Latin-1 on each call; the patterns are plain ASCII, so this
        // loses nothing.
        const QRegularExpressionMatch match = QRegularExpression(QString::fromLatin1(pattern.english)).match(reason);
        // The capture is itself put through ReasonText, so "The sound output cannot be started:
        // Permission denied" comes out with both parts translated. The capture is always shorter
        // than the reason it came from, so this recursion ends. A numeric capture such as "-2"
        // matches nothing and stays as it is.
        if (match.hasMatch())
            return QCoreApplication::translate("recplay::Reasons", pattern.text).arg(ReasonText(match.captured(1)));
    }
    // Paths, numbers and texts missing from both tables are shown in English, just as they came.
    return reason;
}

QString ReasonText(const std::string& reason) {
    // Reasons are UTF-8; a path with bytes that are not shows them as replacement characters.
    return ReasonText(QString::fromUtf8(reason));
}

QString ErrnoReason(int error) {
    return ReasonText(ErrnoText(error));
}

}  // namespace recplay
