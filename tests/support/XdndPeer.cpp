// A drop target speaking XDND with plain xcb, for the answers a toolkit never gives: it accepts the
// file while the pointer is over it, fetches the dropped file's name (as text/uri-list through
// XdndSelection), does with the file what it is told, and ends the drop as told:
//
//   XdndPeer <x> <y> <folder for copies> <mode> [<request time offset in ms>]
//
//   mode: taken        copies the file, then XdndFinished with the drop accepted and the copy action
//         no-action    copies it, then XdndFinished with the accepted bit set but no action
//         silent       copies it and says nothing, as a target that hangs or forgets
//         late         copies it and says it took it only 2 s later
//         copy-after   says it took it at once and copies it 1.5 s later, as a file manager does
//         never-read   says it took it and never opens it
//         start-only   reads the first 4 KiB in one read, as a program does that looks at what a
//                      file is, then says it took it
//         move         moves the file into the folder (a copy and a removal across file systems),
//                      then says it took it with the move action
//         hover-finish says it took it while the file is only held over its window, before any
//                      drop; at the drop it copies the file and says nothing more
//         skip-first   copies the first file dropped on it and never says so; from the second drop
//                      on, as taken
//   offset: added to the drop's time in the data request, a target whose clock runs ahead
//
// Reports on stdout, one line each: "ready" once its window is up, then for each drop "dropped
// <copied file>", "read-start <file>", "not-read <file>" or "failed <reason>".
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr uint32_t XdndVersion = 5;

xcb_connection_t* connection = nullptr;

struct FreeDeleter {
    void operator()(void* memory) const { std::free(memory); }
};

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

xcb_atom_t Intern(const char* name) {
    const auto cookie = xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name);
    const std::unique_ptr<xcb_intern_atom_reply_t, FreeDeleter> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr));
    return reply ? reply->atom : XCB_NONE;
}

void SendToSource(xcb_window_t source, xcb_atom_t type, const uint32_t (&data)[5]) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = source;
    message.type = type;
    std::memcpy(message.data.data32, data, sizeof data);
    xcb_send_event(connection, 0, source, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
}

