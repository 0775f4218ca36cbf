// avMain: the player's one window. A folder tree and a list of the recordings in the chosen folder;
// along the bottom the media player's buttons, the seek bar and the path of the current recording.
// The window only shows and asks: what plays, and everything the reviewer does with it, is the
// review session's; the window passes the user's requests on and shows what the session tells.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>
#include <QShortcut>
#include <QSlider>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "session/review_session.h"
#include "ui/avo_track_bar.h"
#include "ui/controls.h"
#include "ui/evidence_actions.h"
#include "ui/marks_panel.h"
#include "ui/media_player.h"
#include "ui/recording_list.h"
#include "ui/shell_tree_view.h"

namespace recplay {

class TForm1 : public QWidget {
    Q_OBJECT
public:
    // Starts at the folder shown last (the user's desktop folder at first), or at `startFolder`.
    // Plays through `session` (a test's), or through a session of its own on the sound server and
    // the user's settings and marks.
    explicit TForm1(const std::string& startFolder = {}, std::unique_ptr<ReviewSession> session = nullptr,
                    QWidget* parent = nullptr);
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

    // The reviewer's controls on a second row of the strip: speed, volume, and the time beside the
    // seek bar.
    QComboBox* cbSpeed;
    QSlider* tbVolume;
    TLabel* lbVolume;
    TLabel* lbTime = nullptr;
    QCheckBox* cbNext;         // play the next recording when this one ends; remembered
    QCheckBox* cbSkipSilence;  // long silences played short; remembered
    QCheckBox* cbAutoVolume;   // every call brought to one loudness; remembered, on at first
    QCheckBox* cbDenoise;      // line hiss reduced; remembered, off at first
    // The reviewer's marks of the open recording, under the list.
    TMarksPanel* lvMarks;
    QLabel* lbMarksStatus;  // what became of the marks: a deletion to undo, a busy database
    // A small menu of remembered switches: resume where a recording was left, rewind on resume.
    QToolButton* btSettings;
    QAction* acResume;
    QAction* acRewindOnResume;
    // Above the list: words and conditions that pick the recordings shown ("nospeech", "silence>10").
    QLineEdit* edFilter = nullptr;

    // What plays, and everything the reviewer does with it.
    ReviewSession& Session() { return *session_; }
    // Spans, their kinds, their export and protect.
    TEvidenceActions& Evidence() { return *evidence_; }

    // Moves playback by `milliseconds` (back when negative), within the recording.
    void Skip(qint64 milliseconds);
    // Opens and plays the selected recording (Enter).
    void OpenSelected();
    // Moves playback to `milliseconds`, within the recording.
    void JumpTo(qint64 milliseconds);
    // M: a mark where the recording is heard, its note opened for typing.
    void AddMark();
    // The full path that "当前文件" shows (its label may elide it).
    const QString& FilePath() const { return filePath_; }

    // Plays the recording at `path` as a double-click on its entry does: converted on a thread of
    // its own, played from its first decoded samples on while the rest is decoded.
    void OpenRecording(const std::string& path);
    // Selects the recording at `path` in the list and, once the window is up, plays it.
    void PlayOnStart(const std::string& path);

    void ShellListView1AddFolder(QObject* sender, const TShellFolder& folder, bool& canAdd);
    void ShellListView1DblClick(QObject* sender);
    void Timer1Timer(QObject* sender);
    void TrackBar1MouseDown(QObject* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void TrackBar1MouseUp(QObject* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void TrackBar1Change(QObject* sender);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Keeps the window whole on its screen's available area.
    void FitToScreen();
    void WireSession();
    void BuildReviewControls();
    // The list with the marks panel under it, as the splitter's second pane.
    QWidget* BuildMarksPane();
    // The filter line above the list; the list's columns, figures and reviewed state (window_list.cpp).
    QWidget* BuildListBox(QWidget* parent);
    void WireList();
    void BuildSettingsButton();
    // Places the reviewer's controls in as many rows below the designed strip as the width needs.
    void LayoutReviewRows();
    // Shows the open recording's marks in the panel and on the bar; `current` is selected.
    void ShowMarks(std::int64_t current = 0);
    // Asks whether to play a recording whose bytes do not look like its name's encoding.
    void AskToPlay(const QString& path, const ContentCheck& check);
    // Words a problem of the session and shows it in a box, never in the middle of a handler.
    void ReportProblem(const SessionProblem& problem);
    void ShowLoop(ReviewSession::LoopEvent event);
    // Shows the session's settings in the controls that set them.
    void ShowSettings();
    // A short note beside the time, going by itself.
    void ShowNote(const QString& text);
    // An error box, once the handler is over and no note is being typed.
    void ShowBox(const QString& text);
    // A line under the marks; it goes after `shownMs` (0: it stays).
    void ShowMarksStatus(const QString& text, int shownMs);
    // Ctrl+Z, or the line's "undo": the mark deleted last comes back.
    void UndoDelete();
    // The window's keys; none of them reaches a name being edited.
    void BuildKeys();
    void ShowFilePath(const QString& path);
    void PlaceFilePath();
    void OnStateChanged(ReviewSession::State state);
    // A key on the focused seek bar: moves playback as the list's arrows do. False for other keys.
    bool SeekByKey(int key, Qt::KeyboardModifiers modifiers);
    void UpdateTime();
    // Tells the user about the sound output, once for each problem, never in the middle of a handler.
    void ReportSoundProblem(const QString& reason);
    // The sound came back after a problem: a box still up about it goes, and a note on the strip
    // says that play went on.
    void ReportSoundRestored();
    std::unique_ptr<ReviewSession> session_;
    struct RowPlace {
        QWidget* control;
        int gap;          // pixels before it
        bool groupStart;  // a row may break before it
    };
    std::vector<RowPlace> reviewRow_;
    bool soundBoxShown_ = false;  // a box about the sound output is up or queued
    QString soundBoxText_;        // what that box says, until the sound comes back
    QTimer timeClock_;            // refreshes lbTime

    QSize wantedSize_{837, 618};  // the designed client size, or the one the user left it at
    bool fitted_ = false;         // fitted again once the window was up
    bool frameFitted_ = false;    // fitted again once the window manager's frame was known
    QTimer frameWatch_;           // looks for that frame for a while after the window is shown
    QString filePath_;
    std::vector<QShortcut*> playerKeys_;
    int tickPosition_ = -1;             // where the last tick put the bar
    bool pressedWhilePlaying_ = false;  // the press on the bar paused a play

    QStringList heldBoxes_;  // boxes waiting for the note being typed to be closed
    QTimer marksStatusClock_;
    QPointer<QWidget> focusBeforeMark_;  // where the focus goes back once the new mark's note is typed
    TEvidenceActions* evidence_ = nullptr;
};

// What `recplay ARGUMENT` starts with: a folder is shown; a file (or a name that is not a folder)
// is played, shown selected in its folder when that folder exists.
struct StartPlace {
    std::string folder;     // empty: the desktop folder
    std::string recording;  // empty: nothing to play
};
StartPlace StartPlaceFor(const std::string& argument);

// The folder the window starts at: the desktop folder when it exists, otherwise home.
std::string DesktopFolder();
// The folder shown when the window was last used, when it still exists; otherwise DesktopFolder().
std::string RememberedFolder();

// The window's one instance, once the application has created it.
extern TForm1* Form1;

}  // namespace recplay
