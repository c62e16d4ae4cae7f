#include "win/app/Placement.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace Tessarine::Win::App {

namespace {

bool IsWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::optional<int> ParseInteger(std::string_view field) {
    while (!field.empty() && IsWhiteSpace(field.front())) {
        field.remove_prefix(1);
    }
    while (!field.empty() && IsWhiteSpace(field.back())) {
        field.remove_suffix(1);
    }
    // from_chars takes a minus sign but not a plus sign.
    if (field.starts_with('+')) {
        field.remove_prefix(1);
        if (field.starts_with('-')) {
            return std::nullopt;
        }
    }
    int value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (field.empty() || error != std::errc() || end != field.data() + field.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<Placement> Placement::Parse(std::string_view text) {
    std::vector<std::string_view> fields;
    for (size_t start = 0;;) {
        const size_t space = text.find(' ', start);
        fields.push_back(text.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
        if (space == std::string_view::npos) {
            break;
        }
        start = space + 1;
    }
    if (fields.size() != 5) {
        return std::nullopt;
    }
    int edges[4];
    for (int i = 0; i < 4; ++i) {
        const auto value = ParseInteger(fields[i]);
        if (!value) {
            return std::nullopt;
        }
        edges[i] = *value;
    }
    const auto [left, top, right, bottom] = edges;
    // In 64 bits: edges far apart must not wrap around into a small, valid-looking size.
    const int64_t width = int64_t(right) - left;
    const int64_t height = int64_t(bottom) - top;
    if (width < MinWidth || height < MinHeight || width > INT32_MAX || height > INT32_MAX) {
        return std::nullopt;
    }
    return Placement{QRect(left, top, int(width), int(height)), fields[4] == "maximized"};
}

namespace {

// One direction of a window on a screen, in the toolkit's arithmetic: a logical position becomes the
// device pixel (position − origin) × scale + origin and a logical length becomes length × scale, each
// rounded half away from zero. In 64 bits, as a restored rectangle may be far out.
struct Axis {
    double Scale;
    int64_t Origin;
    int64_t AreaStart; // the area's first device pixel
    int64_t AreaEnd;   // one past its last
    int64_t Before;    // the frame's left or top
    int64_t After;     // its right or bottom

    int64_t Position(int64_t logical) const { return std::llround(double(logical - Origin) * Scale) + Origin; }
    int64_t Length(int64_t logical) const { return std::llround(double(logical) * Scale); }

    bool Fits(int64_t position, int64_t length) const {
        return Position(position) - Before >= AreaStart && Position(position) + Length(length) + After <= AreaEnd;
    }

    // The first logical position that lies on or after the device pixel.
    int64_t FirstFrom(int64_t device) const {
        int64_t logical = Origin + int64_t(std::floor(double(device - Origin) / Scale)) - 1;
        while (Position(logical) < device) {
            ++logical;
        }
        return logical;
    }

    // The last logical position that lies on or before the device pixel.
    int64_t LastUpTo(int64_t device) const {
        int64_t logical = Origin + int64_t(std::ceil(double(device - Origin) / Scale)) + 1;
        while (Position(logical) > device) {
            --logical;
        }
        return logical;
    }

    // The longest length up to the one given that fits with the frame somewhere on the area, then the
    // position nearest the one given where it does; a position and length that fit as they are stay.
    std::pair<int, int> Fit(int position, int length) const {
        if (Fits(position, length)) {
            return {position, length};
        }
        const int64_t first = FirstFrom(AreaStart + Before);
        const int64_t room = AreaEnd - AreaStart - Before - After;
        // Rounding may take a pixel more or less than the plain quotient: a step past it, then down.
        int64_t longest = std::min<int64_t>(length, int64_t(std::floor(double(room) / Scale)) + 1);
        for (; longest >= 1; --longest) {
            const int64_t last = LastUpTo(AreaEnd - After - Length(longest));
            if (first <= last) {
                return {int(std::clamp<int64_t>(position, first, last)), int(longest)};
            }
        }
        // A frame wider than the area leaves no inside: the window keeps a pixel of it.
        return {int(first), 1};
    }
};

std::pair<Axis, Axis> AxesOf(const Placement::Screen& screen) {
    const double scale = screen.Scale > 0 ? double(screen.Scale) : 1.0;
    const QRect& area = screen.Available;
    const QMargins& frame = screen.Frame;
    return {Axis{scale, screen.Origin.x(), area.x(), int64_t(area.x()) + area.width(), frame.left(), frame.right()},
            Axis{scale, screen.Origin.y(), area.y(), int64_t(area.y()) + area.height(), frame.top(), frame.bottom()}};
}

} // namespace

QRect Placement::Fit(const QRect& inside, const Screen& screen) {
    if (screen.Available.isEmpty()) {
        return inside;
    }
    const auto [across, down] = AxesOf(screen);
    const auto [left, width] = across.Fit(inside.x(), inside.width());
    const auto [top, height] = down.Fit(inside.y(), inside.height());
    return QRect(left, top, width, height);
}

QSize Placement::Minimum(const QSize& wanted, const Screen& screen) {
    if (screen.Available.isEmpty()) {
        return wanted;
    }
    // Placed where it fits first, the wanted size is kept wherever it fits at all.
    const auto [across, down] = AxesOf(screen);
    const int left = int(across.FirstFrom(across.AreaStart + across.Before));
    const int top = int(down.FirstFrom(down.AreaStart + down.Before));
    return QSize(across.Fit(left, wanted.width()).second, down.Fit(top, wanted.height()).second);
}

std::string Placement::Format() const {
    const int64_t right = int64_t(Restored.x()) + Restored.width();
    const int64_t bottom = int64_t(Restored.y()) + Restored.height();
    return std::to_string(Restored.x()) + " " + std::to_string(Restored.y()) + " " + std::to_string(right) + " " +
           std::to_string(bottom) + (Maximized ? " maximized" : " normal");
}

} // namespace Tessarine::Win::App
