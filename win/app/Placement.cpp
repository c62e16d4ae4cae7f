#include "win/app/Placement.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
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

QRect Placement::First(const QRect& usual, const QRect& available, const QMargins& frame) {
    if (available.isEmpty()) {
        return usual;
    }
    const QRect outer = usual.marginsAdded(frame);
    const int width = std::min(outer.width(), available.width());
    const int height = std::min(outer.height(), available.height());
    const int left = std::clamp(outer.x(), available.x(), available.x() + available.width() - width);
    const int top = std::clamp(outer.y(), available.y(), available.y() + available.height() - height);
    const QRect inside = QRect(left, top, width, height).marginsRemoved(frame);
    // A frame wider than the area leaves no inside: the window keeps at least a pixel of it.
    return QRect(inside.topLeft(), inside.size().expandedTo(QSize(1, 1)));
}

QRect Placement::Reachable(const QRect& restored, const QRect& available, const QMargins& frame) {
    const int titleTop = restored.y() - frame.top();
    if (available.isEmpty() || titleTop >= available.y()) {
        return restored;
    }
    return restored.translated(0, available.y() - titleTop);
}

QSize Placement::Minimum(const QSize& wanted, const QRect& available, const QMargins& frame) {
    if (available.isEmpty()) {
        return wanted;
    }
    const QSize room = available.size().shrunkBy(frame).expandedTo(QSize(1, 1));
    return wanted.boundedTo(room);
}

std::string Placement::Format() const {
    const int64_t right = int64_t(Restored.x()) + Restored.width();
    const int64_t bottom = int64_t(Restored.y()) + Restored.height();
    return std::to_string(Restored.x()) + " " + std::to_string(Restored.y()) + " " + std::to_string(right) + " " +
           std::to_string(bottom) + (Maximized ? " maximized" : " normal");
}

} // namespace Tessarine::Win::App
