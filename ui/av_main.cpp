#include "ui/av_main.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QStandardPaths>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <limits>
#include <utility>

#include "decode/recording.h"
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
constexpr int kFineSkipMs = 1000;
constexpr int kSkipMs = 5000;
constexpr int kLongSkipMs = 30000;
constexpr int kVolumeKeyStep = 3;  // dB
constexpr int kBarMinWidth = 60;
constexpr int kBarMargin = 8;
// How long a note on the strip (the sound came back) stays.
constexpr int kStatusShownMs = 5000;
constexpr qint64 kHourMs = 3'600'000;
// A recording whose bytes take longer than this to read is said to be being read.
constexpr int kReadingShownAfterMs = 300;

// Room for a title bar and borders while the window manager's own frame is not yet known.
const QMargins kUsualFrame(4, 32, 4, 4);

int ClampToInt(qint64 value) {
    return static_cast<int>(
        std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

TMPModes ModeOf(ReviewSession::State state) {
    switch (state) {
        case ReviewSession::State::Closed: return TMPModes::mpNotReady;
        case ReviewSession::State::Stopped: return TMPModes::mpStopped;
        case ReviewSession::State::Playing: return TMPModes::mpPlaying;
        case ReviewSession::State::Paused: return TMPModes::mpPaused;
    }
    return TMPModes::mpNotReady;
}

QString PathText(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

// The folder the window starts at when none is given: the one shown last while it still exists.
std::string RememberedFolder(const ReviewSettings& settings) {
    const QByteArray folder = settings.Folder();
    std::error_code error;
    // Gone (an unplugged drive, a deleted folder): quietly the desktop, as on a first start.
    if (!folder.isEmpty() && std::filesystem::is_directory(folder.toStdString(), error))
        return folder.toStdString();
    return DesktopFolder();
}

}  // namespace

std::string DesktopFolder() {
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (!desktop.isEmpty() && QFileInfo(desktop).isDir())
        return QFile::encodeName(desktop).toStdString();
    return QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::HomeLocation)).toStdString();
}

TForm1::TForm1(const std::string& startFolder, std::unique_ptr<ReviewSession> session, QWidget* parent)
    : QWidget(parent), session_(session ? std::move(session) : std::make_unique<ReviewSession>()) {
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
    Panel2->installEventFilter(this);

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

    WireList();
    // The folder shown is the one to start at next time, the one given on the command line too: a
    // folder of the usual size is listed while the window is being built, so this is told first.
    connect(ShellListView1, &TShellListView::Listed, this,
            [this] { session_->Settings().SetFolder(QByteArray::fromStdString(ShellListView1->Folder())); });
    ShellTreeView1->SelectFolder(startFolder.empty() ? RememberedFolder(session_->Settings()) : startFolder);

    BuildReviewControls();
    WireSession();
    // As the user left it: its size, and maximised or not.
    const QSize remembered = session_->Settings().WindowSize();
    if (remembered.isValid() && !remembered.isEmpty())
        wantedSize_ = remembered.expandedTo(minimumSizeHint());
    if (session_->Settings().Maximized())
        setWindowState(windowState() | Qt::WindowMaximized);
    FitToScreen();
}

