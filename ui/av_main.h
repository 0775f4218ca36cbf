// avMain: the player's one window. A folder tree and a list of the recordings in the chosen folder;
// along the bottom the media player's buttons, the seek bar and the path of the current recording.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QPointer>
#include <QToolButton>
#include <QShortcut>
#include <QSlider>
#include <QTimer>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "conversion/background_conversion.h"
#include "player/media_player.h"
#include "ui/avo_track_bar.h"
#include "ui/controls.h"
#include "ui/marks_panel.h"
#include "ui/recording_list.h"
#include "ui/review_marks.h"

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

    // The reviewer's controls on a second row of the strip: speed, volume, and the time beside the
    // seek bar.
    QComboBox* cbSpeed;
    QSlider* tbVolume;
    TLabel* lbVolume;
    TLabel* lbTime = nullptr;
    QCheckBox* cbNext;         // play the next recording when this one ends; remembered
    QCheckBox* cbSkipSilence;  // long silences played short; remembered
    QCheckBox* cbAutoVolume;   // every call brought to one loudness; remembered, on at first
    // The reviewer's marks of the open recording, under the list.
    TMarksPanel* lvMarks;
    // A small menu of remembered switches: resume where a recording was left, rewind on resume.
    QToolButton* btSettings;
    QAction* acResume;
    QAction* acRewindOnResume;

    // Playback speed, kMinSpeed..kMaxSpeed in steps of kSpeedStep; remembered between runs.
    static constexpr double kMinSpeed = 0.5;
    static constexpr double kMaxSpeed = 3.0;
    static constexpr double kSpeedStep = 0.25;
    double Speed() const { return speed_; }
    void SetSpeed(double speed);
    // Volume in steps of 1 dB: 0 is silent, kUnityVolume is the recording as it is, kMaxVolumeStep
    // is +12 dB. Remembered between runs.
    static constexpr int kUnityVolume = 36;
    static constexpr int kMaxVolumeStep = 48;
    int VolumeStep() const { return tbVolume->value(); }
    void SetVolumeStep(int step);
    // Skip silence: every silence longer than a second is played as a short gap (S). Remembered.
    void SetSkipSilence(bool on);
    // Automatic volume: every call brought to one loudness, the volume above applying on top.
    // Remembered; on at first.
    void SetAutoVolume(bool on);
    // Moves playback by `milliseconds` (back when negative), within the recording.
    void Skip(qint64 milliseconds);
    // Play when paused or stopped, pause when playing; nothing with no recording open.
    void PlayOrPause();
    // Opens and plays the selected recording (Enter).
    void OpenSelected();
    // Opens and plays the recording `rows` after (before, when negative) the one playing, or the
    // selected one when none plays; false when there is none.
    bool OpenNeighbour(int rows);
    // Moves playback to `milliseconds`, within the recording.
    void JumpTo(qint64 milliseconds);
    // M: a mark where the recording is heard, its note opened for typing.
    void AddMark();
    // A and B: the first A sets the loop's start and B its end, where the recording is heard; A or
    // B on a loop, or A again before B, clears it.
    void LoopKey(bool a);
    // The full path that "当前文件" shows (its label may elide it).
    const QString& FilePath() const { return filePath_; }

    // Plays the recording at `path` as a double-click on its entry does: converted on a thread of
    // its own, played from its first decoded samples on while the rest is decoded.
    void OpenRecording(const std::string& path);
    // True while a recording is being converted (and perhaps already played).
    bool Converting() const { return phase_ != Phase::Idle; }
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

private:
    // Keeps the window whole on its screen's available area.
    void FitToScreen();
    // Follows the running conversion: starts playing at its first samples, reports its failure.
    void WatchConversion();
    void StartPlaying();
    // Whether to go on with the recording at `path`: its bytes look like its name's encoding, or
    // the user wants it played all the same. Throws when there is no audio in it at all.
    bool ContentLooksPlayable(const std::string& path);
    static QString NoAudio(const QString& name);
    void BuildReviewControls();
    // The list with the marks panel under it, as the splitter's second pane.
    QWidget* BuildMarksPane();
    void BuildSettingsButton();
    // Shows the open recording's marks in the panel and on the bar; `current` is selected.
    void ShowMarks(std::int64_t current = 0);
    // Keeps the place the open recording has reached, for the next time it is opened.
    void KeepPlace();
    // Starts a recording just opened from where it was left, when that is on.
    void ResumeWhereLeft();
    void ClearLoop();
    // A marks database that failed is reported once, never in the middle of a handler.
    void ReportMarksProblem();
    // A short note beside the time, going by itself.
    void ShowNote(const QString& text);
    // The window's keys; none of them reaches a name being edited.
    void BuildKeys();
    void ShowFilePath(const QString& path);
    void PlaceFilePath();
    void OnModeChanged(TMPModes mode);
    // A key on the focused seek bar: moves playback as the list's arrows do. False for other keys.
    bool SeekByKey(int key, Qt::KeyboardModifiers modifiers);
    void UpdateTime();
    // Adds what the running conversion's analysis found since the last look to the bar's speech map.
    void FollowSpeechMap();
    // Tells the user about the sound output, once for each problem, never in the middle of a handler.
    void ReportSoundProblem(const QString& reason);
    // The sound came back after a problem: a box still up about it goes, and a note on the strip
    // says that play went on.
    void ReportSoundRestored();

    enum class Phase { Idle, Starting, Streaming };
    BackgroundConversion conversion_;
    std::string converting_;  // the recording being converted
    Phase phase_ = Phase::Idle;
    QTimer conversionWatch_;
    bool soundBoxShown_ = false;  // a box about the sound output is up or queued
    QString soundBoxText_;        // what that box says, until the sound comes back
    double speed_ = 1.0;
    QTimer timeClock_;             // refreshes lbTime and the bar's speech map
    std::size_t speechShown_ = 0;  // speech segments of the current recording on the bar

    bool fitted_ = false;       // fitted again once the window was up
    bool frameFitted_ = false;  // fitted again once the window manager's frame was known
    QTimer frameWatch_;         // looks for that frame for a while after the window is shown
    QString filePath_;
    std::vector<QShortcut*> playerKeys_;
    TMPModes lastMode_ = TMPModes::mpNotReady;
    int tickPosition_ = -1;             // where the last tick put the bar
    bool pressedWhilePlaying_ = false;  // the press on the bar paused a play

    ReviewMarks marks_;
    QTimer placeKeeper_;                 // keeps the place now and then while playing
    QPointer<QWidget> focusBeforeMark_;  // where the focus goes back once the new mark's note is typed
    std::optional<qint64> loopA_;        // A, while B is awaited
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
