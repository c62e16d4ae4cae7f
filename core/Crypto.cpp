/*
 * Wraps libsodium behind span-based functions: SHA-256, HMAC and HKDF, Ed25519 signing, the map
 * from Ed25519 keys to X25519, ChaCha20-Poly1305, Argon2id, and a sealing scheme built from these.
 * Most entry points call Init first, so the library is started before its first use. Seal makes a
 * fresh X25519 key pair, derives a key with SealKey from the shared secret salted with both public
 * values, and writes the ephemeral value ahead of the ciphertext. Open reads that value back,
 * rebuilds the same key from the holder's Ed25519 seed, and decrypts. Failures come back as
 * std::nullopt, false or an exception, depending on the function.
 */
#include "core/Crypto.h"

#include "core/KeyPair.h"
#include "core/PublicKey.h"
#include "core/Secret.h"
#include "core/TessarineException.h"

#include <algorithm>
#include <sodium.h>
#include <stdexcept>
#include <string_view>

namespace Tessarine::Crypto {

namespace {

// HKDF info for the sealing key, without a terminating zero.
constexpr std::string_view SealLabel = "tessarine/seal/v1";
// A sealed payload starts with the sender's ephemeral X25519 public value of this many bytes,
// followed by the ciphertext and then the tag.
constexpr size_t EphemeralSize = crypto_scalarmult_BYTES;
constexpr size_t TagSize = crypto_aead_chacha20poly1305_ietf_ABYTES;
// A fresh key for every seal, so the nonce may be constant.
constexpr std::array<uint8_t, crypto_aead_chacha20poly1305_ietf_NPUBBYTES> SealNonce{};

// libsodium reads nothing through a pointer for a zero length, but wants a pointer all the same.
const uint8_t* DataOrEmpty(std::span<const uint8_t> bytes) noexcept {
    // Static, so the pointer handed back stays valid after the function returns.
    static const uint8_t nothing = 0;
    return bytes.empty() ? &nothing : bytes.data();
}

} // namespace

void Init() {
    // sodium_init is itself thread-safe and idempotent; the static keeps the check to one branch.
    static const bool ready = sodium_init() >= 0;
    // The static is set only once, so if sodium_init failed every later call throws as well.
    if (!ready) {
        throw std::runtime_error("The cryptography library could not start.");
    }
}

Hash Sha256(std::span<const uint8_t> bytes) {
    Init();
    Hash digest;
    crypto_hash_sha256(digest.data(), DataOrEmpty(bytes), bytes.size());
    return digest;
}

// Feeds a and then b into one SHA-256 stream, which gives the digest of their concatenation
// without building a joined buffer.
Hash Sha256Concat(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    Init();
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    crypto_hash_sha256_update(&state, DataOrEmpty(a), a.size());
    crypto_hash_sha256_update(&state, DataOrEmpty(b), b.size());
    Hash digest;
    crypto_hash_sha256_final(&state, digest.data());
    return digest;
}

bool IsValidPublicKey(std::span<const uint8_t> bytes) noexcept {
    // The size check comes first because crypto_core_ed25519_is_valid_point reads exactly 32
    // bytes.
    if (bytes.size() != crypto_sign_PUBLICKEYBYTES) {
        return false;
    }
    // Checks canonical y, not of small order, on the curve, and in the prime-order subgroup.
    return crypto_core_ed25519_is_valid_point(bytes.data()) == 1;
}

std::array<uint8_t, 32> PublicKeyFromSeed(std::span<const uint8_t, 32> seed) {
    Init();
    std::array<uint8_t, 32> publicKey;
    Secret<crypto_sign_SECRETKEYBYTES> expanded;
    // libsodium writes the expanded secret key alongside the public key; only the 32-byte public
    // half is returned.
    crypto_sign_seed_keypair(publicKey.data(), expanded.Data(), seed.data());
    return publicKey;
}

void RandomBytes(std::span<uint8_t> out) {
    Init();
    randombytes_buf(out.data(), out.size());
}

Signature Sign(std::span<const uint8_t, 32> seed, std::span<const uint8_t> message) {
    Init();
    std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> publicKey;
    Secret<crypto_sign_SECRETKEYBYTES> expanded;
    // The expanded key is derived again from the seed on every call; Ed25519 is deterministic, so
    // one seed and one message always give the same signature.
    crypto_sign_seed_keypair(publicKey.data(), expanded.Data(), seed.data());
    Signature signature;
    crypto_sign_detached(signature.data(), nullptr, DataOrEmpty(message), message.size(), expanded.Data());
    return signature;
}

bool Verify(std::span<const uint8_t> publicKey, std::span<const uint8_t> message,
            std::span<const uint8_t> signature) noexcept {
    // Wrong sizes give false instead of throwing, which keeps the function noexcept.
    if (publicKey.size() != crypto_sign_PUBLICKEYBYTES || signature.size() != crypto_sign_BYTES) {
        return false;
    }
    return crypto_sign_verify_detached(signature.data(), DataOrEmpty(message), message.size(),
                                       publicKey.data()) == 0;
}

std::array<uint8_t, 32> EdPublicToX25519(const PublicKey& key) {
    Init();
    std::array<uint8_t, 32> u;
    if (crypto_sign_ed25519_pk_to_curve25519(u.data(), key.Bytes().data()) != 0) {
        // A PublicKey has passed the same validation this map checks, so this cannot happen.
        throw std::logic_error("A validated public key has no X25519 form.");
    }
    return u;
}

Secret<32> EdSecretToX25519(std::span<const uint8_t, 32> seed) {
    Init();
    Secret<crypto_hash_sha512_BYTES> digest;
    crypto_hash_sha512(digest.Data(), seed.data(), seed.size());
    // The scalar is the first half of SHA-512(seed), clamped the same way Ed25519 clamps its own
    // secret scalar, so X25519Base of it matches EdPublicToX25519 of the key's public half.
    Secret<32> scalar(digest.Span().first<32>());
    // Clearing the low three bits makes the scalar a multiple of the cofactor 8. Clearing the top
    // bit and setting bit 254 fixes its length; for example, a last byte of 0xFF becomes 0x7F.
    scalar.Data()[0] &= 0xF8;
    scalar.Data()[31] &= 0x7F;
    scalar.Data()[31] |= 0x40;
    return scalar;
}

std::optional<Secret<32>> X25519(std::span<const uint8_t, 32> scalar, std::span<const uint8_t, 32> point) {
    Init();
    Secret<32> shared;
    // libsodium refuses an all-zero result itself.
    if (crypto_scalarmult(shared.Data(), scalar.data(), point.data()) != 0) {
        return std::nullopt;
    }
    return shared;
}

std::array<uint8_t, 32> X25519Base(std::span<const uint8_t, 32> scalar) {
    Init();
    std::array<uint8_t, 32> publicValue;
    crypto_scalarmult_base(publicValue.data(), scalar.data());
    return publicValue;
}

Hash HmacSha256(std::span<const uint8_t> key, std::span<const uint8_t> message) {
    Init();
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, DataOrEmpty(key), key.size());
    crypto_auth_hmacsha256_update(&state, DataOrEmpty(message), message.size());
    Hash tag;
    crypto_auth_hmacsha256_final(&state, tag.data());
    // The state holds the key-derived pads, so it is wiped before the tag is returned.
    sodium_memzero(&state, sizeof state);
    return tag;
}

