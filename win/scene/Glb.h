#pragma once
// Reads a glTF 2.0 model in its binary container (GLB) into scene nodes. It reads the subset of glTF
// the program's models use and reads it strictly, because a user may put their own case model
// beside the program: every offset, length, count and index is checked before anything is read or
// allocated, and the first problem ends the load with an error that names it.

#include "win/scene/Node.h"
#include "win/scene/Texture.h"

#include <QJsonValue>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace Tessarine::Win::Scene {

class GlbError : public std::runtime_error {
public:
    enum class Kind {
        // Not a GLB container, or a component or index type outside the subset.
        InvalidData,
        // An offset, length, count or index outside what it refers to; too few numbers in a vector.
        OutOfRange,
        // No JSON chunk, malformed JSON, a missing required member or one of the wrong kind.
        Json,
        // A data URI whose base64 is malformed.
        Base64,
    };

    GlbError(Kind kind, const std::string& message) : std::runtime_error(message), kind(kind) {}
    Kind ErrorKind() const noexcept { return kind; }

private:
    Kind kind;
};

class Glb {
public:
    // Encoded picture bytes to a texture, or null when they are not a picture it reads. The caddy
    // models pass Texture::Decode so that model textures keep straight alpha.
    using PictureDecoder = std::function<std::shared_ptr<Texture>(std::span<const uint8_t>)>;

    struct Model {
        // The root of the chosen scene: its one root node, or a node "Scene" holding several.
        std::shared_ptr<Node> Root;
        // "asset"/"extras" of the glTF JSON.
        std::optional<QJsonValue> Extras;

        friend bool operator==(const Model&, const Model&) = default;
    };

    // Nodes nested deeper than this are refused, which also bounds the reader's recursion.
    static constexpr int MaxNodeDepth = 64;

    // Throws GlbError.
    static Model Load(std::span<const uint8_t> bytes, const PictureDecoder& decoder);
};

} // namespace Tessarine::Win::Scene
