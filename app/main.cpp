// recplay [FOLDER]: the player window, opened at the desktop folder or at FOLDER.
#include <QByteArray>
#include <cstdio>
#include <filesystem>
#include <string>

#include "ui/application.h"
#include "ui/av_main.h"

int main(int argc, char** argv) {
    recplay::TApplication application(argc, argv);
    // The folder stays in the bytes it was given: a name need not be valid UTF-8.
    std::string startFolder = argc > 1 ? std::string(argv[1]) : std::string();
    std::error_code error;
    if (!startFolder.empty() && !std::filesystem::is_directory(startFolder, error)) {
        std::fprintf(stderr, "recplay: %s: not a folder; starting at the desktop folder\n", startFolder.c_str());
        startFolder.clear();
    }
    application.Initialize();
    application.CreateForm(recplay::Form1, startFolder);
    return application.Run();
}