void HkdfSha256(std::span<const uint8_t> inputKey, std::span<const uint8_t> salt,
                std::span<const uint8_t> info, std::span<uint8_t> output) {
    constexpr size_t HashSize = crypto_auth_hmacsha256_BYTES;
    // The counter is one byte, so at most 255 blocks of 32 bytes can be made: 8,160 bytes.
    if (output.size() > 255 * HashSize) {
        throw std::invalid_argument("HKDF-SHA256 gives at most 8,160 bytes.");
    }
    Init();
    struct State {
        crypto_auth_hmacsha256_state hmac;
        // The destructor wipes the HMAC state on every exit, including one by exception.
        ~State() { sodium_memzero(&hmac, sizeof hmac); }
    } state;

    // Extract. An empty salt is an HMAC key of no bytes, which HMAC pads to the same block as the
    // 32 zero bytes RFC 5869 asks for.
    Secret<HashSize> pseudoRandomKey;
    crypto_auth_hmacsha256_init(&state.hmac, DataOrEmpty(salt), salt.size());
    crypto_auth_hmacsha256_update(&state.hmac, DataOrEmpty(inputKey), inputKey.size());
    crypto_auth_hmacsha256_final(&state.hmac, pseudoRandomKey.Data());

    // Expand: T(i) = HMAC(PRK, T(i - 1) | info | i).
    Secret<HashSize> block;
    // A length of zero makes the first round hash T(0), which is empty, as RFC 5869 specifies.
    size_t blockSize = 0;
    uint8_t counter = 1;
    for (size_t written = 0; written < output.size(); ++counter) {
        crypto_auth_hmacsha256_init(&state.hmac, pseudoRandomKey.Data(), HashSize);
        crypto_auth_hmacsha256_update(&state.hmac, block.Data(), blockSize);
        crypto_auth_hmacsha256_update(&state.hmac, DataOrEmpty(info), info.size());
        crypto_auth_hmacsha256_update(&state.hmac, &counter, 1);
        crypto_auth_hmacsha256_final(&state.hmac, block.Data());
        blockSize = HashSize;
        // The last block may be cut short. For 40 bytes of output, the loop runs twice and copies
        // 32 bytes, then 8.
        const size_t take = std::min(HashSize, output.size() - written);
        std::copy_n(block.Data(), take, output.begin() + static_cast<std::ptrdiff_t>(written));
        written += take;
    }
}

