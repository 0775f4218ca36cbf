#include "platform/media_player.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QFile>
#include <QKeyEvent>
#include <QMediaDevices>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "decode/wav.h"

namespace recplay {
namespace {

constexpr std::int64_t kSamplesPerMs = static_cast<std::int64_t>(kSampleRate) / 1000;
// Small enough that pausing and seeking answer at once, large enough to ride out a busy moment
// of the user-interface thread, which feeds the sink.
constexpr qsizetype kSinkBufferBytes = static_cast<std::int64_t>(kSampleRate) * kWavBytesPerSample / 10;
constexpr int kFeedIntervalMs = 10;

constexpr std::array<TMPBtnType, 3> kButtons = {TMPBtnType::btPlay, TMPBtnType::btPause, TMPBtnType::btStop};
constexpr TButtonSet kAllButtons = TButtonSet(TMPBtnType::btPlay) | TMPBtnType::btPause | TMPBtnType::btStop;

[[noreturn]] void ThrowNotOpen() {
    throw EMCIDeviceError("No MCI device open");
}

[[noreturn]] void ThrowOpenError(const QString& reason) {
    throw EMCIDeviceError(reason.isEmpty() ? std::string("Unknown error code") : reason.toStdString());
}

QString SystemText(int err) {
    return err == 0 ? QString() : QString::fromLocal8Bit(std::strerror(err));
}

QAudioFormat PlayerFormat() {
    QAudioFormat format;
    format.setSampleRate(static_cast<int>(kSampleRate));
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    return format;
}

}  // namespace

struct TMediaPlayer::Impl {
    explicit Impl(TMediaPlayer* self) : owner(self) {}

    TMediaPlayer* owner;
    QString fileName;
    std::unique_ptr<QFile> file;  // the open WAV file; null when none is open
    WavLayout layout;
    TMPModes mode = TMPModes::mpNotReady;
    TButtonSet enabledButtons = kAllButtons;
    TButtonSet activeButtons;  // none answer while nothing is open

    // The stream now at the sink. Its samples start at streamStartSample; streamWrittenBytes of them
    // have been handed over. With no stream, the position is restSample.
    QAudioSink* sink = nullptr;
    QIODevice* sinkInput = nullptr;
    std::int64_t streamStartSample = 0;
    std::int64_t streamWrittenBytes = 0;
    std::int64_t restSample = 0;
    std::int64_t lastHeardSample = 0;  // the stream's position at the last feed, kept for when it fails
    QTimer feeder;
    std::vector<char> chunk = std::vector<char>(kSinkBufferBytes);

    int focusedButton = 0;
    int pressedButton = -1;

    std::int64_t PositionSamples() const {
        if (!sink)
            return restSample;
        // processedUSecs is what the server reports as played, which runs behind what was handed
        // over by the buffered amount: the position follows what is heard.
        const std::int64_t heard =
            std::min<std::int64_t>(sink->processedUSecs() * static_cast<std::int64_t>(kSampleRate) / 1'000'000,
                                   streamWrittenBytes / kWavBytesPerSample);
        return std::min(streamStartSample + heard, layout.sampleCount);
    }

    std::int64_t StreamEndBytes() const { return (layout.sampleCount - streamStartSample) * kWavBytesPerSample; }

    void SetMode(TMPModes next) {
        if (mode == next)
            return;
        mode = next;
        emit owner->ModeChanged(next);
    }

    void SetActive(TButtonSet buttons) {
        activeButtons = buttons;
        owner->update();
    }

    void StopStream() {
        feeder.stop();
        if (!sink)
            return;
        restSample = PositionSamples();
        QAudioSink* old = std::exchange(sink, nullptr);
        sinkInput = nullptr;
        QObject::disconnect(old, nullptr, owner, nullptr);
        old->stop();
        // Not delete: its destructor runs the event loop, and we may be inside its own signal.
        old->deleteLater();
    }

