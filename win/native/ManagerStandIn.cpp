#include "win/native/ManagerStandIn.h"

#include "win/native/ServerTime.h"
#include "win/native/WindowFrame.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <qpa/qplatformnativeinterface.h>
#include <string>
#include <xcb/xcb.h>

namespace Tessarine::Win::Native::ManagerStandIn {

namespace {

// A new dialog is looked for this often: soon enough that the user sees it placed as it shows.
constexpr int LookMs = 25;

template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

xcb_connection_t* Connection() {
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

xcb_atom_t Atom(xcb_connection_t* connection, const std::string& name) {
    const ReplyPtr<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, uint16_t(name.size()), name.c_str()),
                              nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Where the window lies on the screen, in device pixels.
QRect OnScreen(xcb_connection_t* connection, xcb_window_t window, xcb_window_t root) {
    const auto geometry = xcb_get_geometry(connection, window);
    const auto moved = xcb_translate_coordinates(connection, window, root, 0, 0);
    const ReplyPtr<xcb_get_geometry_reply_t> size(xcb_get_geometry_reply(connection, geometry, nullptr),
                                                  &std::free);
    const ReplyPtr<xcb_translate_coordinates_reply_t> at(
        xcb_translate_coordinates_reply(connection, moved, nullptr), &std::free);
    if (!size || !at) {
        return {};
    }
    return QRect(at->dst_x, at->dst_y, size->width, size->height);
}

xcb_window_t RootOf(xcb_connection_t* connection, xcb_window_t window) {
    const ReplyPtr<xcb_get_geometry_reply_t> reply(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr), &std::free);
    return reply ? reply->root : xcb_window_t(XCB_NONE);
}

// The top-level windows shown on the screen that say they belong to the owner's window.
std::vector<uint32_t> ShownTransientsOf(xcb_connection_t* connection, xcb_window_t owner) {
    std::vector<uint32_t> found;
    const xcb_window_t root = RootOf(connection, owner);
    if (root == XCB_NONE) {
        return found;
    }
    const ReplyPtr<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr), &std::free);
    if (!tree) {
        return found;
    }
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    // All asked at once: one round trip for the lot, not two for each window.
    std::vector<xcb_get_window_attributes_cookie_t> shown(size_t(count),
                                                          xcb_get_window_attributes_cookie_t{});
    std::vector<xcb_get_property_cookie_t> ownedBy(size_t(count), xcb_get_property_cookie_t{});
    for (int i = 0; i < count; ++i) {
        shown[size_t(i)] = xcb_get_window_attributes(connection, children[i]);
        ownedBy[size_t(i)] =
            xcb_get_property(connection, 0, children[i], XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1);
    }
    for (int i = 0; i < count; ++i) {
        const ReplyPtr<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(connection, shown[size_t(i)], nullptr), &std::free);
        const ReplyPtr<xcb_get_property_reply_t> transient(
            xcb_get_property_reply(connection, ownedBy[size_t(i)], nullptr), &std::free);
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE || !transient ||
            transient->format != 32 || xcb_get_property_value_length(transient.get()) != 4) {
            continue;
        }
        if (*static_cast<const xcb_window_t*>(xcb_get_property_value(transient.get())) == owner) {
            found.push_back(children[i]);
        }
    }
    return found;
}

// As a window manager places a dialog: no larger than the screen's available area, centred over
// the window it belongs to and moved no further than it must be to lie on that area, above the rest.
void Place(xcb_connection_t* connection, xcb_window_t dialog, QWidget& owner) {
    const xcb_window_t root = RootOf(connection, dialog);
    const QRect shown = OnScreen(connection, dialog, root);
    const QRect over = OnScreen(connection, xcb_window_t(owner.window()->winId()), root);
    const QScreen* screen = owner.screen();
    const QRect area = screen != nullptr ? WindowFrame::AvailablePixels(*screen) : QRect();
    if (shown.isEmpty() || area.isEmpty()) {
        return;
    }
    const QSize size = shown.size().boundedTo(area.size());
    const QPoint centred =
        (over.isEmpty() ? area : over).center() - QPoint(size.width() / 2, size.height() / 2);
    const int left = std::clamp(centred.x(), area.x(), area.x() + area.width() - size.width());
    const int top = std::clamp(centred.y(), area.y(), area.y() + area.height() - size.height());
    const uint32_t values[] = {uint32_t(left), uint32_t(top), uint32_t(size.width()), uint32_t(size.height()),
                               XCB_STACK_MODE_ABOVE};
    xcb_configure_window(connection, dialog,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT | XCB_CONFIG_WINDOW_STACK_MODE,
                         values);
}

// With the server's time now, which no earlier claim of any program's can outrun; where the window
// went away meanwhile, the server's refusal is taken here rather than reported to Qt.
void GiveKeyboard(xcb_connection_t* connection, xcb_window_t window) {
    const xcb_void_cookie_t cookie =
        xcb_set_input_focus_checked(connection, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
    std::free(xcb_request_check(connection, cookie));
}

} // namespace

bool ManagerRuns() {
    xcb_connection_t* connection = Connection();
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    if (connection == nullptr || native == nullptr) {
        return true;
    }
    const auto screen = int(reinterpret_cast<intptr_t>(native->nativeResourceForIntegration("x11screen")));
    const xcb_atom_t selection = Atom(connection, "WM_S" + std::to_string(screen));
    if (selection == XCB_ATOM_NONE) {
        return false;
    }
    const ReplyPtr<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr),
        &std::free);
    return reply && reply->owner != XCB_NONE;
}

ForeignDialog::ForeignDialog(QWidget* shownFor) {
    xcb_connection_t* connection = Connection();
    if (shownFor == nullptr || connection == nullptr || ManagerRuns()) {
        return;
    }
    owner = shownFor->window();
    ownerId = uint32_t(owner->winId());
    before = ShownTransientsOf(connection, ownerId);
    QObject::connect(&watch, &QTimer::timeout, &watch, [this] { Look(); });
    watch.start(LookMs);
}

ForeignDialog::~ForeignDialog() {
    if (!keysGiven || !owner) {
        return;
    }
    // Qt asks for the keyboard with the time of the last event it saw, older than the dialog's claim.
    ServerTime::SetQtTimeToNow();
    if (QWindow* window = owner->windowHandle()) {
        window->requestActivate();
    }
}

void ForeignDialog::Look() {
    xcb_connection_t* connection = Connection();
    if (!owner || connection == nullptr) {
        watch.stop();
        return;
    }
    for (const uint32_t window : ShownTransientsOf(connection, ownerId)) {
        if (std::find(before.begin(), before.end(), window) != before.end()) {
            continue;
        }
        watch.stop();
        Place(connection, window, *owner);
        GiveKeyboard(connection, window);
        keysGiven = true;
        return;
    }
}

} // namespace Tessarine::Win::Native::ManagerStandIn