namespace {

// Writes the ciphertext and its tag into out, which holds exactly plaintext size + 16 bytes.
void EncryptInto(std::span<const uint8_t, 32> key, std::span<const uint8_t, 12> nonce,
                 std::span<const uint8_t> associatedData, std::span<const uint8_t> plaintext,
                 std::span<uint8_t> out) {
    Init();
    unsigned long long written = 0;
    // The tag lands directly after the ciphertext, which is why out must hold exactly the
    // plaintext size plus 16 bytes.
    crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &written, DataOrEmpty(plaintext), plaintext.size(),
                                              DataOrEmpty(associatedData), associatedData.size(), nullptr,
                                              nonce.data(), key.data());
}

} // namespace

std::vector<uint8_t> ChaCha20Poly1305Encrypt(std::span<const uint8_t, 32> key,
                                             std::span<const uint8_t, 12> nonce,
                                             std::span<const uint8_t> associatedData,
                                             std::span<const uint8_t> plaintext) {
    std::vector<uint8_t> sealed(plaintext.size() + TagSize);
    EncryptInto(key, nonce, associatedData, plaintext, sealed);
    return sealed;
}

std::optional<std::vector<uint8_t>> ChaCha20Poly1305Decrypt(std::span<const uint8_t, 32> key,
                                                            std::span<const uint8_t, 12> nonce,
                                                            std::span<const uint8_t> associatedData,
                                                            std::span<const uint8_t> ciphertextAndTag) {
    // Anything shorter than the tag cannot be valid; returning here also keeps the size minus
    // TagSize from wrapping below zero.
    if (ciphertextAndTag.size() < TagSize) {
        return std::nullopt;
    }
    Init();
    std::vector<uint8_t> plaintext(ciphertextAndTag.size() - TagSize);
    unsigned long long plaintextSize = 0;
    // The tag is checked before anything is decrypted, so a refused payload leaves no plaintext.
    if (crypto_aead_chacha20poly1305_ietf_decrypt(
            plaintext.data(), &plaintextSize, nullptr, ciphertextAndTag.data(), ciphertextAndTag.size(),
            DataOrEmpty(associatedData), associatedData.size(), nonce.data(), key.data()) != 0) {
        return std::nullopt;
    }
    return plaintext;
}

// Derives a 32-byte key with HKDF-SHA256 over the X25519 shared secret, using saltFirst then
// saltSecond as a 64-byte salt and SealLabel as info. Seal and Open both pass the ephemeral value
// first and the recipient's value second, so both sides derive the same key.
std::optional<Secret<32>> SealKey(std::span<const uint8_t, 32> privateValue,
                                  std::span<const uint8_t, 32> peerValue,
                                  std::span<const uint8_t, 32> saltFirst,
                                  std::span<const uint8_t, 32> saltSecond) {
    const auto shared = X25519(privateValue, peerValue);
    if (!shared) {
        return std::nullopt;
    }
    std::array<uint8_t, 64> salt;
    std::copy(saltFirst.begin(), saltFirst.end(), salt.begin());
    std::copy(saltSecond.begin(), saltSecond.end(), salt.begin() + 32);
    Secret<32> key;
    const auto label = std::span(reinterpret_cast<const uint8_t*>(SealLabel.data()), SealLabel.size());
    HkdfSha256(shared->Span(), salt, label, key.Span());
    return key;
}

