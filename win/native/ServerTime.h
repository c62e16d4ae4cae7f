#pragma once
// The X server's clock, and the copy of it that Qt's connection claims selections with.
//
// Qt claims the clipboard with the time of the last X event it saw and only ever moves that time
// forward. The server refuses a claim, without a word, when its time is older than the selection's
// last change (no event has come in since another program copied) or later than the server's own
// clock (a peer's request, during a drag, stamped with a time still to come). UI thread only.

#include <cstdint>
#include <optional>

namespace Tessarine::Win::Native::ServerTime {

// The server's time now: the time of the notice of a zero-length change to a property of a window
// of our own. None without an X server.
std::optional<uint32_t> Now();

// Sets the time Qt's X connection claims selections with to the server's time now, also when Qt's
// time has run ahead of the server's. False when not on X11 or when it could not be set.
bool SetQtTimeToNow();

} // namespace Tessarine::Win::Native::ServerTime
