#include "session/review_settings.h"

#include <QSettings>
#include <QStandardPaths>
#include <memory>

namespace recplay {
namespace {

std::unique_ptr<QSettings> Open(const QString& path) {
    return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

// recplay/recplay.conf of the user's configuration folder, looked up now: QSettings' own lookup is
// made once per process and would not follow a changed XDG_CONFIG_HOME.
QString UsersFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/recplay/recplay.conf");
}

// Read back from the file, a number or a switch is text: compared as what it stands for. Bytes are
// compared as bytes, since a folder's name need not be text at all.
bool Same(const QVariant& stored, const QVariant& value) {
    if (stored.typeId() == QMetaType::QByteArray || value.typeId() == QMetaType::QByteArray)
        return stored.toByteArray() == value.toByteArray();
    if (stored.typeId() == QMetaType::QSize || value.typeId() == QMetaType::QSize)
        return stored.toSize() == value.toSize();
    return stored.toString() == value.toString();
}

}  // namespace

ReviewSettings::ReviewSettings(QString path, QObject* parent)
    : QObject(parent), path_(path.isEmpty() ? UsersFile() : std::move(path)) {
    const std::unique_ptr<QSettings> file = Open(path_);
    for (const QString& key : file->allKeys())
        values_[key] = file->value(key);
    writer_.setSingleShot(true);
    writer_.setInterval(kWriteDelayMs);
    connect(&writer_, &QTimer::timeout, this, &ReviewSettings::Flush);
}

ReviewSettings::~ReviewSettings() {
    Flush();
}

QVariant ReviewSettings::Value(const char* key, const QVariant& fallback) const {
    const auto found = values_.find(QLatin1String(key));
    return found == values_.end() ? fallback : found->second;
}

void ReviewSettings::SetValue(const char* key, const QVariant& value) {
    const QString name = QLatin1String(key);
    const auto found = values_.find(name);
    if (found != values_.end() && Same(found->second, value))
        return;
    values_[name] = value;
    pending_[name] = value;
    if (!writer_.isActive())
        writer_.start();
}

void ReviewSettings::Flush() {
    writer_.stop();
    if (pending_.empty())
        return;
    const std::unique_ptr<QSettings> file = Open(path_);
    for (const auto& [key, value] : pending_)
        file->setValue(key, value);
    file->sync();
    pending_.clear();
    ++writes_;
}

}  // namespace recplay
