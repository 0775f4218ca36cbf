// What a new name typed for a recording in the list may be. A recording's name is all it has: its
// ".DAT" ending puts it in the list and its first two characters choose its decoding, so a name
// that loses the one or changes the other is not taken without a word.
#pragma once

#include <QString>

namespace recplay {

enum class RenameVerdict {
    Unchanged,  // the same name: nothing to do
    Accept,     // rename
    AskPrefix,  // allowed, but it decodes differently afterwards: ask first
    RefuseBlank,
    RefuseInvalid,  // "/", "." or ".."
    RefuseNoDat,    // no longer ends in ".DAT" (in any case)
    RefuseExists,   // another entry has that name
};

// `newNameExists` is whether the folder holds another entry named `newName` already.
RenameVerdict CheckRename(const QString& oldName, const QString& newName, bool newNameExists);

}  // namespace recplay
