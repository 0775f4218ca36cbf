#include "ui/application.h"

#include <QMessageBox>
#include <stdexcept>

namespace recplay {

namespace {

TApplication::ErrorBoxHook& ErrorBoxHookSlot() {
    static TApplication::ErrorBoxHook hook;
    return hook;
}

}  // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

TApplication::~TApplication() = default;

int TApplication::Run() {
    if (mainForm_ != nullptr)
        mainForm_->show();
    return exec();
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleCurrentException();
        return true;
    }
}

TApplication::ErrorBoxHook TApplication::SetErrorBoxHook(ErrorBoxHook hook) {
    return std::exchange(ErrorBoxHookSlot(), std::move(hook));
}

void TApplication::HandleCurrentException() noexcept {
    QString message;
    try {
        throw;
    } catch (const std::exception& error) {
        // Messages are UTF-8; a path with bytes that are not shows them as replacement characters.
        message = QString::fromUtf8(error.what());
    } catch (...) {
        message = QStringLiteral("Unknown exception");
    }
    try {
        ShowException(message);
    } catch (...) {
        // Nothing is left to report a failure of the report itself to.
    }
}

void TApplication::ShowException(const QString& message) {
    if (const ErrorBoxHook& hook = ErrorBoxHookSlot()) {
        hook(message);
        return;
    }
    QMessageBox::critical(QApplication::activeWindow(), QCoreApplication::applicationName(), message, QMessageBox::Ok);
}

}  // namespace recplay
