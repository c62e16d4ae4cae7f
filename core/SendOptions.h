#pragma once
// The knobs of sending a disk. Without any, a disk is sent sealed, stamped with the shared default
// parameters, at the current time.

#include "core/Stamper.h"

#include <cstdint>
#include <optional>
#include <stop_token>

namespace Tessarine {

struct SendOptions {
    StampParams Stamp = StampParams::Default;
    // Receives the running count of stamp attempts; several sends may share one sink.
    Stamper::Progress Progress{};
    // Only the recipient can open the payload.
    bool Seal = true;
    // The hop's time in whole seconds since 1970-01-01 UTC; now when absent.
    std::optional<int64_t> At{};
    // Stops the stamp search with OperationCancelled; no file is made.
    std::stop_token Cancel{};
};

} // namespace Tessarine
