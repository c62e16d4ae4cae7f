#pragma once
// What one drop onto the window delivers: the dropped files and, when one came, a web address.

#include <QString>
#include <filesystem>
#include <optional>
#include <vector>

namespace Tessarine::Win::Native {

struct Dropped {
    // Full paths, each once, in the order they were first dropped; never a .url file.
    std::vector<std::filesystem::path> Paths;
    // None: the drop carried no link. Empty: a .url file came without an address in it. Otherwise the
    // address of the first .url file or, when no file came at all, the web address that was dragged.
    std::optional<QString> Link;
    // The host of a file dropped from another computer, which cannot be opened here; such a drop is
    // refused whole, and Paths and Link are empty.
    std::optional<QString> OtherComputer;

    bool operator==(const Dropped&) const = default;
};

} // namespace Tessarine::Win::Native
