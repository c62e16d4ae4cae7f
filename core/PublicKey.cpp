/*
 * Every PublicKey passes the constructor's length and point checks before its bytes are stored;
 * the text forms go through KeyText with the public prefix, and TryParse turns Parse's failures
 * into no key.
 */
#include "core/PublicKey.h"

#include "core/Crypto.h"
#include "core/KeyText.h"
#include "core/TessarineException.h"
#include "core/WhiteSpace.h"

#include <algorithm>

namespace Tessarine {

PublicKey::PublicKey(std::span<const uint8_t> from) {
    if (from.size() != Size) {
        throw TessarineException(ErrorCode::BadKey, "A public key is 32 bytes.");
    }
    if (!Crypto::IsValidPublicKey(from)) {
        throw TessarineException(ErrorCode::BadKey, "Not a valid public key.");
    }
    std::copy(from.begin(), from.end(), bytes.begin());
}

std::string PublicKey::ToString() const {
    return KeyText::Encode(KeyText::PublicPrefix, bytes);
}

std::string PublicKey::ShortText() const {
    const std::string body = ToString().substr(KeyText::PublicPrefix.size());
    // The body is 55 characters, so the short form is the prefix, 6 characters, ".." and the last
    // 4.
    return std::string(KeyText::PublicPrefix) + body.substr(0, 6) + ".." + body.substr(body.size() - 4);
}

PublicKey PublicKey::Parse(std::string_view text) {
    return PublicKey(KeyText::Decode(KeyText::PublicPrefix, text, KeyText::PublicKind));
}

std::optional<PublicKey> PublicKey::TryParse(std::string_view text) {
    // Blank input gives no key without a parse attempt.
    if (TrimWhiteSpace(text).empty()) {
        return std::nullopt;
    }
    // Only TessarineException is caught; any other exception passes through.
    try {
        return Parse(text);
    } catch (const TessarineException&) {
        return std::nullopt;
    }
}

int32_t PublicKey::HashCode() const noexcept {
    const uint32_t value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return static_cast<int32_t>(value);
}

} // namespace Tessarine