    // Starts a stream at `sample`. Without an output device the player stays where it is: there is
    // no clock that could honestly move a position that nobody hears.
    bool StartStream(std::int64_t sample) {
        StopStream();
        restSample = sample;
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        if (device.isNull())
            return false;
        if (!file->seek(layout.dataOffset + sample * kWavBytesPerSample))
            return false;
        // No parent: a sink's destructor runs the event loop, so it must never die inside the
        // widget's destructor or in the middle of one of our operations; it goes by deleteLater.
        auto* next = new QAudioSink(device, PlayerFormat());
        next->setBufferSize(kSinkBufferBytes);
        QIODevice* input = next->start();
        if (!input || next->error() != QAudio::NoError) {
            qWarning("TMediaPlayer: the sound output refused the stream (QAudio::Error %d)", int(next->error()));
            next->stop();
            next->deleteLater();
            return false;
        }
        sink = next;
        sinkInput = input;
        streamStartSample = sample;
        streamWrittenBytes = 0;
        lastHeardSample = sample;
        QObject::connect(sink, &QAudioSink::stateChanged, owner, [this](QAudio::State state) { OnSinkState(state); });
        Feed();
        feeder.start();
        return true;
    }

    void Feed() {
        if (!sink)
            return;
        std::int64_t want = std::min<std::int64_t>(sink->bytesFree(), StreamEndBytes() - streamWrittenBytes);
        while (want > 0) {
            const qint64 got = file->read(chunk.data(), std::min<std::int64_t>(want, std::ssize(chunk)));
            if (got <= 0) {
                // The file shrank under us: what was read is all there is.
                layout.sampleCount = streamStartSample + streamWrittenBytes / kWavBytesPerSample;
                break;
            }
            const qint64 taken = sinkInput->write(chunk.data(), got);
            if (taken < 0)
                break;
            streamWrittenBytes += taken;
            if (taken < got) {
                file->seek(file->pos() - (got - taken));
                break;
            }
            want -= taken;
        }
        lastHeardSample = PositionSamples();
        if (streamWrittenBytes >= StreamEndBytes() && sink->state() == QAudio::IdleState)
            FinishPlay();
    }

    void OnSinkState(QAudio::State state) {
        if (state == QAudio::IdleState && streamWrittenBytes >= StreamEndBytes()) {
            FinishPlay();
        } else if (state == QAudio::StoppedState && sink && sink->error() != QAudio::NoError) {
            // The sound server went away or refused the stream: stop where the sound stopped.
            qWarning("TMediaPlayer: the sound output stopped (QAudio::Error %d)", int(sink->error()));
            // A failed stream no longer knows what it played.
            const std::int64_t heard = lastHeardSample;
            StopStream();
            restSample = heard;
            SetMode(TMPModes::mpStopped);
            SetActive(TMPBtnType::btPlay);
        }
    }

    // With nothing left to play no stream would ever report its end: the play ends as soon as
    // it begins, though not inside the call that started it.
    void EndEmptyPlayLater() {
        QTimer::singleShot(0, owner, [this] {
            if (mode == TMPModes::mpPlaying && !sink)
                FinishPlay();
        });
    }

    // A play that ran to the end leaves the player stopped at the end.
    void FinishPlay() {
        StopStream();
        restSample = layout.sampleCount;
        SetMode(TMPModes::mpStopped);
        SetActive(TMPBtnType::btPlay);
    }

    void RequireOpen() const {
        if (!file)
            ThrowNotOpen();
    }

    void Activate(int index) {
        switch (kButtons[static_cast<std::size_t>(index)]) {
            case TMPBtnType::btPlay:
                owner->Play();
                SetActive(TButtonSet(TMPBtnType::btPause) | TMPBtnType::btStop);
                break;
            case TMPBtnType::btPause:
                owner->Pause();
                SetActive(kAllButtons);
                break;
            case TMPBtnType::btStop:
                owner->Stop();
                SetActive(TMPBtnType::btPlay);
                break;
        }
    }

