#include "ui/av_main.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMoveEvent>
#include <QSettings>
#include <QShortcut>
#include <QSplitter>
#include <QScreen>
#include <QStandardPaths>
#include <QToolTip>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <utility>

#include "analysis/content_check.h"
#include "conversion/pipeline.h"
#include "decode/recording.h"
#include "decode/wav.h"
#include "player/gain.h"
#include "ui/application.h"
#include "ui/messages.h"

namespace recplay {

TForm1* Form1 = nullptr;

namespace {

QFont FormFont() {
    // "宋体" (SimSun) is a Windows font; where it is missing an installed Simplified-Chinese face
    // takes its place, so that the window's texts stay legible.
    QFont font;
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("Noto Sans CJK SC"),
                      QStringLiteral("Noto Serif CJK SC"), QStringLiteral("WenQuanYi Micro Hei"),
                      QStringLiteral("Droid Sans Fallback")});
    font.setPixelSize(14);
    font.setStyleHint(QFont::AnyStyle);
    return font;
}

// Places a strip control at its designed place, taller when the font needs more than the designed
// height, and moved up as far as needed to stay inside the strip.
void PlaceText(QWidget* control, int left, int top, int width, int height, int stripHeight) {
    const int needed = std::max(height, control->fontMetrics().height());
    control->setGeometry(left, std::max(0, std::min(top, stripHeight - needed)), width, needed);
}

// The bar's designed width, the least it is given on a narrow strip, and what it keeps from the
// strip's right edge then.
constexpr int kBarWidth = 633;
constexpr int kReviewRowHeight = 28;
// Speed and volume live in recplay/recplay.conf of the user's configuration folder.
const QString kSettingsOrganization = QStringLiteral("recplay");
const QString kSettingsApplication = QStringLiteral("recplay");
constexpr int kSkipMs = 5000;
constexpr int kLongSkipMs = 30000;
constexpr int kVolumeKeyStep = 3;  // dB
constexpr int kBarMinWidth = 60;
constexpr int kBarMargin = 8;
// How long a note on the strip (the sound came back) stays.
constexpr int kStatusShownMs = 5000;

const QSize kDesignedSize(837, 618);
// Room for a title bar and borders while the window manager's own frame is not yet known.
const QMargins kUsualFrame(4, 32, 4, 4);

int ClampToInt(qint64 value) {
    return static_cast<int>(
        std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace

std::string DesktopFolder() {
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (!desktop.isEmpty() && QFileInfo(desktop).isDir())
        return QFile::encodeName(desktop).toStdString();
    return QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::HomeLocation)).toStdString();
}

std::string RememberedFolder() {
    const QByteArray folder =
        QSettings(kSettingsOrganization, kSettingsApplication).value(QStringLiteral("folder")).toByteArray();
    std::error_code error;
    // Gone (an unplugged drive, a deleted folder): quietly the desktop, as on a first start.
    if (!folder.isEmpty() && std::filesystem::is_directory(folder.toStdString(), error))
        return folder.toStdString();
    return DesktopFolder();
}

