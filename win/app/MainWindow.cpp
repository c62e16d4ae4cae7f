#include "win/app/MainWindow.h"

#include "app/library/Files.h"
#include "app/library/IoError.h"
#include "win/app/Errors.h"
#include "win/app/KeyNoticeSheet.h"
#include "win/app/Placement.h"
#include "win/app/Readme.h"
#include "win/native/Clipboard.h"
#include "win/native/ControlStyle.h"
#include "win/native/Controls.h"
#include "win/native/FileIcon.h"
#include "win/native/FileType.h"
#include "win/native/Messages.h"
#include "win/native/WindowFrame.h"
#include "win/scene/Material.h"
#include "win/ui/Theme.h"

#include <QAbstractEventDispatcher>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QIcon>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPixmap>
#include <QScreen>
#include <QStyleHints>
#include <QSurfaceFormat>
#include <QThread>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace Tessarine::Win::App {

namespace fs = std::filesystem;
using Native::Messages::MessageKind;
using Native::Messages::MessageResult;

namespace {

// One event type for every wake-up; the queue itself says what to do.
const QEvent::Type WakeEvent = QEvent::Type(QEvent::registerEventType());

// A placement file is one short line; anything larger is not one.
constexpr size_t MaxPlacementBytes = 256;

// A window manager that answers at all tells the frame it will draw at once; the window shows
// without it rather than keep the user waiting on one that does not.
constexpr auto FrameAnswerWait = std::chrono::milliseconds(300);
// Managers that tell the frame only once the window shows do so as they frame it.
constexpr int FrameWatchMs = 25;
constexpr int FrameWatchTicks = 80;

} // namespace

MainWindow::MainWindow(Library& library, Caddy::CaddyScene& scene)
    : library(library), home(library.Home()), scene(scene),
      dropTarget(
          *this, [this](QPoint screen) { return CanDrop(screen); },
          [this](const Native::Dropped& dropped, QPoint screen) { OnDrop(dropped, screen); }) {
    clock.start();
    // Swap interval 1: presentation waits for the vertical blank, which paces the animation.
    setFormat(Render::Renderer::SurfaceFormat());
    setWindowTitle(Title(home));
    setWindowIcon(QIcon(QPixmap::fromImage(Native::FileIcon::Draw(256))));
    // Where the desktop places windows it moves this one again; where it leaves that to the
    // program, the window must start on the screen whole. Show fits it again inside its frame.
    FitMinimumToScreen();
    setGeometry(Placement::Fit(QRect(FirstLeft, FirstTop, FirstWidth, FirstHeight), PlacingScreen()));
    // The window takes keys itself (the case answers arrows, Esc closes sheets). A press takes
    // them in mousePressEvent, once it has seen where they were, rather than before it.
    setFocusPolicy(Qt::TabFocus);
    setMouseTracking(true);
    setAcceptDrops(true);

    lidTimer.setSingleShot(true);
    // A coarse timer may fire up to 5 % early, and the lid must not open before its deadline.
    lidTimer.setTimerType(Qt::PreciseTimer);
    connect(&lidTimer, &QTimer::timeout, this, &MainWindow::OnLidDeadline);
    lidTimer.start(int(LidDelaySeconds * 1000));
    turnTimer.setSingleShot(true);
    turnTimer.setInterval(QGuiApplication::styleHints()->mouseDoubleClickInterval());

    connect(this, &QOpenGLWidget::frameSwapped, this, &MainWindow::OnFrameSwapped);

    connect(&turnTimer, &QTimer::timeout, this, [this] { pointer.OnTurnTimer(); });
    connect(&sendWatch, &QTimer::timeout, this, [this] { OnSendWatch(); });
    connect(&checkWatch, &QTimer::timeout, this, [this] { OnCheckWatch(); });
    tipTimer.setSingleShot(true);
    tipTimer.setInterval(TipDelayMs);
    connect(&tipTimer, &QTimer::timeout, this, [this] {
        tipShown = restingTip.has_value();
        Invalidate();
    });

    scene.OpenChanged.Subscribe([this](bool) { Invalidate(); });
    scene.IndexChanged.Subscribe([this](int) { Invalidate(); });
    library.Changed.Subscribe([this] { Refresh(); });
    library.Arrived.Subscribe([this](const std::string& fileId) { OnDiskArrived(fileId); });
    library.Forked.Subscribe([this](const ForkedDisk& forked) { OnForkFound(forked); });
    // Disks lifted and dropped elsewhere give the library their new order, which it keeps.
    scene.Reordered.Subscribe([this](const std::vector<std::string>& ids) { OnReordered(ids); });
    scene.SetDisks(CaddyDisks(), true, 0);
    // A disk in hand opens the panel, which narrows the case.
    scene.TakenOut.Subscribe([this](int) { Hold(this->scene.Held() ? std::optional(this->scene.Held()->Id) : std::nullopt); });
    scene.DiskPutBack.Subscribe([this] { Hold(std::nullopt); });
    scene.LiftChanged.Subscribe([this](bool lifted) {
        liftMoving = lifted;
        Invalidate();
    });
    readmeBox = std::make_unique<Native::RichBox>(this);
    readme = std::make_unique<Readme>(*readmeBox);
    connect(readmeBox.get(), &Native::RichBox::Changed, this, [this] { RunFromControl([this] { OnReadmeChanged(); }); });
    connect(readmeBox.get(), &Native::RichBox::LinkClicked, this,
            [this](int position) { RunFromControl([this, position] { OnReadmeLinkClicked(position); }); });
    // Under a sheet the box shows as a picture, which must follow what the sheet does to it.
    connect(readmeBox.get(), &Native::RichBox::LooksChanged, this, [this] {
        if (sheets.IsOpen() && heldId) {
            Invalidate();
        }
    });
    connect(readmeBox.get(), &Native::RichBox::PasteUnanswered, this, [this] {
        RunFromControl([this] { ShowAlert(QString::fromUtf8(Native::Clipboard::UnansweredPaste)); });
    });
    connect(readmeBox.get(), &Native::RichBox::PasteTooLong, this, [this] {
        RunFromControl([this] { ShowAlert(QString::fromUtf8(Native::Clipboard::LongHtmlPaste)); });
    });
    WatchPortalSettings();
    QCoreApplication::instance()->installEventFilter(this);
    // The native controls wear the window's theme: its palette, and a style that draws their
    // edges in it.
    Native::ControlStyle::Install();
    ApplyTheme();
    ApplyControlPalette();
    readmeBox->SetStyle(FieldTextColour(theme.Dark), FieldBackColour(theme.Dark), Ui::Theme::AccentBlue);
    UpdateAspect();
    CheckWaitingDisks();
    ReceiveLeftIncoming();
}

