#include "ui/rename_rules.h"

#include <QFile>

#include "decode/recording.h"

namespace recplay {

RenameVerdict CheckRename(const QString& oldName, const QString& newName, bool newNameExists) {
    if (newName == oldName)
        return RenameVerdict::Unchanged;
    if (newName.trimmed().isEmpty())
        return RenameVerdict::RefuseBlank;
    if (newName.contains(u'/') || newName == QStringLiteral(".") || newName == QStringLiteral(".."))
        return RenameVerdict::RefuseInvalid;
    const std::string bytes = QFile::encodeName(newName).toStdString();
    // A name that only ends in ".DAT" (".DAT" itself) is a recording too, as the list's filter has it.
    if (!HasRecordingExtension(bytes))
        return RenameVerdict::RefuseNoDat;
    if (newNameExists)
        return RenameVerdict::RefuseExists;
    if (FormatForPath(bytes) != FormatForPath(QFile::encodeName(oldName).toStdString()))
        return RenameVerdict::AskPrefix;
    return RenameVerdict::Accept;
}

}  // namespace recplay