void TForm1::WireSession() {
    ReviewSession& session = *session_;
    session.SetNeighbours(
        [this](const std::string& from, int rows) { return ShellListView1->NeighbourPath(from, rows); });
    connect(MediaPlayer1, &TMediaPlayer::PlayRequested, &session, &ReviewSession::Play);
    // Pause pauses a play and resumes a pause, as the operation of that name does.
    connect(MediaPlayer1, &TMediaPlayer::PauseRequested, &session, &ReviewSession::PlayOrPause);
    connect(MediaPlayer1, &TMediaPlayer::StopRequested, &session, &ReviewSession::Stop);
    connect(&session, &ReviewSession::StateChanged, this, &TForm1::OnStateChanged);
    connect(&session, &ReviewSession::PositionChanged, this, [this] { UpdateTime(); });
    connect(&session, &ReviewSession::LengthChanged, this, [this](qint64 length) {
        TrackBar1->SetMax(ClampToInt(length));
        // A recording just opened (perhaps where it was left) shows its place at once.
        if (Timer1->Enabled())
            Timer1Timer(Timer1);
        UpdateTime();
    });
    connect(&session, &ReviewSession::RecordingChanged, this, [this](const QString& path) {
        TrackBar1->ClearSpeech();
        TrackBar1->SetLoopSpan(std::nullopt);
        const std::string bytes = QFile::encodeName(path).toStdString();
        ShellListView1->SetPlayingPath(bytes);
        if (!path.isEmpty()) {
            ShowFilePath(path);
            ShellListView1->SelectByPath(bytes);
        }
    });
    connect(&session, &ReviewSession::SpeechFound, this,
            [this](qint64 begin, qint64 end) { TrackBar1->AddSpeech(ClampToInt(begin), ClampToInt(end)); });
    connect(&session, &ReviewSession::MarksChanged, this, &TForm1::ShowMarks);
    connect(&session, &ReviewSession::LoopChanged, this, &TForm1::ShowLoop);
    connect(&session, &ReviewSession::SettingsChanged, this, &TForm1::ShowSettings);
    connect(&session, &ReviewSession::Resumed, this, [this](qint64 left) {
        // The bar shows the place taken up at once, not at the next tick.
        if (Timer1->Enabled())
            Timer1Timer(Timer1);
        ShowNote(tr("从上次停下的地方（%1）继续").arg(FormatDuration(left, session_->Length() >= kHourMs)));
    });
    connect(&session, &ReviewSession::Problem, this, &TForm1::ReportProblem);
    connect(&session, &ReviewSession::SoundRestored, this, &TForm1::ReportSoundRestored);
    connect(&session, &ReviewSession::Doubtful, this, &TForm1::AskToPlay);
    connect(&session, &ReviewSession::Reading, this, [this](const QString& path) {
        // A file system that stalls (a hung network share) holds only the reading: the window says
        // so, and another recording can be opened meanwhile.
        QTimer::singleShot(kReadingShownAfterMs, this, [this, path] {
            if (session_->Checking() == QFile::encodeName(path).toStdString())
                ShowFilePath(tr("%1（正在读取……）").arg(path));
        });
    });
    connect(&session, &ReviewSession::MarkDeleted, this, [this](const Mark& mark) {
        ShowMarksStatus(tr("已删除 %1 的标记。<a href=\"undo\">撤销</a>（Ctrl+Z）")
                            .arg(FormatDuration(mark.positionMs, session_->Length() >= kHourMs)),
                        10'000);
    });
    connect(&session, &ReviewSession::MarksBusy, this, [this](bool busy) {
        if (busy)
            ShowMarksStatus(tr("标记数据库正被另一个程序占用：标记、备注和播放位置先记下，空闲后写入。"), 0);
        else
            ShowMarksStatus(tr("标记已写入数据库。"), kStatusShownMs);
    });
    connect(&session, &ReviewSession::MarkMayBeLost, this, [this](const QString& reason, MarksErrorKind) {
        ShowMarksStatus(tr("这个标记可能保存不了：%1").arg(ReasonText(reason).toHtmlEscaped()), 10'000);
    });
    ShowSettings();
    UpdateTime();
}

QWidget* TForm1::BuildMarksPane() {
    auto* pane = new QSplitter(Qt::Vertical, Splitter1);
    pane->setObjectName(QStringLiteral("MarksSplitter"));
    pane->setHandleWidth(Splitter1->handleWidth());
    pane->setChildrenCollapsible(false);
    pane->addWidget(BuildListBox(pane));
    // The marks, with a line under them for what became of them: a deletion to undo, a database
    // that is busy.
    auto* marksBox = new QWidget(pane);
    auto* marksLayout = new QVBoxLayout(marksBox);
    marksLayout->setContentsMargins(0, 0, 0, 0);
    marksLayout->setSpacing(2);
    lvMarks = new TMarksPanel(marksBox);
    lvMarks->setObjectName(QStringLiteral("lvMarks"));
    marksLayout->addWidget(lvMarks);
    lbMarksStatus = new QLabel(marksBox);
    lbMarksStatus->setObjectName(QStringLiteral("lbMarksStatus"));
    lbMarksStatus->setTextFormat(Qt::RichText);
    lbMarksStatus->setWordWrap(true);
    lbMarksStatus->hide();
    marksLayout->addWidget(lbMarksStatus);
    connect(lbMarksStatus, &QLabel::linkActivated, this, [this] { UndoDelete(); });
    marksStatusClock_.setSingleShot(true);
    connect(&marksStatusClock_, &QTimer::timeout, lbMarksStatus, &QLabel::hide);
    pane->addWidget(marksBox);
    pane->setStretchFactor(0, 1);
    pane->setStretchFactor(1, 0);
    pane->setSizes({410, 130});

    connect(lvMarks, &TMarksPanel::JumpRequested, this, [this](qint64 at) { JumpTo(at); });
    connect(lvMarks, &TMarksPanel::NoteEdited, this,
            [this](qint64 id, const QString& note) { session_->SetNote(id, note.toStdString()); });
    connect(lvMarks, &TMarksPanel::DeleteRequested, this, [this](qint64 id) { session_->DeleteMark(id); });
    // As with a name being edited: what is typed is the note's.
    connect(lvMarks, &TMarksPanel::EditingChanged, this, [this](bool editing) {
        for (QShortcut* shortcut : playerKeys_)
            shortcut->setEnabled(!editing);
        if (!editing && focusBeforeMark_)
            focusBeforeMark_->setFocus();
        if (!editing)
            focusBeforeMark_.clear();
        // Boxes held back while the note was typed, so that none took its keys.
        if (!editing && !heldBoxes_.isEmpty())
            QTimer::singleShot(0, this, [this] {
                for (const QString& text : std::exchange(heldBoxes_, QStringList()))
                    TApplication::ShowException(text);
            });
    });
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
    acResume->setCheckable(true);
    acRewindOnResume->setCheckable(true);
    connect(acResume, &QAction::toggled, session_.get(), &ReviewSession::SetResumeWhereLeft);
    connect(acRewindOnResume, &QAction::toggled, session_.get(), &ReviewSession::SetRewindOnResume);
    btSettings->resize(btSettings->sizeHint().width(), 24);
}

void TForm1::BuildReviewControls() {
    cbSpeed = new QComboBox(Panel2);
    cbSpeed->setObjectName(QStringLiteral("cbSpeed"));
    for (double speed = ReviewSession::kMinSpeed; speed <= ReviewSession::kMaxSpeed + 1e-9;
         speed += ReviewSession::kSpeedStep)
        cbSpeed->addItem(QStringLiteral("%1×").arg(speed, 0, 'f', 2), speed);
    cbSpeed->resize(85, 24);
    cbSpeed->setToolTip(tr("播放速度，音调不变：] 加快，[ 减慢，\\ 恢复 1.00×"));
    connect(cbSpeed, &QComboBox::activated, this,
            [this](int index) { session_->SetSpeed(cbSpeed->itemData(index).toDouble()); });

    // Skip silence changes what is heard, as the speed does: it stands beside it.
    cbSkipSilence = new QCheckBox(tr("跳过静音"), Panel2);
    cbSkipSilence->setObjectName(QStringLiteral("cbSkipSilence"));
    cbSkipSilence->setToolTip(tr("长于 1 秒的静音只留开头和结尾各一小段，时间和进度条仍按录音本身走：S 开 / 关"));
    cbSkipSilence->resize(cbSkipSilence->sizeHint().width(), 24);
    connect(cbSkipSilence, &QCheckBox::toggled, session_.get(), &ReviewSession::SetSkipSilence);

    cbDenoise = new QCheckBox(tr("减少杂音"), Panel2);
    cbDenoise->setObjectName(QStringLiteral("cbDenoise"));
    cbDenoise->setToolTip(tr("减少线路的嘶嘶声，停顿处更安静，说话听得更清楚"));
    cbDenoise->resize(cbDenoise->sizeHint().width(), 24);
    connect(cbDenoise, &QCheckBox::toggled, session_.get(), &ReviewSession::SetDenoise);

    auto* volumeTitle = new TLabel(Panel2);
    volumeTitle->setText(tr("音量"));
    volumeTitle->resize(volumeTitle->sizeHint().width(), 24);
    tbVolume = new QSlider(Qt::Horizontal, Panel2);
    tbVolume->setObjectName(QStringLiteral("tbVolume"));
    tbVolume->setRange(0, ReviewSession::kMaxVolumeStep);
    tbVolume->setPageStep(kVolumeKeyStep);
    tbVolume->resize(120, 22);
    tbVolume->setToolTip(tr("音量，静音至 +12 dB（响亮处由限幅器压住，不会削波）：Ctrl+↑ 增大，Ctrl+↓ 减小"));
    lbVolume = new TLabel(Panel2);
    lbVolume->setObjectName(QStringLiteral("lbVolume"));
    lbVolume->resize(lbVolume->fontMetrics().horizontalAdvance(QStringLiteral("+12 dB")) + 4, 24);
    connect(tbVolume, &QSlider::valueChanged, session_.get(), &ReviewSession::SetVolumeStep);

    cbAutoVolume = new QCheckBox(tr("自动"), Panel2);
    cbAutoVolume->setObjectName(QStringLiteral("cbAutoVolume"));
    cbAutoVolume->setToolTip(
        tr("自动音量：把每个录音调到同样的响度（-18 LUFS），最多提高 24 dB，没有说话的录音不提高，不会削波；"
           "左边的音量在此之上调节"));
    cbAutoVolume->resize(cbAutoVolume->sizeHint().width(), 24);
    connect(cbAutoVolume, &QCheckBox::toggled, session_.get(), &ReviewSession::SetAutoVolume);

    cbNext = new QCheckBox(tr("播完接着播下一个"), Panel2);
    cbNext->setObjectName(QStringLiteral("cbNext"));
    cbNext->setToolTip(tr("一个录音播完后，自动播放列表中的下一个"));
    cbNext->resize(cbNext->sizeHint().width(), 24);
    connect(cbNext, &QCheckBox::toggled, session_.get(), &ReviewSession::SetPlayNext);
    BuildSettingsButton();
    // Left to right, each after the gap before it; the volume's four stay together.
    reviewRow_ = {{cbSpeed, 0, true},       {cbSkipSilence, 10, true}, {cbDenoise, 10, true},
                  {volumeTitle, 12, true},  {tbVolume, 6, false},      {lbVolume, 6, false},
                  {cbAutoVolume, 6, false}, {cbNext, 12, true},        {btSettings, 8, true}};
    LayoutReviewRows();

    lbTime = new TLabel(Panel2);
    lbTime->setObjectName(QStringLiteral("lbTime"));
    lbTime->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    TrackBar1->setToolTip(
        tr("← / →：后退 / 前进 5 秒（加 Shift：30 秒），PgDn / PgUp：30 秒，Home / End：开头 / 结尾；"
           "在窗口任何地方：Ctrl+← / Ctrl+→，逗号 / 句号：后退 / 前进 1 秒；按住 Shift 拖动：每像素 0.1 秒"));
    MediaPlayer1->setToolTip(tr("Tab 移到按钮上，← / → 选按钮，空格或回车按下；灰色的按钮不起作用"));
    ShellTreeView1->setToolTip(tr("空格：播放 / 暂停；回车：播放选中的录音"));
    ShellListView1->setToolTip(
        tr("回车：播放选中的录音；空格：播放 / 暂停；N / P：下一个 / 上一个录音；"
           "→ / ←：前进 / 后退 5 秒，加 Shift：30 秒；F2：重命名；F5：刷新"));
    connect(TrackBar1, &QSlider::valueChanged, this, [this] { UpdateTime(); });
    // The time shows what the bar shows, also while the thumb is held and the session stands still.
    connect(&timeClock_, &QTimer::timeout, this, [this] { UpdateTime(); });
    timeClock_.start(ReviewSession::kPositionEveryMs);

    BuildKeys();
    ShellListView1->installEventFilter(this);
    ShellTreeView1->installEventFilter(this);
    TrackBar1->installEventFilter(this);
    for (QCheckBox* box : {cbNext, cbSkipSilence, cbAutoVolume, cbDenoise})
        box->installEventFilter(this);
}

void TForm1::LayoutReviewRows() {
    // Below the designed strip, a row of the reviewer's controls; on a narrow window what does not
    // fit goes on to another row, so that every control stays in reach, a group at a time.
    constexpr int kLeft = 16;
    const int right = Panel2->width() - kBarMargin;
    int row = 0;
    int x = kLeft;
    for (std::size_t i = 0; i < reviewRow_.size(); ++i) {
        if (reviewRow_[i].groupStart && i != 0) {
            int groupWidth = reviewRow_[i].gap;
            for (std::size_t j = i; j < reviewRow_.size() && (j == i || !reviewRow_[j].groupStart); ++j)
                groupWidth += (j == i ? 0 : reviewRow_[j].gap) + reviewRow_[j].control->width();
            if (x + groupWidth > right && x > kLeft) {
                ++row;
                x = kLeft - reviewRow_[i].gap;
            }
        }
        QWidget* control = reviewRow_[i].control;
        x += i == 0 ? 0 : reviewRow_[i].gap;
        const int top = 46 + 2 + row * kReviewRowHeight + (control->height() < 24 ? 1 : 0);
        control->move(x, top);
        x += control->width();
    }
    Panel2->setFixedHeight(46 + (row + 1) * kReviewRowHeight);
}

void TForm1::ShowSettings() {
    const ReviewSession& session = *session_;
    // Shown without being taken for the user's own change.
    const QSignalBlocker speed(cbSpeed), volume(tbVolume), skip(cbSkipSilence), denoise(cbDenoise),
        autoVolume(cbAutoVolume), next(cbNext), resume(acResume), rewind(acRewindOnResume);
    cbSpeed->setCurrentIndex(
        static_cast<int>(std::lround((session.Speed() - ReviewSession::kMinSpeed) / ReviewSession::kSpeedStep)));
    tbVolume->setValue(session.VolumeStep());
    const int decibels = session.VolumeStep() - ReviewSession::kUnityVolume;
    lbVolume->SetCaption(
        session.VolumeStep() == 0
            ? tr("静音")
            : QStringLiteral("%1%2 dB").arg(decibels >= 0 ? QStringLiteral("+") : QString()).arg(decibels));
    cbSkipSilence->setChecked(session.SkipSilence());
    cbAutoVolume->setChecked(session.AutoVolume());
    cbDenoise->setChecked(session.Denoise());
    cbNext->setChecked(session.PlayNext());
    acResume->setChecked(session.ResumeWhereLeft());
    acRewindOnResume->setChecked(session.RewindOnResume());
}

void TForm1::BuildKeys() {
    const auto key = [this](std::initializer_list<QKeySequence> sequences, auto action) {
        for (const QKeySequence& keys : sequences) {
            auto* shortcut = new QShortcut(keys, this);
            connect(shortcut, &QShortcut::activated, this, action);
            playerKeys_.push_back(shortcut);
        }
    };
    ReviewSession* session = session_.get();
    key({QKeySequence(Qt::Key_BracketRight)},
        [session] { session->SetSpeed(session->Speed() + ReviewSession::kSpeedStep); });
    key({QKeySequence(Qt::Key_BracketLeft)},
        [session] { session->SetSpeed(session->Speed() - ReviewSession::kSpeedStep); });
    key({QKeySequence(Qt::Key_Backslash)}, [session] { session->SetSpeed(1.0); });
    key({QKeySequence(Qt::Key_Period)}, [this] { Skip(kFineSkipMs); });
    key({QKeySequence(Qt::Key_Comma)}, [this] { Skip(-kFineSkipMs); });
    key({QKeySequence(Qt::CTRL | Qt::Key_Right)}, [this] { Skip(kSkipMs); });
    key({QKeySequence(Qt::CTRL | Qt::Key_Left)}, [this] { Skip(-kSkipMs); });
    key({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Right)}, [this] { Skip(kLongSkipMs); });
    key({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Left)}, [this] { Skip(-kLongSkipMs); });
    key({QKeySequence(Qt::CTRL | Qt::Key_Up)},
        [session] { session->SetVolumeStep(session->VolumeStep() + kVolumeKeyStep); });
    key({QKeySequence(Qt::CTRL | Qt::Key_Down)},
        [session] { session->SetVolumeStep(session->VolumeStep() - kVolumeKeyStep); });
    // Space wherever the focus is; on a focused player button it is that button's (the control
    // claims it first).
    key({QKeySequence(Qt::Key_Space)}, [session] { session->PlayOrPause(); });
    key({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter), QKeySequence(Qt::KeypadModifier | Qt::Key_Enter)},
        [this] { OpenSelected(); });
    key({QKeySequence(Qt::Key_N)}, [session] { session->OpenNeighbour(1); });
    key({QKeySequence(Qt::Key_P)}, [session] { session->OpenNeighbour(-1); });
    key({QKeySequence(Qt::Key_S)}, [session] { session->SetSkipSilence(!session->SkipSilence()); });
    key({QKeySequence(Qt::Key_F5)}, [this] {
        ShellTreeView1->Refresh();
        ShellListView1->Refresh();
    });
    key({QKeySequence(Qt::Key_M)}, [this] { AddMark(); });
    key({QKeySequence(QKeySequence::Undo)}, [this] { UndoDelete(); });
    key({QKeySequence(Qt::Key_A)}, [session] { session->LoopKey(true); });
    key({QKeySequence(Qt::Key_B)}, [session] { session->LoopKey(false); });
    TrackBar1->setToolTip(TrackBar1->toolTip() +
                          tr("；M：在听到的地方加标记；A / B：循环播放的起点 / 终点，再按一次取消"));
    ShellListView1->setToolTip(ShellListView1->toolTip() + tr("；M：加标记；A / B：循环播放一段"));
    key({QKeySequence(Qt::Key_F2)}, [this] {
        ShellListView1->setFocus();
        ShellListView1->RenameSelected();
    });
    evidence_ = new TEvidenceActions(*session_, this, lvMarks, btSettings->menu(),
                                     [this](const QString& text) { ShowNote(text); });
    playerKeys_.insert(playerKeys_.end(), evidence_->Keys().begin(), evidence_->Keys().end());
    // Nothing typed into the name editor is a player command: the keys are the editor's meanwhile.
    connect(ShellListView1, &TShellListView::EditingChanged, this, [this](bool editing) {
        for (QShortcut* shortcut : playerKeys_)
            shortcut->setEnabled(!editing);
    });
}