MainWindow::~MainWindow() {
    // Nothing may be posted to the window while it goes.
    pasting.reset();
    checks.StopAndWait();
    // GL objects are deleted in their own context.
    if (renderer) {
        makeCurrent();
        renderer.reset();
        doneCurrent();
    }
}

std::vector<Caddy::CaddyDisk> MainWindow::CaddyDisks() const {
    std::vector<Caddy::CaddyDisk> shown;
    shown.reserve(library.Disks().size());
    std::unordered_map<const Disk*, ShownDisk> kept;
    kept.reserve(library.Disks().size());
    for (const DiskPtr& disk : library.Disks()) {
        // The weak pointer tells a disk seen before from a new one made at a freed one's address.
        const auto found = shownDisks.find(disk.get());
        if (found != shownDisks.end() && found->second.Source.lock() == disk) {
            shown.push_back(found->second.View);
        } else {
            // The label's own bytes, shared with its record: nothing is copied until a label is drawn.
            shown.push_back(Caddy::CaddyDisk::Sharing(
                Library::IdHex(*disk),
                Scene::SharedBytes(disk->Label().SharedPixels(), Tessarine::Label::PixelsSize),
                Library::DiskIdHex(*disk)));
        }
        kept.insert_or_assign(disk.get(), ShownDisk{disk, shown.back()});
    }
    shownDisks = std::move(kept);
    return shown;
}

QString MainWindow::Title(const Home& home) {
    const auto& profile = home.ProfileName();
    return profile ? QStringLiteral("Tessarine: ") + QString::fromStdString(*profile) : QStringLiteral("Tessarine");
}

fs::path MainWindow::PlacementPath() const {
    return home.AppDir() / PlacementName;
}

void MainWindow::SavePlacement() {
    const bool maximized = windowState().testFlag(Qt::WindowMaximized);
    QRect restored = normalGeometry();
    if (!restored.isValid()) {
        restored = geometry();
    }
    try {
        CreatePrivateFolder(home.AppDir());
        WriteAtomic(PlacementPath(), Placement{restored, maximized}.Format());
    } catch (const IoError&) {
        // The placement is then simply not kept.
    }
}