// The local path in the first line of a text/uri-list, percent escapes decoded.
std::string FirstPath(const std::string& list) {
    std::string line = list.substr(0, list.find_first_of("\r\n"));
    const std::string scheme = "file://";
    if (line.rfind(scheme, 0) != 0) {
        return {};
    }
    line = line.substr(scheme.size());
    line = line.substr(line.find('/'));
    std::string path;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '%' && i + 2 < line.size()) {
            path += char(std::stoi(line.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            path += line[i];
        }
    }
    return path;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        return 2;
    }
    const int x = std::atoi(argv[1]);
    const int y = std::atoi(argv[2]);
    const fs::path folder = argv[3];
    const std::string finish = argv[4];
    const uint32_t offset = argc > 5 ? uint32_t(std::strtoul(argv[5], nullptr, 10)) : 0;
    const std::set<std::string> modes = {"taken",      "no-action", "silent", "late", "copy-after", "never-read",
                                         "start-only", "move",      "hover-finish", "skip-first"};
    if (modes.count(finish) == 0) {
        return 2;
    }

    connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) != 0) {
        return 1;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    // A window number of its own: the server gives a new client the number range of one that has
    // left, and a source may still wait on a drop made on a window of that range.
    for (int skipped = getpid() % 4096; skipped > 0; --skipped) {
        xcb_generate_id(connection);
    }
    const xcb_window_t window = xcb_generate_id(connection);
    const uint32_t values[] = {screen->white_pixel, 1, XCB_EVENT_MASK_PROPERTY_CHANGE};
    // Placed where asked, without a window manager's say.
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, int16_t(x), int16_t(y), 200, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    const xcb_atom_t aware = Intern("XdndAware");
    const xcb_atom_t enter = Intern("XdndEnter");
    const xcb_atom_t position = Intern("XdndPosition");
    const xcb_atom_t status = Intern("XdndStatus");
    const xcb_atom_t drop = Intern("XdndDrop");
    const xcb_atom_t finished = Intern("XdndFinished");
    const xcb_atom_t actionCopy = Intern("XdndActionCopy");
    const xcb_atom_t actionMove = Intern("XdndActionMove");
    const xcb_atom_t selection = Intern("XdndSelection");
    const xcb_atom_t uriList = Intern("text/uri-list");
    const xcb_atom_t property = Intern("XDND_PEER_DATA");
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, aware, XCB_ATOM_ATOM, 32, 1, &XdndVersion);
    xcb_map_window(connection, window);
    xcb_flush(connection);
    Say("ready");

    xcb_window_t source = XCB_NONE;
    int drops = 0;
    bool finishedWhileHovering = false;
    while (xcb_generic_event_t* raw = xcb_wait_for_event(connection)) {
        const std::unique_ptr<xcb_generic_event_t, FreeDeleter> event(raw);
        const uint8_t type = raw->response_type & 0x7F;
        if (type == XCB_SELECTION_NOTIFY) {
            const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(raw);
            if (notify->property == XCB_NONE) {
                Say("failed the source sent no file");
                if (finish != "silent") {
                    const uint32_t data[5] = {window, 0, XCB_NONE, 0, 0};
                    SendToSource(source, finished, data);
                }
                continue;
            }
            const auto cookie = xcb_get_property(connection, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16);
            const std::unique_ptr<xcb_get_property_reply_t, FreeDeleter> reply(
                xcb_get_property_reply(connection, cookie, nullptr));
            const std::string list = reply ? std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                                                         size_t(xcb_get_property_value_length(reply.get())))
                                           : std::string();
            const fs::path from = FirstPath(list);
            const fs::path to = folder / from.filename();
            ++drops;
            const auto copy = [&] {
                std::error_code error;
                fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
                Say(error ? "failed " + from.string() : "dropped " + to.string());
            };
            const auto finishWith = [&](xcb_atom_t action) {
                const uint32_t data[5] = {window, 1, action, 0, 0};
                SendToSource(source, finished, data);
            };
            const auto after = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
            if (finish == "taken" || (finish == "skip-first" && drops > 1)) {
                copy();
                finishWith(actionCopy);
            } else if (finish == "no-action") {
                copy();
                finishWith(XCB_NONE);
            } else if (finish == "silent" || finish == "hover-finish" || finish == "skip-first") {
                copy();
            } else if (finish == "late") {
                copy();
                after(2000);
                finishWith(actionCopy);
            } else if (finish == "copy-after") {
                finishWith(actionCopy);
                after(1500);
                copy();
            } else if (finish == "never-read") {
                finishWith(actionCopy);
                Say("not-read " + from.string());
            } else if (finish == "start-only") {
                // One read, as GIO does to learn a file's type.
                const int file = open(from.c_str(), O_RDONLY | O_CLOEXEC);
                char start[4096];
                const ssize_t got = file >= 0 ? read(file, start, sizeof start) : -1;
                if (file >= 0) {
                    close(file);
                }
                Say(got > 0 ? "read-start " + from.string() : "failed " + from.string());
                finishWith(actionCopy);
            } else if (finish == "move") {
                std::error_code error;
                fs::rename(from, to, error);
                if (error == std::errc::cross_device_link) {
                    // As mv does between file systems.
                    error.clear();
                    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
                    if (!error) {
                        fs::remove(from, error);
                    }
                }
                Say(error ? "failed " + from.string() : "dropped " + to.string());
                finishWith(actionMove);
            }
            continue;
        }
        if (type != XCB_CLIENT_MESSAGE) {
            continue;
        }
        const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(raw);
        if (message->type == enter) {
            source = message->data.data32[0];
        } else if (message->type == position) {
            // Accepted anywhere in the window, with a copy; no rectangle of silence.
            const uint32_t data[5] = {window, 1, 0, 0, actionCopy};
            SendToSource(message->data.data32[0], status, data);
            if (finish == "hover-finish" && !finishedWhileHovering) {
                finishedWhileHovering = true;
                const uint32_t early[5] = {window, 1, actionCopy, 0, 0};
                SendToSource(message->data.data32[0], finished, early);
            }
        } else if (message->type == drop) {
            source = message->data.data32[0];
            xcb_convert_selection(connection, window, selection, uriList, property,
                                  message->data.data32[2] + offset);
            xcb_flush(connection);
        }
    }
    return 0;
}