TForm1::TForm1(const std::string& startFolder, QWidget* parent) : QWidget(parent) {
    setWindowTitle(tr("录音文件播放器"));
    setFont(FormFont());
    resize(837, 618);
    setBackgroundRole(QPalette::Window);

    auto* formLayout = new QVBoxLayout(this);
    formLayout->setContentsMargins(0, 0, 0, 0);
    formLayout->setSpacing(0);

    Panel1 = new TPanel(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    formLayout->addWidget(Panel1, 1);
    auto* panel1Layout = new QHBoxLayout(Panel1);
    panel1Layout->setContentsMargins(0, 0, 0, 0);
    Splitter1 = new TSplitter(Panel1);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    panel1Layout->addWidget(Splitter1);

    ShellTreeView1 = new TShellTreeView(Splitter1);
    ShellTreeView1->setObjectName(QStringLiteral("ShellTreeView1"));
    ShellTreeView1->setMinimumWidth(30);
    ShellListView1 = new TShellListView(Splitter1);
    ShellListView1->setObjectName(QStringLiteral("ShellListView1"));
    ShellListView1->setMinimumWidth(30);
    Splitter1->addWidget(ShellTreeView1);
    Splitter1->addWidget(BuildMarksPane());
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    Splitter1->setSizes({217, 617});

    Panel2 = new TPanel(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    // The designed strip is 46 pixels high; a second row below it holds the reviewer's controls.
    Panel2->setFixedHeight(46 + kReviewRowHeight);
    formLayout->addWidget(Panel2, 0);

    MediaPlayer1 = new TMediaPlayer(Panel2);
    MediaPlayer1->setObjectName(QStringLiteral("MediaPlayer1"));
    MediaPlayer1->setGeometry(16, 8, 85, 30);
    MediaPlayer1->SetEnabledButtons(TMPBtnType::btPlay | TMPBtnType::btPause | TMPBtnType::btStop);

    TrackBar1 = new TAvoTrackBar(Panel2);
    TrackBar1->setObjectName(QStringLiteral("TrackBar1"));
    TrackBar1->setGeometry(104, 5, kBarWidth, 22);
    // With no recording open there is nothing to seek: the bar takes no mouse and no keys.
    TrackBar1->setEnabled(false);
    connect(MediaPlayer1, &TMediaPlayer::ModeChanged, this, [this](TMPModes mode) { OnModeChanged(mode); });
    Panel2->installEventFilter(this);
    connect(MediaPlayer1, &TMediaPlayer::SoundProblem, this, &TForm1::ReportSoundProblem);
    connect(&MediaPlayer1->Engine(), &PlaybackEngine::SoundRestored, this, &TForm1::ReportSoundRestored);
    connect(&conversionWatch_, &QTimer::timeout, this, [this] { RunGuarded([this] { WatchConversion(); }); });

    Label1 = new TLabel(Panel2);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setText(tr("当前文件："));
    PlaceText(Label1, 112, 28, std::max(70, Label1->sizeHint().width()), 14, 46);

    lbFile = new TLabel(Panel2);
    lbFile->setObjectName(QStringLiteral("lbFile"));
    // Right of the label, however long its words are in the interface's language.
    PlaceText(lbFile, std::max(184, Label1->x() + Label1->width() + 2), 28, 28, 14, 46);
    ShowFilePath(tr("[无]"));

    Timer1 = new TTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->SetEnabled(false);

    QWidget::setTabOrder(Panel1, Panel2);
    QWidget::setTabOrder(ShellTreeView1, ShellListView1);
    QWidget::setTabOrder(MediaPlayer1, TrackBar1);

    ShellTreeView1->SetShellListView(ShellListView1);
    ShellListView1->SetOnAddFolder([this](QObject* sender, const TShellFolder& folder, bool& canAdd) {
        ShellListView1AddFolder(sender, folder, canAdd);
    });
    ShellListView1->SetOnDblClick([this](QObject* sender) { ShellListView1DblClick(sender); });
    Timer1->SetOnTimer([this](QObject* sender) { Timer1Timer(sender); });
    TrackBar1->SetOnMouseDown([this](QObject* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x,
                                     int y) { TrackBar1MouseDown(sender, button, shift, x, y); });
    TrackBar1->SetOnMouseUp([this](QObject* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
        TrackBar1MouseUp(sender, button, shift, x, y);
    });
    TrackBar1->SetOnChange([this](QObject* sender) { TrackBar1Change(sender); });

    // The list reads its first folder while the window is being built.
    ShellTreeView1->SelectFolder(startFolder.empty() ? RememberedFolder() : startFolder);
    // Stored as the file system's bytes: a folder's name need not be valid UTF-8.
    connect(ShellListView1, &TShellListView::Listed, this, [this] {
        QSettings(kSettingsOrganization, kSettingsApplication)
            .setValue(QStringLiteral("folder"), QByteArray::fromStdString(ShellListView1->Folder()));
    });

    BuildReviewControls();
    FitToScreen();
}

QWidget* TForm1::BuildMarksPane() {
    auto* pane = new QSplitter(Qt::Vertical, Splitter1);
    pane->setObjectName(QStringLiteral("MarksSplitter"));
    pane->setHandleWidth(Splitter1->handleWidth());
    pane->setChildrenCollapsible(false);
    pane->addWidget(ShellListView1);
    lvMarks = new TMarksPanel(pane);
    lvMarks->setObjectName(QStringLiteral("lvMarks"));
    pane->addWidget(lvMarks);
    pane->setStretchFactor(0, 1);
    pane->setStretchFactor(1, 0);
    pane->setSizes({410, 130});

    connect(lvMarks, &TMarksPanel::JumpRequested, this, [this](qint64 at) { RunGuarded([&] { JumpTo(at); }); });
    connect(lvMarks, &TMarksPanel::NoteEdited, this, [this](qint64 id, const QString& note) {
        marks_.SetNote(id, note.toStdString());
        // The panel is inside its own edit here: emptied, if the database failed, once that is over.
        if (!marks_.Available())
            QTimer::singleShot(0, this, [this] { ShowMarks(); });
        ReportMarksProblem();
    });
    connect(lvMarks, &TMarksPanel::DeleteRequested, this, [this](qint64 id) {
        // The next mark (the last one, at the end) is selected, so that Delete after Delete goes on.
        const std::vector<Mark> shown = lvMarks->Shown();
        const auto gone = std::find_if(shown.begin(), shown.end(), [id](const Mark& mark) { return mark.id == id; });
        std::int64_t next = 0;
        if (gone != shown.end() && gone + 1 != shown.end())
            next = (gone + 1)->id;
        else if (gone != shown.end() && gone != shown.begin())
            next = (gone - 1)->id;
        marks_.Delete(id);
        ShowMarks(next);
    });
    // As with a name being edited: what is typed is the note's.
    connect(lvMarks, &TMarksPanel::EditingChanged, this, [this](bool editing) {
        for (QShortcut* shortcut : playerKeys_)
            shortcut->setEnabled(!editing);
        if (!editing && focusBeforeMark_)
            focusBeforeMark_->setFocus();
        if (!editing)
            focusBeforeMark_.clear();
    });
    connect(&placeKeeper_, &QTimer::timeout, this, [this] {
        if (MediaPlayer1->Mode() == TMPModes::mpPlaying)
            KeepPlace();
    });
    placeKeeper_.start(10'000);
    return pane;
}

void TForm1::BuildSettingsButton() {
    btSettings = new QToolButton(Panel2);
    btSettings->setObjectName(QStringLiteral("btSettings"));
    btSettings->setText(tr("设置"));
    btSettings->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(btSettings);
    acResume = menu->addAction(tr("打开录音时从上次停下的地方继续"));
    acResume->setToolTip(tr("离开头和结尾都超过 10 秒时，从停下处前 2 秒开始播放"));
    acRewindOnResume = menu->addAction(tr("暂停后继续播放时倒回 1–3 秒"));
    acRewindOnResume->setToolTip(tr("短暂停倒回 1 秒，暂停越久倒回越多，最多 3 秒"));
    menu->setToolTipsVisible(true);
    btSettings->setMenu(menu);
    btSettings->setToolTip(tr("播放设置"));
    QSettings settings(kSettingsOrganization, kSettingsApplication);
    for (auto [action, name] : {std::pair{acResume, QStringLiteral("resume")},
                                std::pair{acRewindOnResume, QStringLiteral("rewindOnResume")}}) {
        action->setCheckable(true);
        action->setChecked(settings.value(name, true).toBool());
        connect(action, &QAction::toggled, this,
                [name](bool on) { QSettings(kSettingsOrganization, kSettingsApplication).setValue(name, on); });
    }
    MediaPlayer1->Engine().SetResumeRewind(acRewindOnResume->isChecked());
    connect(acRewindOnResume, &QAction::toggled, this, [this](bool on) { MediaPlayer1->Engine().SetResumeRewind(on); });
    btSettings->setGeometry(cbNext->geometry().right() + 8, cbNext->y(), btSettings->sizeHint().width(), 24);
}

void TForm1::BuildReviewControls() {
    const int top = 46 + 2;
    cbSpeed = new QComboBox(Panel2);
    cbSpeed->setObjectName(QStringLiteral("cbSpeed"));
    for (double speed = kMinSpeed; speed <= kMaxSpeed + 1e-9; speed += kSpeedStep)
        cbSpeed->addItem(QStringLiteral("%1×").arg(speed, 0, 'f', 2), speed);
    cbSpeed->setGeometry(16, top, 85, 24);
    cbSpeed->setToolTip(tr("播放速度，音调不变：] 加快，[ 减慢，\\ 恢复 1.00×"));
    connect(cbSpeed, &QComboBox::activated, this, [this](int index) { SetSpeed(cbSpeed->itemData(index).toDouble()); });

    // Skip silence changes what is heard, as the speed does: it stands beside it.
    cbSkipSilence = new QCheckBox(tr("跳过静音"), Panel2);
    cbSkipSilence->setObjectName(QStringLiteral("cbSkipSilence"));
    cbSkipSilence->setToolTip(tr("长于 1 秒的静音只留开头和结尾各一小段，时间和进度条仍按录音本身走：S 开 / 关"));
    cbSkipSilence->setGeometry(cbSpeed->geometry().right() + 10, top, cbSkipSilence->sizeHint().width(), 24);
    connect(cbSkipSilence, &QCheckBox::toggled, this, [this](bool on) { SetSkipSilence(on); });

    auto* volumeTitle = new TLabel(Panel2);
    volumeTitle->setText(tr("音量"));
    volumeTitle->setGeometry(cbSkipSilence->geometry().right() + 12, top, volumeTitle->sizeHint().width(), 24);
    tbVolume = new QSlider(Qt::Horizontal, Panel2);
    tbVolume->setObjectName(QStringLiteral("tbVolume"));
    tbVolume->setRange(0, kMaxVolumeStep);
    tbVolume->setPageStep(kVolumeKeyStep);
    tbVolume->setGeometry(volumeTitle->geometry().right() + 6, top + 1, 120, 22);
    tbVolume->setToolTip(tr("音量，静音至 +12 dB（响亮处由限幅器压住，不会削波）：Ctrl+↑ 增大，Ctrl+↓ 减小"));
    lbVolume = new TLabel(Panel2);
    lbVolume->setObjectName(QStringLiteral("lbVolume"));
    lbVolume->setGeometry(tbVolume->geometry().right() + 6, top,
                          lbVolume->fontMetrics().horizontalAdvance(QStringLiteral("+12 dB")) + 4, 24);
    connect(tbVolume, &QSlider::valueChanged, this, [this](int step) { SetVolumeStep(step); });

    cbAutoVolume = new QCheckBox(tr("自动"), Panel2);
    cbAutoVolume->setObjectName(QStringLiteral("cbAutoVolume"));
    cbAutoVolume->setToolTip(
        tr("自动音量：把每个录音调到同样的响度（-18 LUFS），最多提高 24 dB，没有说话的录音不提高，不会削波；"
           "左边的音量在此之上调节"));
    cbAutoVolume->setGeometry(lbVolume->geometry().right() + 6, top, cbAutoVolume->sizeHint().width(), 24);
    connect(cbAutoVolume, &QCheckBox::toggled, this, [this](bool on) { SetAutoVolume(on); });

    cbNext = new QCheckBox(tr("播完接着播下一个"), Panel2);
    cbNext->setObjectName(QStringLiteral("cbNext"));
    cbNext->setToolTip(tr("一个录音播完后，自动播放列表中的下一个"));
    cbNext->setGeometry(cbAutoVolume->geometry().right() + 12, top, cbNext->sizeHint().width(), 24);
    connect(cbNext, &QCheckBox::toggled, this, [](bool on) {
        QSettings(kSettingsOrganization, kSettingsApplication).setValue(QStringLiteral("playNext"), on);
    });
    BuildSettingsButton();

    lbTime = new TLabel(Panel2);
    lbTime->setObjectName(QStringLiteral("lbTime"));
    lbTime->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    TrackBar1->setToolTip(
        tr("← / →：后退 / 前进 5 秒（加 Shift：30 秒），PgDn / PgUp：30 秒，Home / End：开头 / 结尾；"
           "在窗口任何地方：Ctrl+← / Ctrl+→"));
    MediaPlayer1->setToolTip(tr("Tab 移到按钮上，← / → 选按钮，空格或回车按下；灰色的按钮不起作用"));
    ShellTreeView1->setToolTip(tr("空格：播放 / 暂停；回车：播放选中的录音"));
    ShellListView1->setToolTip(
        tr("回车：播放选中的录音；空格：播放 / 暂停；N / P：下一个 / 上一个录音；"
           "→ / ←：前进 / 后退 5 秒，加 Shift：30 秒；F2：重命名；F5：刷新"));
    connect(TrackBar1, &QSlider::valueChanged, this, [this] { UpdateTime(); });
    connect(&timeClock_, &QTimer::timeout, this, [this] { UpdateTime(); });
    timeClock_.start(200);

    BuildKeys();
    ShellListView1->installEventFilter(this);
    ShellTreeView1->installEventFilter(this);
    TrackBar1->installEventFilter(this);
    for (QCheckBox* box : {cbNext, cbSkipSilence, cbAutoVolume})
        box->installEventFilter(this);

    QSettings settings(kSettingsOrganization, kSettingsApplication);
    speed_ = -1;  // so that the remembered speed is applied even when it is 1.0
    SetSpeed(settings.value(QStringLiteral("speed"), 1.0).toDouble());
    const int volume = settings.value(QStringLiteral("volume"), kUnityVolume).toInt();
    tbVolume->setValue(std::clamp(volume, 0, kMaxVolumeStep));
    cbNext->setChecked(settings.value(QStringLiteral("playNext"), false).toBool());
    // Set even when unchanged: the engine starts with both off.
    SetSkipSilence(settings.value(QStringLiteral("skipSilence"), false).toBool());
    SetAutoVolume(settings.value(QStringLiteral("autoVolume"), true).toBool());
    SetVolumeStep(tbVolume->value());
    UpdateTime();
}

void TForm1::BuildKeys() {
    const auto key = [this](std::initializer_list<QKeySequence> sequences, auto action) {
        for (const QKeySequence& keys : sequences) {
            auto* shortcut = new QShortcut(keys, this);
            connect(shortcut, &QShortcut::activated, this, [action] { RunGuarded(action); });
            playerKeys_.push_back(shortcut);
        }
    };
    key({QKeySequence(Qt::Key_BracketRight)}, [this] { SetSpeed(speed_ + kSpeedStep); });
    key({QKeySequence(Qt::Key_BracketLeft)}, [this] { SetSpeed(speed_ - kSpeedStep); });
    key({QKeySequence(Qt::Key_Backslash)}, [this] { SetSpeed(1.0); });
    key({QKeySequence(Qt::CTRL | Qt::Key_Right)}, [this] { Skip(kSkipMs); });
    key({QKeySequence(Qt::CTRL | Qt::Key_Left)}, [this] { Skip(-kSkipMs); });
    key({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Right)}, [this] { Skip(kLongSkipMs); });
    key({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Left)}, [this] { Skip(-kLongSkipMs); });
    key({QKeySequence(Qt::CTRL | Qt::Key_Up)}, [this] { SetVolumeStep(VolumeStep() + kVolumeKeyStep); });
    key({QKeySequence(Qt::CTRL | Qt::Key_Down)}, [this] { SetVolumeStep(VolumeStep() - kVolumeKeyStep); });
    // Space wherever the focus is; on a focused player button it is that button's (the control
    // claims it first).
    key({QKeySequence(Qt::Key_Space)}, [this] { PlayOrPause(); });
    key({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter), QKeySequence(Qt::KeypadModifier | Qt::Key_Enter)},
        [this] { OpenSelected(); });
    key({QKeySequence(Qt::Key_N)}, [this] { OpenNeighbour(1); });
    key({QKeySequence(Qt::Key_P)}, [this] { OpenNeighbour(-1); });
    key({QKeySequence(Qt::Key_S)}, [this] { SetSkipSilence(!cbSkipSilence->isChecked()); });
    key({QKeySequence(Qt::Key_F5)}, [this] { ShellListView1->Refresh(); });
    key({QKeySequence(Qt::Key_M)}, [this] { AddMark(); });
    key({QKeySequence(Qt::Key_A)}, [this] { LoopKey(true); });
    key({QKeySequence(Qt::Key_B)}, [this] { LoopKey(false); });
    TrackBar1->setToolTip(TrackBar1->toolTip() +
                          tr("；M：在听到的地方加标记；A / B：循环播放的起点 / 终点，再按一次取消"));
    ShellListView1->setToolTip(ShellListView1->toolTip() + tr("；M：加标记；A / B：循环播放一段"));
    key({QKeySequence(Qt::Key_F2)}, [this] {
        ShellListView1->setFocus();
        ShellListView1->RenameSelected();
    });
    // Nothing typed into the name editor is a player command: the keys are the editor's meanwhile.
    connect(ShellListView1, &TShellListView::EditingChanged, this, [this](bool editing) {
        for (QShortcut* shortcut : playerKeys_)
            shortcut->setEnabled(!editing);
    });
}