    int ButtonAt(QPoint point) const {
        for (int i = 0; i < static_cast<int>(kButtons.size()); ++i) {
            if (owner->ButtonRect(kButtons[static_cast<std::size_t>(i)]).contains(point))
                return i;
        }
        return -1;
    }
};

TMediaPlayer::TMediaPlayer(QWidget* parent) : QWidget(parent), impl_(std::make_unique<Impl>(this)) {
    // ModeChanged may be connected across threads or queued.
    qRegisterMetaType<TMPModes>("recplay::TMPModes");
    setFocusPolicy(Qt::StrongFocus);
    impl_->feeder.setInterval(kFeedIntervalMs);
    impl_->feeder.setTimerType(Qt::PreciseTimer);
    connect(&impl_->feeder, &QTimer::timeout, this, [this] { impl_->Feed(); });
}

TMediaPlayer::~TMediaPlayer() {
    // Whoever listens to ModeChanged may be half destroyed already (the window deletes its
    // children last): closing now tells nobody.
    blockSignals(true);
    Close();
}

QString TMediaPlayer::FileName() const {
    return impl_->fileName;
}

void TMediaPlayer::SetFileName(const QString& path) {
    impl_->fileName = path;
}

void TMediaPlayer::Open() {
    Close();
    const QByteArray path = QFile::encodeName(impl_->fileName);
    if (path.isEmpty())
        ThrowOpenError(SystemText(ENOENT));
    // O_NONBLOCK keeps a FIFO from hanging the window; only regular files are played.
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        ThrowOpenError(SystemText(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int err = errno;
        ::close(fd);
        ThrowOpenError(SystemText(err));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        ThrowOpenError(S_ISDIR(info.st_mode) ? SystemText(EISDIR) : QStringLiteral("The file is not a regular file"));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    auto file = std::make_unique<QFile>();
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        ThrowOpenError(file->errorString());
    }
    const std::int64_t fileSize = info.st_size;
    std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::int64_t>(fileSize, kWavHeadBytes)));
    const qint64 got = file->read(reinterpret_cast<char*>(head.data()), std::ssize(head));
    if (got < 0)
        ThrowOpenError(file->errorString());
    head.resize(static_cast<std::size_t>(got));
    WavLayout layout;
    if (std::string problem; !ParseWavHeader(head, static_cast<std::uint64_t>(fileSize), &layout, &problem))
        ThrowOpenError(QString::fromStdString(problem));

    impl_->file = std::move(file);
    impl_->layout = layout;
    impl_->restSample = 0;
    impl_->SetMode(TMPModes::mpStopped);
    impl_->SetActive(TMPBtnType::btPlay);
}

void TMediaPlayer::Close() {
    if (!impl_->file)
        return;
    impl_->StopStream();
    impl_->file.reset();
    impl_->layout = {};
    impl_->restSample = 0;
    impl_->SetMode(TMPModes::mpNotReady);
    impl_->SetActive({});
}

void TMediaPlayer::Play() {
    impl_->RequireOpen();
    if (Position() == Length()) {
        impl_->StopStream();
        impl_->restSample = 0;
    }
    if (impl_->mode == TMPModes::mpPlaying && impl_->sink)
        return;
    if (impl_->mode == TMPModes::mpPaused && impl_->sink) {
        impl_->sink->resume();
        impl_->feeder.start();
        impl_->SetMode(TMPModes::mpPlaying);
        return;
    }
    if (impl_->restSample >= impl_->layout.sampleCount) {
        impl_->SetMode(TMPModes::mpPlaying);
        impl_->EndEmptyPlayLater();
        return;
    }
    if (impl_->StartStream(impl_->restSample))
        impl_->SetMode(TMPModes::mpPlaying);
    else
        impl_->SetMode(TMPModes::mpStopped);
}

void TMediaPlayer::Pause() {
    impl_->RequireOpen();
    if (impl_->mode == TMPModes::mpPlaying) {
        if (impl_->sink) {
            impl_->feeder.stop();
            impl_->sink->suspend();
        }
        impl_->SetMode(TMPModes::mpPaused);
    } else if (impl_->mode == TMPModes::mpPaused) {
        // Resumes the held stream, or, after a seek dropped it, plays from the new place.
        Play();
    }
}

void TMediaPlayer::Stop() {
    impl_->RequireOpen();
    impl_->StopStream();
    impl_->SetMode(TMPModes::mpStopped);
}

qint64 TMediaPlayer::Position() const {
    return impl_->file ? impl_->PositionSamples() / kSamplesPerMs : 0;
}

void TMediaPlayer::SetPosition(qint64 milliseconds) {
    impl_->RequireOpen();
    const std::int64_t sample =
        std::clamp<std::int64_t>(milliseconds, 0, impl_->layout.sampleCount / kSamplesPerMs) * kSamplesPerMs;
    if (impl_->mode == TMPModes::mpPlaying) {
        // A seek during play plays on from the new place.
        if (sample >= impl_->layout.sampleCount) {
            impl_->StopStream();
            impl_->restSample = sample;
            impl_->EndEmptyPlayLater();
        } else if (!impl_->StartStream(sample)) {
            impl_->SetMode(TMPModes::mpStopped);
        }
        return;
    }
    impl_->StopStream();
    impl_->restSample = sample;
}

qint64 TMediaPlayer::Length() const {
    impl_->RequireOpen();
    return impl_->layout.sampleCount / kSamplesPerMs;
}

TMPModes TMediaPlayer::Mode() const {
    return impl_->mode;
}

