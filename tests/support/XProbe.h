#pragma once
// Input that reaches the window through the X server, as another program's or the user's would,
// and when the window's thread took it: a second connection to the server sends a message or a
// key to the window from a thread of its own, and a filter on the window's side notes the moment
// its thread reads each one, before Qt handles it. Whatever holds the window's thread holds these
// events too, so the gap between sending and taking is the wait a click or a key press would have.
//
// Pings are client messages the filter swallows; keys are key presses and releases sent to the
// window, which Qt hands to the widget with the keyboard like typed ones. Needs an X server.

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <time.h>
#include <vector>

namespace Tessarine::Testing {

using ProbeClock = std::chrono::steady_clock;

inline int64_t ProbeNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(ProbeClock::now().time_since_epoch()).count();
}

// The processor time the calling thread has used, in nanoseconds: what a wait cost the window's
// thread itself, whatever else the machine ran meanwhile.
inline int64_t ThreadCpuNow() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// X key symbols used by the benchmarks.
namespace XKey {
inline constexpr uint32_t BackSpace = 0xFF08;
inline constexpr uint32_t Return = 0xFF0D;
inline constexpr uint32_t Escape = 0xFF1B;
inline constexpr uint32_t Home = 0xFF50;
inline constexpr uint32_t End = 0xFF57;
inline constexpr uint32_t Delete = 0xFFFF;
} // namespace XKey

// Modifier bits of a key event's state.
namespace XKeyState {
inline constexpr uint16_t Shift = XCB_MOD_MASK_SHIFT;
inline constexpr uint16_t Control = XCB_MOD_MASK_CONTROL;
} // namespace XKeyState

class XProbe : public QAbstractNativeEventFilter {
public:
    // Sends to the top-level window of the widget; false from Open when there is no X server.
    explicit XProbe(QWidget& window) : target(xcb_window_t(window.window()->winId())) {}

    ~XProbe() override {
        StopPinging();
        QCoreApplication::instance()->removeNativeEventFilter(this);
        if (connection != nullptr) {
            xcb_disconnect(connection);
        }
    }
    XProbe(const XProbe&) = delete;
    XProbe& operator=(const XProbe&) = delete;