void TForm1::OpenSelected() {
    if (const TShellFolder* selected = ShellListView1->Selected())
        OpenRecording(selected->PathName());
}

bool TForm1::OpenNeighbour(int rows) {
    // Counted from the recording that plays, so that N after N walks on wherever the selection was
    // moved meanwhile; from the selection when nothing plays.
    if (MediaPlayer1->IsOpen() || Converting())
        ShellListView1->SelectByPath(converting_);
    if (!ShellListView1->SelectNeighbour(rows))
        return false;
    OpenSelected();
    return true;
}

void TForm1::ShowFilePath(const QString& path) {
    filePath_ = path;
    PlaceFilePath();
}

void TForm1::PlaceFilePath() {
    // A long path is shortened in its middle, where the folders are, keeping the recording's name
    // in sight; the whole path is in the tooltip.
    // Until the window is shown, the strip has no width of its own yet: nothing to shorten for.
    const int end = lbTime != nullptr ? lbTime->x() : Panel2->width();
    const int room = std::max(40, end - lbFile->x() - kBarMargin);
    const QString shown = isVisible() ? lbFile->fontMetrics().elidedText(filePath_, Qt::ElideMiddle, room) : filePath_;
    lbFile->SetCaption(shown);
    lbFile->setToolTip(shown == filePath_ ? QString() : filePath_);
}

