/*
 * Builds a view that owns a moved-in vector, or one that adopts a caller's aliasing pointer; a
 * null pointer is refused unless the size is zero.
 */
#include "win/scene/SharedBytes.h"

#include <stdexcept>

namespace Tessarine::Win::Scene {

SharedBytes::SharedBytes(std::vector<uint8_t> bytes) : size(bytes.size()) {
    auto owner = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    // The aliasing pointer shares the vector's owner, so the vector lives as long as any copy or
    // First of this view.
    data = std::shared_ptr<const uint8_t>(owner, owner->data());
}

SharedBytes::SharedBytes(std::shared_ptr<const uint8_t> data, size_t size)
    : data(std::move(data)), size(size) {
    if (!this->data && size != 0) {
        throw std::invalid_argument("Shared bytes need a place to live.");
    }
}

} // namespace Tessarine::Win::Scene
