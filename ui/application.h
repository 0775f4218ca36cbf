// The application object: start-up, the main form, the message loop, and the default handler that
// turns an error escaping any handler into an error box while the program goes on.
#pragma once

#include <QApplication>
#include <QString>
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

private:
    QWidget* mainForm_ = nullptr;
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