    bool Open() {
        connection = xcb_connect(nullptr, nullptr);
        if (connection == nullptr || xcb_connection_has_error(connection) != 0) {
            return false;
        }
        const xcb_setup_t* setup = xcb_get_setup(connection);
        root = xcb_setup_roots_iterator(setup).data->root;
        static constexpr char name[] = "TESSARINE_PROBE";
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof(name) - 1, name), nullptr);
        if (atom == nullptr) {
            return false;
        }
        probeAtom = atom->atom;
        std::free(atom);
        ReadKeyboardMapping(setup);
        QCoreApplication::instance()->installNativeEventFilter(this);
        return true;
    }

    // Sends a ping every interval from a thread of its own until StopPinging.
    void StartPinging(std::chrono::milliseconds interval) {
        pinger = std::jthread([this, interval](std::stop_token stop) {
            while (!stop.stop_requested()) {
                Ping();
                std::this_thread::sleep_for(interval);
            }
        });
    }
    void StopPinging() {
        if (pinger.joinable()) {
            pinger.request_stop();
            pinger.join();
        }
    }

    // One ping; any thread but the window's, or the window's when it then waits for PingTaken. Gives
    // the ping's number.
    uint32_t Ping() {
        const std::lock_guard lock(sending);
        uint32_t number = 0;
        {
            const std::lock_guard noted(notes);
            number = uint32_t(pings.size());
            pings.push_back({ProbeNow(), -1});
        }
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = target;
        event.type = probeAtom;
        event.data.data32[0] = number;
        xcb_send_event(connection, 0, target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        xcb_flush(connection);
        return number;
    }

    // Whether the window's thread has taken the ping, and with it every event the server sent the
    // window before it.
    bool PingTaken(uint32_t number) const {
        const std::lock_guard noted(notes);
        return number < pings.size() && pings[number].taken >= 0;
    }

    // A press and a release of the key with that symbol; false when the keyboard has none.
    bool Key(uint32_t symbol, uint16_t state = 0) {
        const std::optional<xcb_keycode_t> code = KeyCodeOf(symbol);
        if (!code) {
            return false;
        }
        const std::lock_guard lock(sending);
        {
            const std::lock_guard noted(notes);
            keys.push_back({ProbeNow(), -1, -1});
        }
        for (const uint8_t type : {uint8_t(XCB_KEY_PRESS), uint8_t(XCB_KEY_RELEASE)}) {
            xcb_key_press_event_t event{};
            event.response_type = type;
            event.detail = *code;
            event.time = XCB_CURRENT_TIME;
            event.root = root;
            event.event = target;
            event.child = XCB_NONE;
            event.event_x = 1;
            event.event_y = 1;
            event.state = state;
            event.same_screen = 1;
            xcb_send_event(connection, 0, target,
                           type == XCB_KEY_PRESS ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_KEY_RELEASE,
                           reinterpret_cast<const char*>(&event));
        }
        xcb_flush(connection);
        return true;
    }

    // The window's thread calls this after each frame it showed.
    void FrameShown() {
        const int64_t now = ProbeNow();
        const int64_t cpu = ThreadCpuNow();
        const std::lock_guard noted(notes);
        for (Sent& key : keys) {
            if (key.taken >= 0 && key.shown < 0 && key.taken <= now) {
                key.shown = now;
                key.shownCpu = cpu;
            }
        }
    }

    // Waits in milliseconds of the pings sent from `since` on (ProbeNow), the ones still waiting
    // counted until now.
    std::vector<double> PingWaits(int64_t since = 0) const {
        const std::lock_guard noted(notes);
        const int64_t now = ProbeNow();
        std::vector<double> waits;
        for (const Sent& ping : pings) {
            if (ping.sent >= since) {
                waits.push_back(double((ping.taken >= 0 ? ping.taken : now) - ping.sent) / 1e6);
            }
        }
        return waits;
    }

    // The most processor time the window's thread spent between taking one ping and the next, in
    // milliseconds, over the pings sent from `since` on: the longest wait a ping would have had on
    // a machine with nothing else to run, as a busy machine's waits tell it only roughly.
    double LongestCpuBetweenPings(int64_t since = 0) const {
        const std::lock_guard noted(notes);
        double longest = 0;
        int64_t last = -1;
        for (const Sent& ping : pings) {
            if (ping.sent < since || ping.taken < 0) {
                continue;
            }
            if (last >= 0) {
                longest = std::max(longest, double(ping.takenCpu - last) / 1e6);
            }
            last = ping.takenCpu;
        }
        return longest;
    }

    // The processor time the window's thread spent from taking each key to showing the frame after
    // it, in milliseconds; keys not yet shown are left out.
    std::vector<double> KeyToFrameCpu() const {
        const std::lock_guard noted(notes);
        std::vector<double> times;
        for (const Sent& key : keys) {
            if (key.shown >= 0) {
                times.push_back(double(key.shownCpu - key.takenCpu) / 1e6);
            }
        }
        return times;
    }

    // The longest any ping has been waiting so far, or waited, in milliseconds.
    double LongestWaitSoFar() const {
        const auto waits = PingWaits();
        return waits.empty() ? 0 : *std::max_element(waits.begin(), waits.end());
    }

    // From each key sent to the first frame shown after the window took it, in milliseconds; keys
    // not yet shown are left out.
    std::vector<double> KeyToFrame() const {
        const std::lock_guard noted(notes);
        std::vector<double> times;
        for (const Sent& key : keys) {
            if (key.shown >= 0) {
                times.push_back(double(key.shown - key.sent) / 1e6);
            }
        }
        return times;
    }
    // From each key sent to the moment the window's thread took it, in milliseconds.
    std::vector<double> KeyToTaken() const {
        const std::lock_guard noted(notes);
        std::vector<double> times;
        for (const Sent& key : keys) {
            if (key.taken >= 0) {
                times.push_back(double(key.taken - key.sent) / 1e6);
            }
        }
        return times;
    }
    size_t KeysSent() const {
        const std::lock_guard noted(notes);
        return keys.size();
    }
    size_t KeysShown() const {
        const std::lock_guard noted(notes);
        return size_t(std::count_if(keys.begin(), keys.end(), [](const Sent& key) { return key.shown >= 0; }));
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") {
            return false;
        }
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        const uint8_t kind = event->response_type & 0x7F;
        const bool sent = (event->response_type & 0x80) != 0;
        if (kind == XCB_CLIENT_MESSAGE) {
            const auto* client = static_cast<const xcb_client_message_event_t*>(message);
            if (client->type != probeAtom) {
                return false;
            }
            const std::lock_guard noted(notes);
            const uint32_t number = client->data.data32[0];
            if (number < pings.size()) {
                pings[number].taken = ProbeNow();
                pings[number].takenCpu = ThreadCpuNow();
            }
            return true;
        }
        if (kind == XCB_KEY_PRESS && sent) {
            const std::lock_guard noted(notes);
            if (keysTaken < keys.size()) {
                keys[keysTaken].taken = ProbeNow();
                keys[keysTaken++].takenCpu = ThreadCpuNow();
            }
        }
        return false;
    }

private:
    struct Sent {
        int64_t sent;
        int64_t taken;
        int64_t shown = -1;
        // The window's thread's processor time when it took the event and when it showed the frame.
        int64_t takenCpu = 0;
        int64_t shownCpu = 0;
    };

    void ReadKeyboardMapping(const xcb_setup_t* setup) {
        firstKeyCode = setup->min_keycode;
        const int count = setup->max_keycode - setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t* mapping = xcb_get_keyboard_mapping_reply(
            connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, uint8_t(count)), nullptr);
        if (mapping == nullptr) {
            return;
        }
        perCode = mapping->keysyms_per_keycode;
        const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping);
        keySymbols.assign(symbols, symbols + xcb_get_keyboard_mapping_keysyms_length(mapping));
        std::free(mapping);
    }

    // The first key whose unshifted symbol it is.
    std::optional<xcb_keycode_t> KeyCodeOf(uint32_t symbol) const {
        for (size_t at = 0; perCode > 0 && at < keySymbols.size(); at += perCode) {
            if (keySymbols[at] == symbol) {
                return xcb_keycode_t(firstKeyCode + at / perCode);
            }
        }
        return std::nullopt;
    }

    xcb_window_t target;
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = XCB_NONE;
    xcb_atom_t probeAtom = XCB_NONE;
    xcb_keycode_t firstKeyCode = 0;
    size_t perCode = 0;
    std::vector<xcb_keysym_t> keySymbols;
    std::mutex sending;
    mutable std::mutex notes;
    std::vector<Sent> pings; // guarded by notes
    std::vector<Sent> keys;  // guarded by notes
    size_t keysTaken = 0;    // guarded by notes
    std::jthread pinger;
};

} // namespace Tessarine::Testing
