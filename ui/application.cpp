#include "ui/application.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>
#include <algorithm>
#include <stdexcept>
#include <vector>

#include "player/log_categories.h"
#include "ui/messages.h"
#include "ui/quit_signals.h"

namespace recplay {

namespace {

TApplication::ErrorBoxHook& ErrorBoxHookSlot() {
    static TApplication::ErrorBoxHook hook;
    return hook;
}

TApplication::QuestionHook& QuestionHookSlot() {
    static TApplication::QuestionHook hook;
    return hook;
}

TApplication::ChoiceHook& ChoiceHookSlot() {
    static TApplication::ChoiceHook hook;
    return hook;
}

}  // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    LogLowerLayersToQt();
    LoadTranslation();
}

QString TApplication::LanguageFor(const QStringList& uiLanguages) {
    // Only the first language counts: "LANGUAGE=de:en" is a German desktop, which this program
    // serves in its own default, not in its second language.
    if (!uiLanguages.isEmpty() &&
        (uiLanguages.first() == QStringLiteral("en") || uiLanguages.first().startsWith(QStringLiteral("en-")) ||
         uiLanguages.first().startsWith(QStringLiteral("en_"))))
        return QStringLiteral("en");
    return QStringLiteral("zh_CN");
}

void TApplication::LoadTranslation() {
    language_ = LanguageFor(QLocale::system().uiLanguages());
    // The translations are built into the program: nothing to find on disk.
    auto* translator = new QTranslator(this);
    if (translator->load(QStringLiteral(":/i18n/recplay_%1.qm").arg(language_)))
        installTranslator(translator);
    else
        delete translator;
    // Qt's own dialogs (the export's save dialog) in the same language, from Debian's Qt translations
    // (qt6-translations-l10n) when they are installed; without them those dialogs stay in English.
    if (language_ != QStringLiteral("en")) {
        auto* qt = new QTranslator(this);
        if (qt->load(QStringLiteral("qtbase_%1").arg(language_), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            installTranslator(qt);
        else
            delete qt;
    }
}

TApplication::~TApplication() = default;

int TApplication::Run() {
    // A signal to end closes every window, a box in front of the main one first, as the user would.
    QuitSignals endSignals([this](int) {
        for (QWidget* window : topLevelWidgets()) {
            if (window != mainForm_ && window->isVisible())
                window->close();
        }
        CloseMainFormOnceUnblocked();
    });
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

void TApplication::CloseMainFormOnceUnblocked() {
    // A box's own message loop runs inside a handler of the window: the window goes only once that
    // handler has returned.
    QTimer::singleShot(10, this, [this] {
        if (activeModalWidget() != nullptr) {
            for (QWidget* window : topLevelWidgets()) {
                if (window != mainForm_ && window->isVisible())
                    window->close();
            }
            CloseMainFormOnceUnblocked();
            return;
        }
        if (mainForm_ != nullptr)
            mainForm_->close();
        quit();  // even a window that would not close does not keep a logout waiting
    });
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
        message = ReasonText(QString::fromUtf8(error.what()));
    } catch (...) {
        message = tr("未知错误");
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
    // The buttons' words are the program's own: Qt's would be English without its translations.
    QMessageBox box(QMessageBox::Critical, Caption(), message, QMessageBox::NoButton, QApplication::activeWindow());
    box.setDefaultButton(box.addButton(tr("确定"), QMessageBox::AcceptRole));
    box.exec();
}

TApplication::QuestionHook TApplication::SetQuestionHook(QuestionHook hook) {
    return std::exchange(QuestionHookSlot(), std::move(hook));
}

bool TApplication::Confirm(const QString& question) {
    if (const QuestionHook& hook = QuestionHookSlot())
        return hook(question);
    QMessageBox box(QMessageBox::Question, Caption(), question, QMessageBox::NoButton, QApplication::activeWindow());
    QPushButton* yes = box.addButton(tr("是"), QMessageBox::YesRole);
    // No is the default: Enter held down from opening the recording does not say yes to it.
    box.setDefaultButton(box.addButton(tr("否"), QMessageBox::NoRole));
    box.exec();
    return box.clickedButton() == yes;
}

TApplication::ChoiceHook TApplication::SetChoiceHook(ChoiceHook hook) {
    return std::exchange(ChoiceHookSlot(), std::move(hook));
}

int TApplication::Choose(const QString& question, const QStringList& answers, int safest) {
    if (const ChoiceHook& hook = ChoiceHookSlot())
        return hook(question, answers);
    QMessageBox box(QMessageBox::Question, Caption(), question, QMessageBox::NoButton, QApplication::activeWindow());
    std::vector<QPushButton*> buttons;
    for (int i = 0; i < answers.size(); ++i)
        buttons.push_back(box.addButton(answers[i], i == safest ? QMessageBox::RejectRole : QMessageBox::AcceptRole));
    if (safest >= 0 && safest < answers.size()) {
        box.setDefaultButton(buttons[static_cast<std::size_t>(safest)]);
        box.setEscapeButton(buttons[static_cast<std::size_t>(safest)]);
    }
    box.exec();
    const auto chosen = std::find(buttons.begin(), buttons.end(), box.clickedButton());
    return chosen == buttons.end() ? safest : static_cast<int>(chosen - buttons.begin());
}

QString TApplication::Caption() {
    // Boxes come up while the window is built or gone too: then its title as it would read.
    if (const auto* application = qobject_cast<TApplication*>(QCoreApplication::instance()))
        if (application->mainForm_ != nullptr)
            return application->mainForm_->windowTitle();
    return QCoreApplication::translate("recplay::TForm1", "录音文件播放器");
}

}  // namespace recplay
