// Key lines come from users and from files: whatever the text, parsing either refuses it with a
// sentence or gives a key whose own line parses back to the same key.

#include "core/Base32.h"
#include "core/KeyPair.h"
#include "core/PublicKey.h"
#include "core/TessarineException.h"

#include <cstdlib>
#include <string_view>

using namespace Tessarine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto key = PublicKey::TryParse(text)) {
        if (PublicKey::Parse(key->ToString()) != *key || key->ShortText().size() != 19) {
            std::abort();
        }
    }

    try {
        const KeyPair pair = KeyPair::Parse(text);
        if (KeyPair::Parse(pair.SecretText()).Public() != pair.Public()) {
            std::abort();
        }
    } catch (const TessarineException& error) {
        if (error.Code() != ErrorCode::BadKey) {
            std::abort();
        }
    }

    // A decodable text is the one encoding of its bytes, up to letter case.
    if (const auto bytes = Base32::TryDecode(text)) {
        const std::string again = Base32::Encode(*bytes);
        if (again.size() != text.size()) {
            std::abort();
        }
        for (size_t i = 0; i < text.size(); ++i) {
            const char c =
                text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
            if (again[i] != c) {
                std::abort();
            }
        }
    }
    return 0;
}