void TForm1::OnModeChanged(TMPModes mode) {
    TrackBar1->setEnabled(MediaPlayer1->IsOpen());
    const TMPModes before = std::exchange(lastMode_, mode);
    // A pause or a stop of a play may be where the reviewer leaves; the end forgets the place. (A
    // recording just opened stands stopped at its start, which says nothing of where it was left.)
    if (mode == TMPModes::mpPaused || (mode == TMPModes::mpStopped && before == TMPModes::mpPlaying))
        KeepPlace();
    if (mode == TMPModes::mpNotReady && !Converting())
        ShellListView1->SetPlayingPath({});
    // A play that ran to its end (not a Stop, not a press on the bar) goes on with the next recording.
    if (mode == TMPModes::mpStopped && before == TMPModes::mpPlaying && cbNext->isChecked() &&
        MediaPlayer1->Position() >= MediaPlayer1->Length()) {
        QTimer::singleShot(0, this, [this] { RunGuarded([this] { OpenNeighbour(1); }); });
    }
}

bool TForm1::SeekByKey(int key, Qt::KeyboardModifiers modifiers) {
    if (!MediaPlayer1->IsOpen())
        return false;
    const qint64 step = modifiers.testFlag(Qt::ShiftModifier) ? kLongSkipMs : kSkipMs;
    switch (key) {
        case Qt::Key_Right:
        case Qt::Key_Up: Skip(step); return true;
        case Qt::Key_Left:
        case Qt::Key_Down: Skip(-step); return true;
        case Qt::Key_PageUp: Skip(kLongSkipMs); return true;
        case Qt::Key_PageDown: Skip(-kLongSkipMs); return true;
        case Qt::Key_Home: Skip(-MediaPlayer1->Length()); return true;
        case Qt::Key_End: Skip(MediaPlayer1->Length()); return true;
    }
    return false;
}

