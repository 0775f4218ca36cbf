// avMain: the player's one window. A folder tree and a list of the recordings in the chosen folder;
// along the bottom the media player's buttons, the seek bar and the path of the current recording.
#pragma once

#include <QWidget>
#include <string>

#include "player/media_player.h"
#include "ui/avo_track_bar.h"
#include "ui/controls.h"

namespace recplay {

class TForm1 : public QWidget {
    Q_OBJECT
public:
    // Starts at the user's desktop folder (home when there is none), or at `startFolder`.
    explicit TForm1(const std::string& startFolder = {}, QWidget* parent = nullptr);
    ~TForm1() override;

    TPanel* Panel1;
    TSplitter* Splitter1;
    TShellTreeView* ShellTreeView1;
    TShellListView* ShellListView1;
    TPanel* Panel2;
    TLabel* Label1;
    TLabel* lbFile;
    TMediaPlayer* MediaPlayer1;
    TAvoTrackBar* TrackBar1;
    TTimer* Timer1;

    void ShellListView1AddFolder(QObject* sender, const TShellFolder& folder, bool& canAdd);
    void ShellListView1DblClick(QObject* sender);
    void Timer1Timer(QObject* sender);
    void TrackBar1MouseDown(QObject* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void TrackBar1MouseUp(QObject* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void TrackBar1Change(QObject* sender);
};

// The folder the window starts at: the desktop folder when it exists, otherwise home.
std::string DesktopFolder();

// The window's one instance, once the application has created it.
extern TForm1* Form1;

}  // namespace recplay
