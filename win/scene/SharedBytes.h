#pragma once
// Bytes that never change, shared without copying: a view that keeps whatever holds the bytes alive,
// be it a vector of its own or a record owned elsewhere (a disk's label). Copies are cheap and see
// the same bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace Tessarine::Win::Scene {

class SharedBytes {
public:
    SharedBytes() = default;
    explicit SharedBytes(std::vector<uint8_t> bytes);
    // data points at `size` bytes and shares ownership of what holds them (an aliasing pointer).
    SharedBytes(std::shared_ptr<const uint8_t> data, size_t size);

    std::span<const uint8_t> Span() const { return {data.get(), size}; }
    size_t Size() const { return size; }
    bool Empty() const { return size == 0; }
    // The first `count` bytes (all of them when there are fewer), sharing the same owner.
    SharedBytes First(size_t count) const { return SharedBytes(data, count < size ? count : size); }
    // The same bytes of the same owner, which tells an unchanged picture without reading it.
    bool SameAs(const SharedBytes& other) const { return data == other.data && size == other.size; }

private:
    std::shared_ptr<const uint8_t> data;
    size_t size = 0;
};

} // namespace Tessarine::Win::Scene