void TForm1::SetSpeed(double speed) {
    // Whole steps only, within the range; a remembered value from elsewhere is brought onto them.
    const double wanted = std::isfinite(speed) ? speed : 1.0;
    const double stepped = std::round(std::clamp(wanted, kMinSpeed, kMaxSpeed) / kSpeedStep) * kSpeedStep;
    if (stepped == speed_)
        return;
    speed_ = stepped;
    cbSpeed->setCurrentIndex(static_cast<int>(std::lround((speed_ - kMinSpeed) / kSpeedStep)));
    MediaPlayer1->Engine().SetRate(speed_);
    QSettings(kSettingsOrganization, kSettingsApplication).setValue(QStringLiteral("speed"), speed_);
}

void TForm1::SetVolumeStep(int step) {
    step = std::clamp(step, 0, kMaxVolumeStep);
    if (tbVolume->value() != step)
        tbVolume->setValue(step);  // comes back here through valueChanged
    const int decibels = step - kUnityVolume;
    MediaPlayer1->Engine().SetVolume(step == 0 ? 0.0 : DbToLinearGain(decibels));
    lbVolume->SetCaption(
        step == 0 ? tr("静音")
                  : QStringLiteral("%1%2 dB").arg(decibels >= 0 ? QStringLiteral("+") : QString()).arg(decibels));
    QSettings(kSettingsOrganization, kSettingsApplication).setValue(QStringLiteral("volume"), step);
}

void TForm1::SetSkipSilence(bool on) {
    if (cbSkipSilence->isChecked() != on)
        cbSkipSilence->setChecked(on);  // comes back here through toggled
    MediaPlayer1->Engine().SetSkipSilence(on);
    QSettings(kSettingsOrganization, kSettingsApplication).setValue(QStringLiteral("skipSilence"), on);
}

void TForm1::SetAutoVolume(bool on) {
    if (cbAutoVolume->isChecked() != on)
        cbAutoVolume->setChecked(on);
    MediaPlayer1->Engine().SetAutoVolume(on);
    QSettings(kSettingsOrganization, kSettingsApplication).setValue(QStringLiteral("autoVolume"), on);
}

void TForm1::Skip(qint64 milliseconds) {
    if (MediaPlayer1->IsOpen())
        JumpTo(MediaPlayer1->Position() + milliseconds);
}

void TForm1::JumpTo(qint64 milliseconds) {
    if (!MediaPlayer1->IsOpen())
        return;
    const qint64 target = std::clamp<qint64>(milliseconds, 0, MediaPlayer1->Length());
    MediaPlayer1->SetPosition(target);
    // The bar shows the new place at once; it follows the player, so this does not seek again.
    if (Timer1->Enabled()) {
        tickPosition_ = ClampToInt(target);
        TrackBar1->SetPosition(tickPosition_);
    }
    UpdateTime();
}

void TForm1::PlayOrPause() {
    if (!MediaPlayer1->IsOpen())
        return;
    if (MediaPlayer1->Mode() == TMPModes::mpPlaying)
        MediaPlayer1->Pause();
    else
        MediaPlayer1->Play();
}

void TForm1::FollowSpeechMap() {
    // The conversion finds the talking as it goes; the bar shows each part once it is known.
    const std::shared_ptr<const RecordingAnalysis> analysis = conversion_.Analysis();
    if (!analysis || converting_.empty())
        return;
    constexpr std::int64_t kSamplesPerMs = kSampleRate / 1000;
    for (const SpeechSegment& segment : analysis->SegmentsFrom(speechShown_)) {
        TrackBar1->AddSpeech(ClampToInt(segment.beginSample / kSamplesPerMs),
                             ClampToInt(segment.endSample / kSamplesPerMs));
        ++speechShown_;
    }
}

void TForm1::UpdateTime() {
    FollowSpeechMap();
    const bool open = MediaPlayer1->IsOpen();
    const qint64 total = open ? MediaPlayer1->Length() : 0;
    // The time shows what the bar shows (moved by Timer1, or the place the thumb is held at), so that
    // the two never disagree.
    const qint64 shown = open ? TrackBar1->Position() : 0;
    const bool hours = total >= 3'600'000;
    const QString text =
        FormatDuration(std::min(shown, total), hours) + QStringLiteral(" / ") + FormatDuration(total, hours);
    if (lbTime->text() == text)
        return;
    lbTime->setText(text);
    // Right-aligned under the bar's right end, however the bar has been narrowed, on the row of the
    // path, which gives way to it.
    const int width = lbTime->sizeHint().width();
    const QRect before = lbTime->geometry();
    PlaceText(lbTime, TrackBar1->geometry().right() + 1 - width, 28, width, 14, 46);
    if (lbTime->geometry() != before)
        PlaceFilePath();
}