bool MainWindow::RestorePlacement() {
    std::optional<std::vector<uint8_t>> bytes;
    try {
        bytes = TryReadRegularFile(PlacementPath(), MaxPlacementBytes);
    } catch (const IoError&) {
        return false;
    }
    if (!bytes) {
        return false;
    }
    const auto placement =
        Placement::Parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!placement) {
        return false;
    }
    // A screen that was unplugged since must not leave the window where nobody can reach it.
    const auto screens = QGuiApplication::screens();
    const auto reached = std::find_if(screens.begin(), screens.end(), [&](const QScreen* screen) {
        return screen->availableGeometry().intersects(placement->Restored);
    });
    if (reached == screens.end()) {
        return false;
    }
    const QScreen* screen = QGuiApplication::screenAt(placement->Restored.center());
    // Fitted as the first placement is, a smaller screen's included; a maximised window's restored
    // rectangle too, which it comes back to when the user restores it.
    setGeometry(Placement::Fit(placement->Restored, PlacingScreen(screen != nullptr ? screen : *reached)));
    if (placement->Maximized) {
        showMaximized();
    } else {
        showNormal();
    }
    return true;
}

void MainWindow::Show() {
    PaintDeskUnderFrames();
    frame = Native::WindowFrame::AskExtents(*this, FrameAnswerWait).value_or(QMargins());
    FitMinimumToScreen();
    if (!RestorePlacement()) {
        setGeometry(Placement::Fit(QRect(FirstLeft, FirstTop, FirstWidth, FirstHeight), PlacingScreen()));
        showNormal();
    }
    if (QWindow* native = windowHandle(); native != nullptr && !watchingScreen) {
        watchingScreen = true;
        connect(native, &QWindow::screenChanged, this, [this] { FitMinimumToScreen(); });
    }
    WatchFrame();
    std::error_code ignored;
    if (fs::exists(home.KeyNoticedFlag(), ignored)) {
        if (!library.Doorstep().empty()) {
            OpenDoorSheet();
        }
        Post([this] { OfferFileType(); });
    } else {
        // The first run: the door and the offer come when the notice finishes.
        OpenSheet(std::make_shared<KeyNoticeSheet>(*this));
    }
}

Placement::Screen MainWindow::PlacingScreen(const QScreen* on) const {
    const QScreen* screen = on;
    if (screen == nullptr) {
        screen = isVisible() ? this->screen() : QGuiApplication::primaryScreen();
    }
    if (screen == nullptr) {
        return {};
    }
    return Placement::Screen{Native::WindowFrame::AvailablePixels(*screen), frame, screen->devicePixelRatio(),
                             screen->geometry().topLeft()};
}

void MainWindow::FitMinimumToScreen() {
    setMinimumSize(Placement::Minimum(QSize(MinimumWidth, MinimumHeight), PlacingScreen()));
}

void MainWindow::WatchFrame() {
    frameWatch.disconnect();
    frameWatchLeft = FrameWatchTicks;
    connect(&frameWatch, &QTimer::timeout, this, [this] {
        const auto told = Native::WindowFrame::Extents(*this);
        if (told || --frameWatchLeft <= 0) {
            frameWatch.stop();
        }
        if (!told || *told == frame) {
            return;
        }
        frame = *told;
        FitMinimumToScreen();
        if (isMaximized() || isFullScreen()) {
            return;
        }
        setGeometry(Placement::Fit(geometry(), PlacingScreen()));
    });
    frameWatch.start(FrameWatchMs);
}

void MainWindow::PaintDeskUnderFrames() {
    // The X server fills a window's newly shown parts with its background before the program draws
    // there; without one set, a new or widened window shows black until its frame comes.
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) {
        return;
    }
    const WId id = winId();
    // On the true-colour visuals OpenGL draws with, a pixel value is the colour's 0xRRGGBB.
    const uint32_t pixel = theme.Dark ? DarkBackground : LightBackground;
    xcb_change_window_attributes(x11->connection(), xcb_window_t(id), XCB_CW_BACK_PIXEL, &pixel);
    xcb_flush(x11->connection());
}

void MainWindow::OfferFileType() {
    using Native::FileType;
    if (FileType::IsPackaged() || home.IsProfileHome()) {
        return;
    }
    try {
        if (!FileType::IsRegistered()) {
            std::error_code ignored;
            if (fs::exists(home.FileTypeAskedFlag(), ignored)) {
                return;
            }
            // Written before asking: a question closed or replaced unanswered counts as asked.
            home.MarkFileTypeAsked();
            Ask(QString::fromUtf8(FileTypeOffer), MessageKind::YesNo, [this](MessageResult answer) {
                if (answer == MessageResult::Yes) {
                    RegisterFileType();
                }
            });
            return;
        }
        if (!FileType::IsRegisteredHere()) {
            RegisterFileType();
        }
    } catch (const IoError&) {
    } catch (const fs::filesystem_error&) {
    }
}

