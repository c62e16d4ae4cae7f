#pragma once
// What the user is told of the files of one arrival that could not be received: one alert, each
// failure naming its file as the user knows it, by its name, or by its whole path where two of the
// files told share a name.

#include <QString>

#include <cstddef>
#include <filesystem>
#include <span>

namespace Tessarine::Win::App::ReceiveFailures {

struct Failure {
    // The file the failure is about; empty for bytes that came without one (a paste, a door entry).
    std::filesystem::path Path;
    QString Sentence;
};

// Above this many failures, the alert lists the first ones and counts the rest.
inline constexpr size_t MaxListed = 5;

// The alert for the listed failures (at most MaxListed, in the order the files came) out of all
// that failed. A sentence that already names its file's whole path names it as shown; any other
// is put after the file's name and a colon.
QString Told(std::span<const Failure> listed, size_t failed);

} // namespace Tessarine::Win::App::ReceiveFailures