void TForm1::FitToScreen() {
    // Centred on the screen's available area, and no larger than it, frame included: on a small
    // screen the strip along the bottom must stay within reach. Until the window manager has told
    // its frame, room is left for a usual one; the window is fitted again once the frame is known.
    const QScreen* screen = this->screen();
    // A window the window manager (or the user) has maximised is left as it is.
    if (screen == nullptr || (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) != 0)
        return;
    const QRect area = screen->availableGeometry();
    const QRect outer = frameGeometry();
    const QRect inner = geometry();
    QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                   outer.bottom() - inner.bottom());
    if (frame.isNull())
        frame = kUsualFrame;
    resize(kDesignedSize.boundedTo(area.size().shrunkBy(frame)));
    const QSize whole = size().grownBy(frame);
    const QPoint centred = area.center() - QPoint(whole.width() / 2, whole.height() / 2);
    move(std::max(area.left(), std::min(centred.x(), area.right() + 1 - whole.width())),
         std::max(area.top(), std::min(centred.y(), area.bottom() + 1 - whole.height())));
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (fitted_)
        return;
    fitted_ = true;
    QTimer::singleShot(0, this, [this] { FitToScreen(); });
    // A window manager tells its frame a little after the window is mapped, not always with a move
    // or a resize that would say so: the window looks for it a while.
    frameWatch_.setInterval(50);
    connect(&frameWatch_, &QTimer::timeout, this, [this, looks = 0]() mutable {
        if (frameGeometry() != geometry()) {
            frameFitted_ = true;
            FitToScreen();
        }
        if (frameFitted_ || ++looks >= 60)
            frameWatch_.stop();
    });
    frameWatch_.start();
}

bool TForm1::event(QEvent* event) {
    // A window manager tells its frame after the window is mapped, with a move or a resize.
    if (!frameFitted_ && isVisible() && (event->type() == QEvent::Move || event->type() == QEvent::Resize) &&
        frameGeometry() != geometry()) {
        frameFitted_ = true;
        const bool result = QWidget::event(event);
        QTimer::singleShot(0, this, [this] { FitToScreen(); });
        return result;
    }
    return QWidget::event(event);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    // Space on a focused check box ticks it, as on any check box, rather than playing.
    if ((watched == cbNext || watched == cbSkipSilence || watched == cbAutoVolume) &&
        event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
        event->accept();
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        // In the list, the arrows across skip, as Ctrl with them does anywhere.
        if (watched == ShellListView1 && (key->key() == Qt::Key_Right || key->key() == Qt::Key_Left) &&
            (modifiers == Qt::NoModifier || modifiers == Qt::ShiftModifier)) {
            const qint64 step = modifiers == Qt::ShiftModifier ? kLongSkipMs : kSkipMs;
            RunGuarded([&] { Skip(key->key() == Qt::Key_Right ? step : -step); });
            return true;
        }
        // On the focused bar every key that would move the thumb seeks instead: a thumb moved
        // without a seek would only be pulled back by the next tick.
        if (watched == TrackBar1 && (modifiers == Qt::NoModifier || modifiers == Qt::ShiftModifier)) {
            bool handled = false;
            RunGuarded([&] { handled = SeekByKey(key->key(), modifiers); });
            if (handled)
                return true;
        }
    }
    // The bar takes the strip's width, so that a pixel stays a short stretch of a long call; the
    // path beside "当前文件" takes what is left of its row.
    if (watched == Panel2 && event->type() == QEvent::Resize) {
        TrackBar1->resize(std::max(kBarMinWidth, Panel2->width() - TrackBar1->x() - kBarMargin), TrackBar1->height());
        lbTime->clear();  // placed anew beside the bar's new end
        UpdateTime();
        PlaceFilePath();
    }
    return QWidget::eventFilter(watched, event);
}