void MainWindow::RegisterFileType() {
    try {
        Native::FileType::Register(WriteFileIcon());
    } catch (const IoError&) {
    } catch (const fs::filesystem_error&) {
    }
}

fs::path MainWindow::IconFolder() {
    return Native::DesktopPlaces::OfProcess().IconFolder();
}

fs::path MainWindow::WriteFileIcon() {
    return Native::FileIcon::WriteInto(IconFolder());
}

void MainWindow::ApplyFieldColours(QWidget& control) const {
    if (theme.Dark) {
        Native::Controls::SetFieldColours(control, 0xECECEE, 0x1E1E20);
    } else {
        Native::Controls::SetFieldColours(control, 0x1D1D1F, 0xFFFFFF);
    }
}

void MainWindow::BringToFront() {
    if (isMinimized()) {
        setWindowState(windowState() & ~Qt::WindowMinimized);
    }
    show();
    raise();
    activateWindow();
}

void MainWindow::Invalidate() {
    if (!moving && !dirty) {
        // Waking from idle: the time slept is not fed to the animation.
        lastTime = Clock();
    }
    dirty = true;
    overlayStale = true;
    update();
}

void MainWindow::Post(Action action) {
    bool wake = false;
    {
        std::lock_guard lock(postedMutex);
        posted.push_back(std::move(action));
        wake = !wakePending;
        wakePending = true;
    }
    if (wake) {
        Wake();
    }
}

void MainWindow::Wake() {
    // Low priority: the wake-up comes after the events already waiting.
    QCoreApplication::postEvent(this, new QEvent(WakeEvent), Qt::LowEventPriority);
}

bool MainWindow::InOwnLoop() const {
    return runLevel && QThread::currentThread()->loopLevel() == *runLevel;
}

void MainWindow::Drain() {
    if (!InOwnLoop() || draining) {
        // Inside a message box, a menu, a drag or a dialog, or before Run: the actions wait for the
        // window's own loop, which wakes them when it is about to sleep again.
        drainDeferred = true;
        return;
    }
    draining = true;
    {
        std::lock_guard lock(postedMutex);
        wakePending = false;
    }
    while (!fatal) {
        Action action;
        {
            std::lock_guard lock(postedMutex);
            if (posted.empty()) {
                break;
            }
            action = std::move(posted.front());
            posted.pop_front();
        }
        try {
            Guard(action);
        } catch (...) {
            Fail(std::current_exception());
        }
    }
    draining = false;
}

void MainWindow::OnAboutToBlock() {
    if (drainDeferred && InOwnLoop() && !draining) {
        drainDeferred = false;
        Wake();
    }
}

void MainWindow::Loop(const std::function<void(QEventLoop&)>& whileRunning) {
    if (loop) {
        throw std::logic_error("The window's loop is already running.");
    }
    QEventLoop eventLoop;
    loop = &eventLoop;
    runLevel = QThread::currentThread()->loopLevel() + 1;
    const auto blocking = connect(QAbstractEventDispatcher::instance(thread()), &QAbstractEventDispatcher::aboutToBlock,
                                  this, &MainWindow::OnAboutToBlock);
    const auto closing = connect(this, &MainWindow::Closed, &eventLoop, &QEventLoop::quit);
    // Whatever was posted before the loop ran.
    Wake();
    // A failure before the loop ran (the renderer could not be made at the first show) ends it at once.
    if (!closed && !fatal) {
        if (whileRunning) {
            whileRunning(eventLoop);
        }
        eventLoop.exec();
    }
    disconnect(blocking);
    disconnect(closing);
    runLevel.reset();
    loop = nullptr;
}

bool MainWindow::RunUntil(const std::function<bool()>& done, int limitMs) {
    QTimer look;
    look.setInterval(5);
    QElapsedTimer waited;
    waited.start();
    Loop([&](QEventLoop& eventLoop) {
        connect(&look, &QTimer::timeout, &eventLoop, [&] {
            bool idle = false;
            {
                std::lock_guard lock(postedMutex);
                idle = posted.empty() && !draining;
            }
            if ((idle && done()) || waited.elapsed() > limitMs) {
                eventLoop.quit();
            }
        });
        look.start();
    });
    if (fatal) {
        std::rethrow_exception(std::exchange(fatal, nullptr));
    }
    return done();
}

void MainWindow::Run() {
    Loop({});
    // Whatever way the loop ended, a README being written is stored once it is, and an edit still
    // waiting for its autosave goes into its disk; so does one whose writing on a thread failed,
    // tried once more here.
    for (const Action& save : {Action([this] { FinishReadmeCommit(); }), Action([this] { SaveReadme(); })}) {
        try {
            save();
        } catch (...) {
            if (!fatal) {
                fatal = std::current_exception();
            }
        }
    }
    if (fatal) {
        std::rethrow_exception(std::exchange(fatal, nullptr));
    }
}

