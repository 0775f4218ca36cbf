// The words of the layers below the window (the system's error texts, the playback engine's and the
// conversion's reasons) are English; a box of the window speaks the interface's language.
#pragma once

#include <QString>
#include <string>

namespace recplay {

// `reason` in the interface's language when it is one this program knows, as it is otherwise.
QString ReasonText(const QString& reason);
QString ReasonText(const std::string& reason);
// The system's text for errno `error`, in the interface's language.
QString ErrnoReason(int error);

}  // namespace recplay