void TForm1::closeEvent(QCloseEvent* event) {
    // Kept for the next start: the size to open at, and whether to open maximised.
    const bool maximized = (windowState() & Qt::WindowMaximized) != 0;
    session_->Settings().SetMaximized(maximized);
    session_->Settings().SetWindowSize(maximized ? normalGeometry().size() : size());
    QWidget::closeEvent(event);
}

TForm1::~TForm1() {
    // The children outlive this part of the window: what they report now finds nobody.
    ShellListView1->disconnect(this);
    lvMarks->disconnect(this);
    session_->disconnect(this);
    session_->SetNeighbours({});
    session_->Close();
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

void TForm1::OpenRecording(const std::string& path) {
    session_->Open(path);
}

void TForm1::OpenSelected() {
    if (const TShellFolder* selected = ShellListView1->Selected())
        OpenRecording(selected->PathName());
}

void TForm1::AskToPlay(const QString& path, const ContentCheck& check) {
    // Bytes of another encoding, or no recording at all, decode to loud noise: the user is asked
    // before it reaches a headset. Bytes that look like another encoding can be played as that one,
    // the file keeping its name.
    const QString named = QString::fromLatin1(EncodingLabel(check.named));
    const std::string bytes = QFile::encodeName(path).toStdString();
    if (!check.looksLike) {
        if (TApplication::Confirm(
                tr("“%1”的名称表示 %2 编码，但其内容不像任何一种录音编码。播放出来很可能是响亮的噪声。\n\n仍要播放吗？")
                    .arg(path, named)))
            session_->Open(bytes, true);
        return;
    }
    const QString looks = QString::fromLatin1(EncodingLabel(*check.looksLike));
    enum Answer { kAsLooks, kAsNamed, kNot };
    const int answer = TApplication::Choose(
        tr("“%1”的名称表示 %2 编码，但其内容看起来像 %3 编码。按名称播放出来很可能是响亮的噪声。\n\n"
           "可以按 %3 编码播放（文件名不变）。")
            .arg(path, named, looks),
        {tr("按 %1 编码播放").arg(looks), tr("按 %1 编码播放").arg(named), tr("不播放")}, kNot);
    if (answer == kAsLooks)
        session_->OpenAs(bytes, *check.looksLike);
    else if (answer == kAsNamed)
        session_->Open(bytes, true);
}

void TForm1::ReportProblem(const SessionProblem& problem) {
    const QString recording = PathText(problem.recording);
    QString text;
    switch (problem.kind) {
        case SessionProblem::Kind::NoAudio:
            text = tr("“%1”中没有声音：这个录音是空的，或短得不到一帧。").arg(recording);
            break;
        case SessionProblem::Kind::CannotPlay:
        case SessionProblem::Kind::CannotPlayToEnd: {
            // The box names the recording and, when another file failed (a temporary one), that
            // file too.
            QString reason = ReasonText(problem.error.reason);
            if (problem.error.path != problem.recording)
                reason = QStringLiteral("“%1”：%2").arg(PathText(problem.error.path), reason);
            text = problem.kind == SessionProblem::Kind::CannotPlayToEnd
                       ? tr("无法把“%1”播放到结尾：%2").arg(recording, reason)
                       : tr("无法播放“%1”：%2").arg(recording, reason);
            break;
        }
        case SessionProblem::Kind::Sound: ReportSoundProblem(problem.reason); return;
        case SessionProblem::Kind::Marks: {
            // SQLite says what failed in English after the file's name; the two a user meets
            // (another player holding the file, a damaged one) are said in the window's language,
            // the words kept.
            QString said = ReasonText(problem.reason);
            switch (problem.marksKind) {
                case MarksErrorKind::Locked: said += tr("（另一个播放器正在使用它）"); break;
                case MarksErrorKind::NotADatabase: said += tr("（文件已损坏，或不是标记数据库）"); break;
                case MarksErrorKind::TooNew: said += tr("（它由更新版本的播放器写成，此版本不改动它）"); break;
                default: break;
            }
            text = tr("标记数据库无法使用：%1\n\n标记和播放位置先记在内存里，以后每次保存时再试；播放不受影响。")
                       .arg(said);
            break;
        }
    }
    ShowBox(text);
}

void TForm1::ShowBox(const QString& text) {
    // Queued: a modal box inside a handler (a press on the bar, say) would take the mouse from it.
    // While a note is typed, held back until it is closed, so that the rest of the note is not
    // typed into the box, nor its letters taken for the window's keys.
    QTimer::singleShot(0, this, [this, text] {
        if (lvMarks->Editing())
            heldBoxes_.push_back(text);
        else
            TApplication::ShowException(text);
    });
}

void TForm1::ShowMarksStatus(const QString& text, int shownMs) {
    lbMarksStatus->setText(text);
    lbMarksStatus->show();
    if (shownMs > 0)
        marksStatusClock_.start(shownMs);
    else
        marksStatusClock_.stop();
}

void TForm1::UndoDelete() {
    if (const std::optional<std::int64_t> id = session_->UndoDelete()) {
        ShowMarksStatus(tr("标记已恢复"), kStatusShownMs);
        ShowMarks(*id);
    }
}

void TForm1::ShowMarks(std::int64_t current) {
    const std::vector<Mark>& marks = session_->Marks();
    lvMarks->SetMarks(marks, current);
    std::vector<int> places;
    for (const Mark& mark : marks)
        places.push_back(ClampToInt(mark.positionMs));
    TrackBar1->SetMarks(std::move(places));
}

void TForm1::AddMark() {
    if (lvMarks->Editing())
        return;
    const std::optional<std::int64_t> id = session_->AddMark();
    if (!id)
        return;
    // Typed at once, while the moment is fresh; Enter keeps the note, Esc leaves it empty.
    QWidget* focus = QApplication::focusWidget();
    focusBeforeMark_ = focus != lvMarks ? focus : nullptr;
    lvMarks->EditNote(*id);
}

void TForm1::ShowLoop(ReviewSession::LoopEvent event) {
    const bool hours = session_->Length() >= kHourMs;
    switch (event) {
        case ReviewSession::LoopEvent::Cleared:
            TrackBar1->SetLoopSpan(std::nullopt);
            ShowNote(tr("已取消循环"));
            break;
        case ReviewSession::LoopEvent::StartSet: {
            const int a = ClampToInt(session_->LoopStart().value_or(0));
            TrackBar1->SetLoopSpan(std::pair{a, a});
            ShowNote(tr("循环起点 A：%1，按 B 设终点").arg(FormatDuration(a, hours)));
            break;
        }
        case ReviewSession::LoopEvent::NeedsStart: ShowNote(tr("先按 A 设循环起点")); break;
        case ReviewSession::LoopEvent::TooShort: ShowNote(tr("B 离 A 太近，没有设循环")); break;
        case ReviewSession::LoopEvent::Set: {
            const std::optional<PlaybackEngine::LoopSpan> loop = session_->Loop();
            if (!loop)
                break;
            TrackBar1->SetLoopSpan(std::pair{ClampToInt(loop->aMs), ClampToInt(loop->bMs)});
            ShowNote(tr("循环播放 %1–%2，再按 A 或 B 取消")
                         .arg(FormatDuration(loop->aMs, hours), FormatDuration(loop->bMs, hours)));
            break;
        }
    }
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
        if (soundBoxText_ == reason) {  // not answered by the sound's return meanwhile
            if (lvMarks->Editing())
                heldBoxes_.push_back(ReasonText(reason));
            else
                TApplication::ShowException(ReasonText(reason));
        }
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
    QTimer::singleShot(0, this, [this, path] { OpenRecording(path); });
}

void TForm1::OnStateChanged(ReviewSession::State state) {
    MediaPlayer1->SetMode(ModeOf(state));
    const bool open = session_->IsOpen();
    TrackBar1->setEnabled(open);
    if (state == ReviewSession::State::Playing && !Timer1->Enabled() && !TrackBar1->isSliderDown()) {
        // Play has begun (or begun again): the bar follows it, and shows its place at once.
        MediaPlayer1->SetEnabledButtons(TMPBtnType::btPause | TMPBtnType::btStop);
        Timer1->SetEnabled(true);
        Timer1Timer(Timer1);
    }
    if (!open && !session_->Converting()) {
        ShellListView1->SetPlayingPath({});
        Timer1->SetEnabled(false);
    }
    UpdateTime();
}

void TForm1::Timer1Timer(QObject*) {
    tickPosition_ = ClampToInt(session_->Position());
    TrackBar1->SetPosition(tickPosition_);
}

void TForm1::TrackBar1MouseDown(QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
    // With nothing open the bar does nothing. It is greyed then; these checks hold where a press
    // outlives the recording it began on.
    if (!session_->IsOpen())
        return;
    // A press on the thumb (which leaves it where the last tick put it) takes up what was heard,
    // not the place of that tick, up to a second behind: the bar shows it first, while it still
    // follows the player, so that this does not seek.
    if (Timer1->Enabled() && TrackBar1->Position() == tickPosition_)
        Timer1Timer(Timer1);
    Timer1->SetEnabled(false);
    // A press pauses a play; a pause stays a pause while the button is held.
    pressedWhilePlaying_ = session_->state() == ReviewSession::State::Playing;
    if (pressedWhilePlaying_)
        session_->Pause();
}

void TForm1::TrackBar1Change(QObject*) {
    if (!Timer1->Enabled() && session_->IsOpen())
        session_->Seek(TrackBar1->Position());
}

void TForm1::TrackBar1MouseUp(QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
    if (!session_->IsOpen())
        return;
    // The bar follows the player again whatever becomes of the play.
    Timer1->SetEnabled(true);
    // Let go at the end, the recording stands stopped there rather than starting over.
    if (TrackBar1->Position() >= TrackBar1->Max()) {
        session_->Stop();
        return;
    }
    // A press that paused a play held it rather than paused it: play goes on from the place, not
    // a little before it as after a pause (a seek during a pause is where play goes on).
    if (pressedWhilePlaying_)
        session_->Seek(session_->Position());
    session_->Play();
}

bool TForm1::SeekByKey(int key, Qt::KeyboardModifiers modifiers) {
    if (!session_->IsOpen())
        return false;
    const qint64 step = modifiers.testFlag(Qt::ShiftModifier) ? kLongSkipMs : kSkipMs;
    switch (key) {
        case Qt::Key_Right:
        case Qt::Key_Up: Skip(step); return true;
        case Qt::Key_Left:
        case Qt::Key_Down: Skip(-step); return true;
        case Qt::Key_PageUp: Skip(kLongSkipMs); return true;
        case Qt::Key_PageDown: Skip(-kLongSkipMs); return true;
        case Qt::Key_Home: JumpTo(0); return true;
        case Qt::Key_End: JumpTo(session_->Length()); return true;
    }
    return false;
}

void TForm1::Skip(qint64 milliseconds) {
    if (session_->IsOpen())
        JumpTo(session_->Position() + milliseconds);
}

void TForm1::JumpTo(qint64 milliseconds) {
    if (!session_->IsOpen())
        return;
    session_->Seek(milliseconds);
    // The bar shows the new place at once; it follows the player, so this does not seek again.
    if (Timer1->Enabled()) {
        tickPosition_ = ClampToInt(session_->Position());
        TrackBar1->SetPosition(tickPosition_);
    }
    UpdateTime();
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

void TForm1::UpdateTime() {
    if (lbTime == nullptr)
        return;
    const bool open = session_->IsOpen();
    const qint64 total = open ? session_->Length() : 0;
    // The time shows what the bar shows (moved by Timer1, or the place the thumb is held at), so that
    // the two never disagree.
    const qint64 shown = open ? TrackBar1->Position() : 0;
    const bool hours = total >= kHourMs;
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
    resize(wantedSize_.boundedTo(area.size().shrunkBy(frame)));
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
    if ((watched == cbNext || watched == cbSkipSilence || watched == cbAutoVolume || watched == cbDenoise) &&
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
            Skip(key->key() == Qt::Key_Right ? step : -step);
            return true;
        }
        // On the focused bar every key that would move the thumb seeks instead: a thumb moved
        // without a seek would only be pulled back by the next tick.
        if (watched == TrackBar1 && (modifiers == Qt::NoModifier || modifiers == Qt::ShiftModifier) &&
            SeekByKey(key->key(), modifiers))
            return true;
    }
    // The bar takes the strip's width, so that a pixel stays a short stretch of a long call; the
    // path beside "当前文件" takes what is left of its row.
    if (watched == Panel2 && event->type() == QEvent::Resize) {
        LayoutReviewRows();
        TrackBar1->resize(std::max(kBarMinWidth, Panel2->width() - TrackBar1->x() - kBarMargin), TrackBar1->height());
        lbTime->clear();  // placed anew beside the bar's new end
        UpdateTime();
        PlaceFilePath();
    }
    return QWidget::eventFilter(watched, event);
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
