// What the window's tests share: the application object with its error boxes recorded instead of
// shown, and a main() that runs one Qt Test object under it.
#pragma once

#include <QElapsedTimer>
#include <QStringList>
#include <QTest>

#include "ui/application.h"

namespace recplay::testing {

// Records the messages that the default handler would have shown in error boxes.
class ErrorBoxes {
public:
    ErrorBoxes() {
        previous_ = TApplication::SetErrorBoxHook([this](const QString& message) { messages.push_back(message); });
    }
    ~ErrorBoxes() { TApplication::SetErrorBoxHook(std::move(previous_)); }
    ErrorBoxes(const ErrorBoxes&) = delete;
    ErrorBoxes& operator=(const ErrorBoxes&) = delete;

    QStringList messages;

private:
    TApplication::ErrorBoxHook previous_;
};

}  // namespace recplay::testing

#define RECPLAY_UI_TEST_MAIN(TestObject)                 \
    int main(int argc, char** argv) {                    \
        recplay::TApplication application(argc, argv);   \
        application.setAttribute(Qt::AA_Use96Dpi, true); \
        TestObject test;                                 \
        return QTest::qExec(&test, argc, argv);          \
    }