std::vector<uint8_t> Seal(const PublicKey& recipient, std::span<const uint8_t> associatedData,
                          std::span<const uint8_t> plaintext) {
    const std::array<uint8_t, 32> recipientValue = EdPublicToX25519(recipient);
    std::array<uint8_t, EphemeralSize> ephemeralValue;
    std::optional<Secret<32>> key;
    {
        Secret<32> ephemeral;
        RandomBytes(ephemeral.Span());
        ephemeralValue = X25519Base(ephemeral.Span());
        key = SealKey(ephemeral.Span(), recipientValue, ephemeralValue, recipientValue);
    }
    // SealKey returns nothing when the recipient's point gives an all-zero shared secret.
    if (!key) {
        throw TessarineException(ErrorCode::BadKey, "The recipient's key cannot be sealed to.");
    }
    // Layout: 32 bytes of ephemeral value, then the ciphertext, then a 16-byte tag. A 100-byte
    // plaintext seals to 148 bytes.
    std::vector<uint8_t> sealed(EphemeralSize + plaintext.size() + TagSize);
    std::copy(ephemeralValue.begin(), ephemeralValue.end(), sealed.begin());
    EncryptInto(key->Span(), SealNonce, associatedData, plaintext, std::span(sealed).subspan(EphemeralSize));
    return sealed;
}

std::vector<uint8_t> Open(const KeyPair& own, std::span<const uint8_t> associatedData,
                          std::span<const uint8_t> sealed) {
    // The smallest payload is 32 + 16 = 48 bytes, which is what an empty plaintext seals to.
    if (sealed.size() < EphemeralSize + TagSize) {
        throw TessarineException(ErrorCode::Malformed, "Sealed payload is too short.");
    }
    const auto ephemeralValue = sealed.first<EphemeralSize>();
    std::optional<Secret<32>> key;
    {
        const Secret<32> scalar = EdSecretToX25519(own.Secret());
        // This recomputes the holder's own X25519 value, which must equal the recipientValue that
        // Seal used; otherwise the salt differs and the tag check fails.
        const std::array<uint8_t, 32> ownValue = X25519Base(scalar.Span());
        key = SealKey(scalar.Span(), ephemeralValue, ephemeralValue, ownValue);
    }
    if (!key) {
        // The ephemeral value read from the file is of small order, so no shared secret exists.
        throw TessarineException(ErrorCode::CannotOpen, "This key cannot open the disk.");
    }
    auto plaintext =
        ChaCha20Poly1305Decrypt(key->Span(), SealNonce, associatedData, sealed.subspan(EphemeralSize));
    // A wrong key and altered bytes, in either the payload or the associated data, both fail the
    // same tag check and cannot be told apart.
    if (!plaintext) {
        throw TessarineException(ErrorCode::CannotOpen,
                                 "This key cannot open the disk, or the file was altered.");
    }
    return std::move(*plaintext);
}

std::vector<uint8_t> Argon2id(std::span<const uint8_t> password, std::span<const uint8_t, SaltSize> salt,
                              int32_t memoryKiB, int32_t iterations, size_t outputLength) {
    static_assert(SaltSize == crypto_pwhash_argon2id_SALTBYTES);
    // Negative values are clamped to 0 before widening so they cannot wrap into a large size; the
    // memoryKiB <= 0 test rejects them anyway. For example, 65,536 KiB is 67,108,864 bytes.
    const uint64_t memoryBytes = static_cast<uint64_t>(std::max<int32_t>(memoryKiB, 0)) * 1024;
    if (memoryKiB <= 0 || memoryBytes < crypto_pwhash_argon2id_MEMLIMIT_MIN ||
        memoryBytes > crypto_pwhash_argon2id_MEMLIMIT_MAX) {
        throw std::invalid_argument("Argon2id needs at least 8 KiB of memory.");
    }
    // Compared as int64_t so the unsigned library constant does not turn a negative iteration
    // count into a large positive one.
    if (iterations < static_cast<int64_t>(crypto_pwhash_argon2id_OPSLIMIT_MIN)) {
        throw std::invalid_argument("Argon2id needs at least one pass.");
    }
    if (outputLength < crypto_pwhash_argon2id_BYTES_MIN || outputLength > crypto_pwhash_argon2id_BYTES_MAX) {
        throw std::invalid_argument("Argon2id gives at least 16 bytes.");
    }
    Init();
    std::vector<uint8_t> output(outputLength);
    static const char nothing = 0;
    // As with DataOrEmpty, an empty password still needs a pointer that can be dereferenced.
    const char* passwordText = password.empty() ? &nothing : reinterpret_cast<const char*>(password.data());
    if (crypto_pwhash_argon2id(output.data(), output.size(), passwordText, password.size(), salt.data(),
                               static_cast<unsigned long long>(iterations), static_cast<size_t>(memoryBytes),
                               crypto_pwhash_argon2id_ALG_ARGON2ID13) != 0) {
        // Any non-zero return from crypto_pwhash_argon2id is reported as NotEnoughMemory.
        throw NotEnoughMemory();
    }
    return output;
}

} // namespace Tessarine::Crypto
