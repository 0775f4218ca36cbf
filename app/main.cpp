// recplay [FOLDER]: the player window, opened at the desktop folder or at FOLDER.
#include <QByteArray>
#include <string>

#include "platform/application.h"
#include "ui/av_main.h"

int main(int argc, char** argv)
{
    recplay::TApplication application(argc, argv);
    // The folder stays in the bytes it was given: a name need not be valid UTF-8.
    const std::string startFolder = argc > 1 ? std::string(argv[1]) : std::string();
    application.Initialize();
    application.CreateForm(recplay::Form1, startFolder);
    return application.Run();
}
