// recplay [FOLDER | FILE]: the player window, opened at the desktop folder or at FOLDER; given a
// FILE, opened at its folder with the file selected and playing.
#include <string>

#include "ui/application.h"
#include "ui/av_main.h"
#include "ui/window_mpris.h"

int main(int argc, char** argv) {
    recplay::TApplication application(argc, argv);
    // The argument stays in the bytes it was given: a name need not be valid UTF-8.
    const recplay::StartPlace start = recplay::StartPlaceFor(argc > 1 ? std::string(argv[1]) : std::string());
    application.Initialize();
    application.CreateForm(recplay::Form1, start.folder);
    if (!start.recording.empty())
        recplay::Form1->PlayOnStart(start.recording);
    // Media keys, the desktop's sound menu and playerctl reach the window through the session bus;
    // the service goes with the window.
    (new recplay::WindowMpris(*recplay::Form1))->Register();
    const int status = application.Run();
    // The window goes before the process's temporary folder does (at exit): a conversion it still
    // runs is stopped first. A window closed by the user may be gone already.
    delete recplay::Form1;
    return status;
}
