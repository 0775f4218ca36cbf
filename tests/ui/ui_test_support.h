// What the window's tests share: the application object with its error boxes recorded instead of
// shown, and a main() that runs one Qt Test object under it.
#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QSlider>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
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

}  // namespace recplay::testing

// The window remembers speed and volume in the user's configuration folder, and where each call was
// left in the user's data folder: the tests keep their own, so that they neither read nor change the
// user's, and no run starts a call where an earlier one left it.
#define RECPLAY_UI_TEST_MAIN(TestObject)                                     \
    int main(int argc, char** argv) {                                        \
        QTemporaryDir configuration;                                         \
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(configuration.path())); \
        qputenv("XDG_DATA_HOME", QFile::encodeName(configuration.path()));   \
        recplay::TApplication application(argc, argv);                       \
        application.setAttribute(Qt::AA_Use96Dpi, true);                     \
        TestObject test;                                                     \
        return QTest::qExec(&test, argc, argv);                              \
    }
