// What the X server shows of the main window between its mapping and its first frame: the desk's
// colour, never black. The window's contents are read from the server at its first expose, before
// the toolkit has handled that expose and drawn anything.
#include "win/app/MainWindow.h"

#include "app/library/Library.h"
#include "app/library/MemorySecretStore.h"
#include "app/library/TemporaryFolder.h"
#include "win/app/WindowSupport.h"
#include "win/caddy/CaddyModels.h"
#include "win/scene/Texture.h"

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <optional>

namespace Tessarine::Win::App {
namespace {

// Reads one pixel of a window from the server at the window's first expose.
class FirstExpose : public QAbstractNativeEventFilter {
public:
    // Does nothing until it is installed on the application, and reads nothing before its own
    // window's first expose.
    FirstExpose(xcb_connection_t* connection, xcb_window_t window) : connection(connection), window(window) {}

    // Sees each native event before the toolkit handles it. It returns false on every path, so the
    // expose still reaches the window and drawing goes on as usual.
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        // Once a pixel is stored, every later event is passed by, so only the first expose is
        // sampled.
        if (pixel || type != "xcb_generic_event_t") {
            return false;
        }
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit of response_type marks an event sent by another client; masking with 0x7F
        // matches such exposes as well.
        if ((event->response_type & 0x7F) != XCB_EXPOSE ||
            reinterpret_cast<const xcb_expose_event_t*>(event)->window != window) {
            return false;
        }
        // A blocking GetImage of one pixel at (200, 300) with all planes; the filter waits for the
        // reply before the toolkit gets this expose.
        xcb_get_image_reply_t* reply = xcb_get_image_reply(
            connection, xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 200, 300, 1, 1, ~0u), nullptr);
        if (reply && xcb_get_image_data_length(reply) >= 4) {
            const uint8_t* data = xcb_get_image_data(reply);
            // Packs the first three bytes as the low, middle and high byte, to compare with the
            // window's background value.
            pixel = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16;
        }
        // The xcb reply is malloc'd; free also accepts the null reply of a failed request.
        std::free(reply);
        return false;
    }

    std::optional<uint32_t> pixel;

private:
    xcb_connection_t* connection;
    xcb_window_t window;
};

TEST(FirstAppearance, TheWindowShowsTheDeskBeforeItsFirstFrame) {
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // Without an X connection there is no server to read from, so the test is skipped.
    if (!x11 || !x11->connection()) {
        GTEST_SKIP() << "needs an X server";
    }
    Testing::TemporaryFolder home;
    auto model = Caddy::CaddyModels::LoadDisk();
    Caddy::CaddyScene scene(model.Root, model.ShutterTravel, Scene::Texture::FromSharedRgb);
    scene.SetCase(Caddy::CaddyModels::LoadCase());
    Library library(Home(std::make_shared<Testing::MemorySecretStore>(),
                         HomeEnvironment{(home.Path() / ".first").string(), home.Path(), home.Path()}));
    library.NewDisk();
    MainWindow window(library, scene);
    FirstExpose first(x11->connection(), xcb_window_t(window.winId()));
    QCoreApplication::instance()->installNativeEventFilter(&first);
    window.Show();
    // Waits for both the sample and a first frame, so the run covers the window's drawing too.
    EXPECT_TRUE(Testing::WaitUntil([&] { return first.pixel.has_value() && window.FrameCount() > 0; }));
    // Removed before the filter and the window leave scope, so the application keeps no pointer to
    // them.
    QCoreApplication::instance()->removeNativeEventFilter(&first);
    ASSERT_TRUE(first.pixel.has_value()) << "no expose came";
    // The expected colour follows the window's own theme.
    const uint32_t desk = window.GetTheme().Dark ? MainWindow::DarkBackground : MainWindow::LightBackground;
    EXPECT_EQ(*first.pixel, desk) << std::hex << "shown before the first frame: " << *first.pixel;
}

} // namespace
} // namespace Tessarine::Win::App