TForm1::~TForm1() {
    // The children outlive this part of the window: what they report now finds nobody.
    ShellListView1->disconnect(this);
    lvMarks->disconnect(this);
    if (MediaPlayer1->IsOpen())
        marks_.KeepPlace(MediaPlayer1->Position(), MediaPlayer1->Length());
    // The player reads what the conversion writes: it lets go first, then the conversion stops.
    MediaPlayer1->Close();
    conversion_.Cancel();
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::ShellListView1AddFolder(QObject*, const TShellFolder& folder, bool& canAdd) {
    canAdd = HasRecordingExtension(QFile::encodeName(folder.DisplayName()).toStdString());
}

void TForm1::ShellListView1DblClick(QObject*) {
    // A double-click that hits no recording leaves what plays, and everything about it, alone.
    const TShellFolder* selected = ShellListView1->Selected();
    if (selected == nullptr)
        return;
    OpenRecording(selected->PathName());
}

namespace {

QString CannotPlay(const std::string& path, const ConversionResult& result, bool toItsEnd) {
    // The box names the recording and, when another file failed (a temporary one), that file too.
    const QString recording = QFile::decodeName(QByteArray::fromStdString(path));
    QString reason = ReasonText(result.error.reason);
    if (result.error.path != path)
        reason =
            QStringLiteral("“%1”：%2").arg(QFile::decodeName(QByteArray::fromStdString(result.error.path)), reason);
    return toItsEnd ? TForm1::tr("无法把“%1”播放到结尾：%2").arg(recording, reason)
                    : TForm1::tr("无法播放“%1”：%2").arg(recording, reason);
}

}  // namespace

bool TForm1::ContentLooksPlayable(const std::string& path) {
    ContentCheck check;
    FileError error;
    // A file that cannot be read is for the conversion to report, with its reason.
    if (!CheckRecordingFile(path, &check, &error))
        return true;
    const QString name = QFile::decodeName(QByteArray::fromStdString(path));
    if (check.noAudio)
        throw std::runtime_error(NoAudio(name).toStdString());
    if (check.plausible)
        return true;
    // Bytes of another encoding, or no recording at all, decode to loud noise: the user is asked
    // before it reaches a headset.
    const QString named = QString::fromLatin1(EncodingLabel(check.named));
    const QString looks = check.looksLike
                              ? tr("看起来像 %1 编码").arg(QString::fromLatin1(EncodingLabel(*check.looksLike)))
                              : tr("不像任何一种录音编码");
    return TApplication::Confirm(
        tr("“%1”的名称表示 %2 编码，但其内容%3。播放出来很可能是响亮的噪声。\n\n仍要播放吗？").arg(name, named, looks));
}

QString TForm1::NoAudio(const QString& name) {
    return tr("“%1”中没有声音：这个录音是空的，或短得不到一帧。").arg(name);
}

void TForm1::OpenRecording(const std::string& path) {
    if (!ContentLooksPlayable(path))
        return;
    // The player reads the WAV temporary file while a file is open, and a conversion still running
    // writes it: both let go of it before it is written anew.
    KeepPlace();
    MediaPlayer1->Close();
    ClearLoop();
    marks_.SetRecording(path);
    ShowMarks();
    ShowFilePath(QFile::decodeName(QByteArray::fromStdString(path)));
    converting_ = path;
    ShellListView1->SetPlayingPath(path);
    phase_ = Phase::Starting;
    conversion_.Start(path);
    TrackBar1->ClearSpeech();
    speechShown_ = 0;
    // Polled rather than waited for: the window answers meanwhile, and the first samples of any
    // recording are there within milliseconds.
    conversionWatch_.start(5);
    WatchConversion();
}

void TForm1::WatchConversion() {
    const ConversionProgress& progress = conversion_.Progress();
    if (phase_ == Phase::Starting) {
        const bool done = progress.done.load(std::memory_order_acquire);
        if (progress.samplesReady.load(std::memory_order_acquire) == 0 && !done)
            return;
        if (progress.samplesReady.load(std::memory_order_acquire) == 0 && !conversion_.Wait().ok) {
            // Nothing to play: the player stays closed.
            phase_ = Phase::Idle;
            conversionWatch_.stop();
            ShellListView1->SetPlayingPath({});
            throw std::runtime_error(CannotPlay(converting_, conversion_.Wait(), false).toStdString());
        }
        if (progress.samplesReady.load(std::memory_order_acquire) == 0) {
            // Empty, or shorter than one frame of its encoding: there is nothing to hear, and a
            // player at 0:00 / 0:00 would not say so.
            phase_ = Phase::Idle;
            conversionWatch_.stop();
            ShellListView1->SetPlayingPath({});
            throw std::runtime_error(NoAudio(QFile::decodeName(QByteArray::fromStdString(converting_))).toStdString());
        }
        phase_ = Phase::Streaming;
        conversionWatch_.setInterval(50);
        try {
            StartPlaying();
        } catch (...) {
            phase_ = Phase::Idle;
            conversionWatch_.stop();
            conversion_.Cancel();
            throw;
        }
    }
    if (phase_ == Phase::Streaming && progress.done.load(std::memory_order_acquire)) {
        phase_ = Phase::Idle;
        conversionWatch_.stop();
        const ConversionResult& result = conversion_.Wait();
        if (!result.ok) {
            // Play ends where the data ends; the bar's range shrinks to it.
            const std::uint64_t samples = progress.samplesReady.load(std::memory_order_acquire);
            TrackBar1->SetMax(ClampToInt(static_cast<qint64>(samples * 1000 / kSampleRate)));
            throw std::runtime_error(CannotPlay(converting_, result, true).toStdString());
        }
    }
}

void TForm1::StartPlaying() {
    MediaPlayer1->SetFileName(QFile::decodeName(QByteArray::fromStdString(conversion_.WavPath())));
    // Read on the player's audio thread while the conversion writes: what is flushed so far, and
    // once the conversion has ended, the file as it stands.
    const ConversionProgress* progress = &conversion_.Progress();
    MediaPlayer1->Open([progress]() -> std::int64_t {
        if (progress->done.load(std::memory_order_acquire))
            return PlaybackEngine::kWriterDone;
        return static_cast<std::int64_t>(progress->samplesReady.load(std::memory_order_acquire));
    });
    // Skip silence and the automatic volume follow what the conversion finds as it goes.
    MediaPlayer1->Engine().SetSpeechMap(conversion_.Analysis());
    ResumeWhereLeft();
    MediaPlayer1->Play();
    MediaPlayer1->SetEnabledButtons(TMPBtnType::btPause | TMPBtnType::btStop);
    TrackBar1->SetMax(ClampToInt(MediaPlayer1->Length()));
    Timer1->SetEnabled(true);
    Timer1Timer(Timer1);  // a resumed recording shows its place at once
}

void TForm1::ResumeWhereLeft() {
    if (!acResume->isChecked())
        return;
    const std::optional<std::int64_t> from = marks_.ResumePlace(MediaPlayer1->Length());
    ReportMarksProblem();
    if (!from)
        return;
    MediaPlayer1->SetPosition(*from);
    const qint64 left = *from + ReviewMarks::kResumeLeadMs;
    ShowNote(tr("从上次停下的地方（%1）继续").arg(FormatDuration(left, MediaPlayer1->Length() >= 3'600'000)));
}

void TForm1::KeepPlace() {
    if (!MediaPlayer1->IsOpen())
        return;
    marks_.KeepPlace(MediaPlayer1->Position(), MediaPlayer1->Length());
    ReportMarksProblem();
}

void TForm1::ShowMarks(std::int64_t current) {
    const std::vector<Mark> marks = marks_.Marks();
    ReportMarksProblem();
    lvMarks->SetMarks(marks, current);
    std::vector<int> places;
    for (const Mark& mark : marks)
        places.push_back(ClampToInt(mark.positionMs));
    TrackBar1->SetMarks(std::move(places));
}

void TForm1::AddMark() {
    if (!MediaPlayer1->IsOpen() || lvMarks->Editing())
        return;
    const std::optional<std::int64_t> id = marks_.Add(MediaPlayer1->Position());
    ReportMarksProblem();
    if (!id)
        return;
    ShowMarks(*id);
    // Typed at once, while the moment is fresh; Enter keeps the note, Esc leaves it empty.
    QWidget* focus = QApplication::focusWidget();
    focusBeforeMark_ = focus != lvMarks ? focus : nullptr;
    lvMarks->EditNote(*id);
}

void TForm1::LoopKey(bool a) {
    if (!MediaPlayer1->IsOpen())
        return;
    PlaybackEngine& engine = MediaPlayer1->Engine();
    if (engine.Loop() || (a && loopA_)) {
        ClearLoop();
        ShowNote(tr("已取消循环"));
        return;
    }
    const qint64 here = MediaPlayer1->Position();
    const bool hours = MediaPlayer1->Length() >= 3'600'000;
    if (a) {
        loopA_ = here;
        TrackBar1->SetLoopSpan(std::pair{ClampToInt(here), ClampToInt(here)});
        ShowNote(tr("循环起点 A：%1，按 B 设终点").arg(FormatDuration(here, hours)));
        return;
    }
    if (!loopA_) {
        ShowNote(tr("先按 A 设循环起点"));
        return;
    }
    engine.SetLoop(*loopA_, here);
    const std::optional<PlaybackEngine::LoopSpan> loop = engine.Loop();
    if (!loop) {
        ShowNote(tr("B 离 A 太近，没有设循环"));
        return;
    }
    loopA_.reset();
    TrackBar1->SetLoopSpan(std::pair{ClampToInt(loop->aMs), ClampToInt(loop->bMs)});
    ShowNote(
        tr("循环播放 %1–%2，再按 A 或 B 取消").arg(FormatDuration(loop->aMs, hours), FormatDuration(loop->bMs, hours)));
}

void TForm1::ClearLoop() {
    loopA_.reset();
    MediaPlayer1->Engine().ClearLoop();
    TrackBar1->SetLoopSpan(std::nullopt);
}

void TForm1::ReportMarksProblem() {
    const std::string problem = marks_.TakeProblem();
    if (problem.empty())
        return;
    // SQLite says what failed in English after the file's name; the two a user meets (another
    // player holding the file, a damaged one) are said in the window's language, the words kept.
    QString said = ReasonText(problem);
    if (problem.ends_with("database is locked"))
        said += tr("（另一个播放器正在使用它）");
    else if (problem.ends_with("file is not a database"))
        said += tr("（文件已损坏，或不是标记数据库）");
    // Queued, as a box about the sound is: a modal box inside a handler would take the mouse from it.
    const QString text = tr("标记数据库无法使用：%1\n\n本次运行不再保存标记和播放位置，播放不受影响。").arg(said);
    QTimer::singleShot(0, this, [text] { TApplication::ShowException(text); });
}

void TForm1::ShowNote(const QString& text) {
    QToolTip::showText(lbTime->mapToGlobal(QPoint(0, lbTime->height())), text, lbTime, QRect(), kStatusShownMs);
}

void TForm1::ReportSoundProblem(const QString& reason) {
    if (soundBoxShown_)
        return;
    soundBoxShown_ = true;
    soundBoxText_ = reason;
    // Queued: a modal box inside a handler (a press on the bar, say) would take the mouse from it.
    QTimer::singleShot(0, this, [this, reason] {
        if (soundBoxText_ == reason)  // not answered by the sound's return meanwhile
            TApplication::ShowException(ReasonText(reason));
        soundBoxShown_ = false;
        soundBoxText_.clear();
    });
}

void TForm1::ReportSoundRestored() {
    // A box still up about the lost sound says what is no longer so: it goes by itself.
    if (soundBoxShown_ && !soundBoxText_.isEmpty()) {
        const QString lost = std::exchange(soundBoxText_, QString());
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(window);
            if (box && box->isVisible() && box->text() == ReasonText(lost))
                box->done(QMessageBox::Ok);
        }
    }
    ShowNote(tr("声音已恢复，继续播放"));
}