std::optional<QString> MainWindow::Attempt(const Action& action) {
    try {
        action();
        return std::nullopt;
    } catch (...) {
        const auto message = Errors::UserMessage(std::current_exception());
        if (!message) {
            throw;
        }
        return QString::fromStdString(*message);
    }
}

bool MainWindow::Guard(const Action& action) {
    if (const std::optional<QString> failure = Attempt(action)) {
        ShowAlert(*failure);
        return false;
    }
    return true;
}

void MainWindow::ShowAlert(const QString& message) { SheetHost::ShowAlert(message); }

void MainWindow::RunFromControl(const Action& action) {
    try {
        Guard(action);
    } catch (...) {
        ShowHandlerError(std::current_exception());
    }
}

void MainWindow::ShowHandlerError(const std::exception_ptr& error) {
    std::fprintf(stderr, "Tessarine: %s\n", Errors::Sentence(error).c_str());
    std::fflush(stderr);
    Native::Messages::ShowMessage(this, QString::fromStdString(Errors::Sentence(error)), MessageKind::Error);
}

void MainWindow::OnReordered(const std::vector<std::string>& ids) {
    if (!Guard([&] { library.Reorder(ids); })) {
        // The case already stands in the new order; it goes back to the one the library kept.
        Refresh();
    }
}

bool MainWindow::event(QEvent* event) {
    if (event->type() == WakeEvent) {
        Drain();
        return true;
    }
    if (event->type() == QEvent::WindowBlocked || event->type() == QEvent::WindowUnblocked) {
        NoteDialogOver(event->type() == QEvent::WindowBlocked);
    }
    // Nothing may unwind through Qt's event delivery: a failure in a handler becomes an alert or
    // an error box, and the program goes on.
    bool handled = true;
    RunFromControl([&] { handled = QOpenGLWidget::event(event); });
    return handled;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (readmeCommit || ReadmeSavedOnAThread()) {
        // A README too long to write at once is written on a thread: the window answers meanwhile,
        // and goes once it is on disk.
        StartReadmeCommit().Close = true;
        event->ignore();
        return;
    }
    if (const std::optional<QString> failure = SaveReadme()) {
        event->ignore();
        AskAboutUnsavedReadme(*failure, [this] { close(); }, [this] { emit CloseAnswered(); });
        return;
    }
    if (AskAboutUnsavedLabel()) {
        event->ignore();
        return;
    }
    SavePlacement();
    event->accept();
    // A check still running is stopped rather than waited for: what it checks was kept in the home
    // when it was read, and the next start receives it.
    checks.Stop();
    closed = true;
    emit Closed();
}

void MainWindow::initializeGL() {
    try {
        renderer = std::make_unique<Render::Renderer>(PixelSize().width(), PixelSize().height());
    } catch (...) {
        Fail(std::current_exception());
    }
}

void MainWindow::resizeGL(int, int) {
    if (renderer) {
        overlay.ReleaseTarget();
        overlayStale = true;
        renderer->Resize(PixelSize().width(), PixelSize().height());
    }
    UpdateAspect();
}

QSize MainWindow::PixelSize() const {
    // The widget's framebuffer is its size times the scale with each side rounded; truncating would
    // leave the last row and column of a fractional scale undrawn and the picture a pixel low.
    return (size() * devicePixelRatioF()).expandedTo(QSize(1, 1));
}

void MainWindow::paintGL() {
    QElapsedTimer frameClock;
    frameClock.start();
    const double now = Clock();
    lastStep = float(std::min<double>(MaxFrameStep, now - lastTime));
    lastTime = now;
    dirty = false;
    moving = scene.Update(lastStep);
    if (renderer) {
        try {
            RenderFrame();
        } catch (...) {
            Fail(std::current_exception());
        }
    }
    lastFrameSeconds = double(frameClock.nsecsElapsed()) / 1e9;
    ++frameCount;
}

void MainWindow::Fail(std::exception_ptr error) {
    if (!fatal) {
        fatal = std::move(error);
    }
    if (loop) {
        loop->exit(1);
    }
}

void MainWindow::OnFrameSwapped() {
    // While the case moves, the next frame follows each swap; the swap interval paces it.
    if (moving) {
        update();
    }
}

void MainWindow::OnLidDeadline() {
    lidDeadline = 0;
    scene.SetOpen(true);
    Invalidate();
}

} // namespace Tessarine::Win::App
