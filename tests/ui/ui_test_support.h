// What the window's tests share: the application object with its error boxes recorded instead of
// shown, and a main() that runs one Qt Test object under it in the tests' own language and folders.
#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QSlider>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTest>

#include <optional>
#include <string>

#include "tests/support/private_desktop.h"
#include "tests/support/scoped_environment.h"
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

// Where the slider's thumb is drawn now, in the slider's coordinates.
inline QRect ThumbRect(const QSlider* bar) {
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.subControls = QStyle::SC_None;
    option.activeSubControls = QStyle::SC_None;
    option.orientation = bar->orientation();
    option.maximum = bar->maximum();
    option.minimum = bar->minimum();
    option.tickPosition = bar->tickPosition();
    option.tickInterval = bar->tickInterval();
    option.upsideDown = false;
    option.direction = bar->layoutDirection();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    option.rect = bar->rect();
    return bar->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, bar);
}

inline QPoint ThumbCentre(const QSlider* bar) {
    return ThumbRect(bar).center();
}

// The window's tests are written in the language the window was designed with, Simplified Chinese,
// whatever the caller's locale says (LANGUAGE=en would make it English): the locale is the test's
// own, set before the application reads it. By default it is the C locale, where the window speaks
// Chinese and the system's reasons (strerror) stay English, as the window's own translation of them
// expects. A run that checks a language names it in RECPLAY_TEST_LANGUAGE (ctest's
// ui.language_test.en): LANGUAGE and LANG then name it, and the product chooses from them as it does
// on a desktop.
inline void UseTheTestsLanguage(recplay::test::ScopedEnvironment& environment) {
    for (const char* name :
         {"LC_ALL", "LC_MESSAGES", "LC_CTYPE", "LC_NUMERIC", "LC_TIME", "LC_COLLATE", "LC_MONETARY", "LC_PAPER",
          "LC_NAME", "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"})
        environment.Unset(name);
    const std::optional<std::string> asked = recplay::test::ScopedEnvironment::Get("RECPLAY_TEST_LANGUAGE");
    if (asked && !asked->empty())
        environment.Set("LANGUAGE", *asked).Set("LANG", *asked + ".UTF-8");
    else
        environment.Unset("LANGUAGE").Set("LANG", "C.UTF-8");
}

// The window remembers speed and volume in the user's configuration folder, and where each call was
// left in the user's data folder; it starts at the desktop folder under HOME. The tests keep their
// own, empty at first, so that they neither read nor change the user's, and no run starts a call
// where an earlier one left it.
inline void UsePrivateFolders(recplay::test::ScopedEnvironment& environment, const recplay::test::PrivateHome& home) {
    environment.Set("HOME", QFile::encodeName(home.Path()).toStdString())
        .Set("XDG_CONFIG_HOME", QFile::encodeName(home.Config()).toStdString())
        .Set("XDG_DATA_HOME", QFile::encodeName(home.Data()).toStdString())
        .Set("XDG_CACHE_HOME", QFile::encodeName(home.Cache()).toStdString())
        .Set("XDG_STATE_HOME", QFile::encodeName(home.State()).toStdString());
}

}  // namespace recplay::testing

#define RECPLAY_UI_TEST_MAIN(TestObject)                        \
    int main(int argc, char** argv) {                           \
        recplay::test::PrivateHome home;                        \
        recplay::test::ScopedEnvironment environment;           \
        recplay::testing::UsePrivateFolders(environment, home); \
        recplay::testing::UseTheTestsLanguage(environment);     \
        recplay::TApplication application(argc, argv);          \
        application.setAttribute(Qt::AA_Use96Dpi, true);        \
        TestObject test;                                        \
        return QTest::qExec(&test, argc, argv);                 \
    }