void TForm1::PlayOnStart(const std::string& path) {
    ShellListView1->SelectByPath(path);
    // Once the message loop runs, so that a box about the file shows over the window.
    QTimer::singleShot(0, this, [this, path] { RunGuarded([&] { OpenRecording(path); }); });
}

void TForm1::Timer1Timer(QObject*) {
    tickPosition_ = ClampToInt(MediaPlayer1->Position());
    TrackBar1->SetPosition(tickPosition_);
}

void TForm1::TrackBar1MouseDown(QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
    // With nothing open the bar does nothing. It is greyed then; these checks hold where a press
    // outlives the recording it began on.
    if (!MediaPlayer1->IsOpen())
        return;
    // A press on the thumb (which leaves it where the last tick put it) takes up what was heard,
    // not the place of that tick, up to a second behind: the bar shows it first, while it still
    // follows the player, so that this does not seek.
    if (Timer1->Enabled() && TrackBar1->Position() == tickPosition_)
        Timer1Timer(Timer1);
    Timer1->SetEnabled(false);
    // A press pauses a play; a pause stays a pause while the button is held.
    pressedWhilePlaying_ = MediaPlayer1->Mode() == TMPModes::mpPlaying;
    if (pressedWhilePlaying_)
        MediaPlayer1->Pause();
}

void TForm1::TrackBar1Change(QObject*) {
    if (!Timer1->Enabled() && MediaPlayer1->IsOpen())
        MediaPlayer1->SetPosition(TrackBar1->Position());
}

void TForm1::TrackBar1MouseUp(QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
    if (!MediaPlayer1->IsOpen())
        return;
    // The bar follows the player again whatever becomes of the play.
    Timer1->SetEnabled(true);
    // Let go at the end, the recording stands stopped there rather than starting over.
    if (TrackBar1->Position() >= TrackBar1->Max()) {
        MediaPlayer1->Stop();
        return;
    }
    // A press that paused a play held it rather than paused it: play goes on from the place, not
    // a little before it as after a pause (a seek during a pause is where play goes on).
    if (pressedWhilePlaying_)
        MediaPlayer1->SetPosition(MediaPlayer1->Position());
    MediaPlayer1->Play();
}

StartPlace StartPlaceFor(const std::string& argument) {
    if (argument.empty())
        return {};
    std::error_code error;
    if (std::filesystem::is_directory(argument, error))
        return {argument, {}};
    // The list names its entries by full paths: the file is made absolute the same way.
    std::filesystem::path file = std::filesystem::absolute(argument, error).lexically_normal();
    if (error)
        file = argument;
    std::string folder = file.parent_path().string();
    if (!std::filesystem::is_directory(folder, error))
        folder.clear();
    return {folder, file.string()};
}

}  // namespace recplay