bool TMediaPlayer::IsOpen() const {
    return impl_->file != nullptr;
}

TButtonSet TMediaPlayer::EnabledButtons() const {
    return impl_->enabledButtons;
}

void TMediaPlayer::SetEnabledButtons(TButtonSet buttons) {
    impl_->enabledButtons = buttons;
}

TButtonSet TMediaPlayer::ActiveButtons() const {
    return impl_->activeButtons;
}

QRect TMediaPlayer::ButtonRect(TMPBtnType button) const {
    const int index = static_cast<int>(std::find(kButtons.begin(), kButtons.end(), button) - kButtons.begin());
    // The width is shared out evenly; the leftmost buttons take what does not divide.
    const int count = static_cast<int>(kButtons.size());
    const int base = width() / count;
    const int extra = width() % count;
    const int left = index * base + std::min(index, extra);
    return QRect(left, 0, base + (index < extra ? 1 : 0), height());
}

QSize TMediaPlayer::sizeHint() const {
    return QSize(85, 30);
}

void TMediaPlayer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    for (int i = 0; i < static_cast<int>(kButtons.size()); ++i) {
        const TMPBtnType button = kButtons[static_cast<std::size_t>(i)];
        const bool active = impl_->activeButtons.testFlag(button);
        QStyleOptionButton option;
        option.initFrom(this);
        option.rect = ButtonRect(button);
        option.state &= ~(QStyle::State_Enabled | QStyle::State_HasFocus | QStyle::State_MouseOver);
        if (active)
            option.state |= QStyle::State_Enabled;
        option.state |= (impl_->pressedButton == i) ? QStyle::State_Sunken : QStyle::State_Raised;
        if (hasFocus() && impl_->focusedButton == i)
            option.state |= QStyle::State_HasFocus;
        style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, this);

        // The glyphs are drawn rather than taken from the style, whose media icons look alike
        // enabled and grey.
        const QColor ink = palette().color(active ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
        const QPointF c = QRectF(option.rect).center() + (impl_->pressedButton == i ? QPointF(1, 1) : QPointF(0, 0));
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink);
        switch (button) {
            case TMPBtnType::btPlay:
                painter.drawPolygon(QPolygonF({c + QPointF(-4, -6), c + QPointF(6, 0), c + QPointF(-4, 6)}));
                break;
            case TMPBtnType::btPause:
                painter.drawRect(QRectF(c.x() - 5, c.y() - 6, 3.5, 12));
                painter.drawRect(QRectF(c.x() + 1.5, c.y() - 6, 3.5, 12));
                break;
            case TMPBtnType::btStop: painter.drawRect(QRectF(c.x() - 5, c.y() - 5, 10, 10)); break;
        }
        painter.restore();
    }
}

void TMediaPlayer::mousePressEvent(QMouseEvent* event) {
    const int index = impl_->ButtonAt(event->position().toPoint());
    if (event->button() != Qt::LeftButton || index < 0 ||
        !impl_->activeButtons.testFlag(kButtons[static_cast<std::size_t>(index)])) {
        event->ignore();
        return;
    }
    impl_->pressedButton = index;
    impl_->focusedButton = index;
    update();
}

void TMediaPlayer::mouseReleaseEvent(QMouseEvent* event) {
    const int pressed = std::exchange(impl_->pressedButton, -1);
    if (event->button() != Qt::LeftButton || pressed < 0)
        return;
    update();
    if (impl_->ButtonAt(event->position().toPoint()) == pressed &&
        impl_->activeButtons.testFlag(kButtons[static_cast<std::size_t>(pressed)]))
        impl_->Activate(pressed);
}

void TMediaPlayer::keyPressEvent(QKeyEvent* event) {
    const int count = static_cast<int>(kButtons.size());
    switch (event->key()) {
        case Qt::Key_Left:
        case Qt::Key_Up:
            impl_->focusedButton = (impl_->focusedButton + count - 1) % count;
            update();
            break;
        case Qt::Key_Right:
        case Qt::Key_Down:
            impl_->focusedButton = (impl_->focusedButton + 1) % count;
            update();
            break;
        case Qt::Key_Space:
            // The keyboard answers to the stored enabled set, not to what the mouse may press.
            if (!event->isAutoRepeat() &&
                impl_->enabledButtons.testFlag(kButtons[static_cast<std::size_t>(impl_->focusedButton)]))
                impl_->Activate(impl_->focusedButton);
            break;
        default: QWidget::keyPressEvent(event);
    }
}

}  // namespace recplay
