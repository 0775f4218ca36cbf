// The application object: start-up, the main form, the message loop, and the default handler that
// turns an error escaping any handler into an error box while the program goes on.
#pragma once

#include <QApplication>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <exception>
#include <functional>
#include <utility>

namespace recplay {

class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    // Nothing to prepare on this platform; kept so that start-up reads as the three usual steps.
    void Initialize() {}

    // Creates a form and stores it in `reference`; the first form created becomes the main form.
    template <class Form, class... Args>
    void CreateForm(Form*& reference, Args&&... args) {
        reference = new Form(std::forward<Args>(args)...);
        reference->setAttribute(Qt::WA_DeleteOnClose);
        if (mainForm_ == nullptr)
            mainForm_ = reference;
    }

    // Shows the main form and runs the message loop until it is closed.
    int Run();

    // Qt lets no exception cross its event loop: one that reaches the dispatch of an event is
    // shown here instead, and the event counts as handled.
    bool notify(QObject* receiver, QEvent* event) override;

    QWidget* MainForm() const { return mainForm_; }

    // What an error box shows: the exception's message in an error box with an OK button.
    using ErrorBoxHook = std::function<void(const QString& message)>;
    // Replaces the modal box (tests record the message instead); an empty hook restores the box.
    // Returns the previous hook.
    static ErrorBoxHook SetErrorBoxHook(ErrorBoxHook hook);

    // The default handler: shows the message of the exception being handled. Call only from a
    // catch block.
    static void HandleCurrentException() noexcept;
    // Shows `message` as the default handler does.
    static void ShowException(const QString& message);

    // A yes/no question in a box of the window's language and caption; true for yes.
    using QuestionHook = std::function<bool(const QString& question)>;
    // Replaces the box (tests answer instead); an empty hook restores it. Returns the previous hook.
    static QuestionHook SetQuestionHook(QuestionHook hook);
    static bool Confirm(const QString& question);

    // A question with answers of its own, in the same box; the index of the answer chosen, or
    // `safest` when the box is closed. `safest` is also the default button: Enter held down from
    // opening a recording picks it.
    using ChoiceHook = std::function<int(const QString& question, const QStringList& answers)>;
    static ChoiceHook SetChoiceHook(ChoiceHook hook);
    static int Choose(const QString& question, const QStringList& answers, int safest);

    // The caption every box of the program carries: the main window's title.
    static QString Caption();

    // Chooses the interface's language from the locale (LANGUAGE, LC_ALL, LC_MESSAGES, LANG):
    // English where English comes first, Simplified Chinese otherwise. Called by the constructor;
    // returns the language chosen ("en" or "zh_CN").
    static QString LanguageFor(const QStringList& uiLanguages);
    QString Language() const { return language_; }

private:
    void LoadTranslation();
    void CloseMainFormOnceUnblocked();

    QPointer<QWidget> mainForm_;  // cleared when the window is gone
    QString language_;
};

// Runs a handler of the window; an exception that escapes it goes to the default handler, and the
// caller goes on as after a handler that returned.
template <class Handler>
void RunGuarded(Handler&& handler) noexcept {
    try {
        std::forward<Handler>(handler)();
    } catch (...) {
        TApplication::HandleCurrentException();
    }
}

}  // namespace recplay
