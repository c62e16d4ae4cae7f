/*
 * Keeps the authenticated set of content hashes for files already checked in full, loaded once
 * when constructed and rewritten in the background. Note gathers path and hash pairs. Save keeps
 * those whose path still exists, encodes them with an HMAC, and hands the bytes to the writer
 * thread through the shared Writing state under its lock. WriteHandedOver writes each handed-over
 * buffer with the lock released. Flush waits until nothing is pending and no write is running.
 * Decode accepts only the exact layout, size and tag that Encode produces.
 */
#include "app/library/VerifiedFiles.h"

#include "app/library/Files.h"
#include "app/library/IoError.h"
#include "app/library/LittleEndian.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <sys/stat.h>

namespace Tessarine::Win::App {

namespace {

constexpr std::array<uint8_t, 4> Magic{'T', 'S', 'V', 'F'};
constexpr uint32_t Version = 1;
constexpr size_t HeaderSize = 12;
constexpr size_t TagSize = 32;
constexpr std::string_view KeyLabel = "tessarine/verified-files/v1";

// Compared in full whatever the first difference, as a tag should be.
bool SameTag(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace

VerifiedFiles::VerifiedFiles(std::filesystem::path path, const KeyPair& key, Writer write)
    : path(std::move(path)), write(std::move(write)) {
    if (!this->write) {
        this->write = [](const std::filesystem::path& file, std::span<const uint8_t> bytes) {
            WriteAtomic(file, bytes);
        };
    }
    const std::span<const uint8_t> label(reinterpret_cast<const uint8_t*>(KeyLabel.data()), KeyLabel.size());
    // HKDF with an empty salt and a fixed label gives a MAC key distinct from the secret itself.
    Crypto::HkdfSha256(key.Secret(), {}, label, macKey.Span());
    try {
        // A missing, unreadable or oversized file leaves recorded empty; the IoError is swallowed,
        // so construction never fails on the record.
        if (const auto bytes = TryReadRegularFile(this->path, MaxFileBytes, FileAccess::InHome)) {
            recorded = Decode(*bytes);
        }
    } catch (const IoError&) {
    }
}

VerifiedFiles::~VerifiedFiles() {
    // The thread writes what it was handed before it sees the stop.
    if (writer.joinable()) {
        writer.request_stop();
        writer.join();
    }
}

bool VerifiedFiles::Holds(std::span<const uint8_t> file) const {
    return Holds(Crypto::Sha256(file));
}

void VerifiedFiles::Note(const std::filesystem::path& file, const Hash& content) {
    noted[file.string()] = content;
}

void VerifiedFiles::Save() {
    std::set<Hash> kept;
    for (const auto& [file, content] : noted) {
        struct stat status {};
        // lstat, so a noted path that is now a dangling link still counts as existing.
        if (::lstat(file.c_str(), &status) == 0) {
            kept.insert(content);
        }
    }
    {
        const std::lock_guard held(writing.lock);
        // A failed earlier write forces a rewrite even when the set is unchanged; reading the flag
        // also clears it.
        const bool failed = std::exchange(writing.failed, false);
        if ((kept == recorded && !failed) || kept.size() > MaxEntries) {
            return;
        }
        // Overwrites any buffer not yet taken, so several quick Saves cost one write, of the last
        // set.
        writing.next = Encode(kept);
    }
    // Set before the write lands, so Holds answers from the new set at once.
    recorded = std::move(kept);
    writing.changed.notify_all();
    if (!writer.joinable()) {
        writer = std::jthread([this](std::stop_token stop) { WriteHandedOver(stop); });
    }
}

void VerifiedFiles::Flush() {
    std::unique_lock held(writing.lock);
    writing.changed.wait(held, [this] { return !writing.next && !writing.busy; });
}

void VerifiedFiles::WriteHandedOver(std::stop_token stop) {
    std::unique_lock held(writing.lock);
    // The wait returns false only once stop is requested and nothing is pending, so a handed-over
    // buffer is still written.
    while (writing.changed.wait(held, stop, [this] { return writing.next.has_value(); })) {
        const std::vector<uint8_t> bytes = std::move(*writing.next);
        writing.next.reset();
        writing.busy = true;
        // The disk write runs unlocked so Save and Flush on the caller's thread never wait on it.
        held.unlock();
        bool written = true;
        try {
            write(path, bytes);
        } catch (...) {
            written = false;
        }
        held.lock();
        writing.busy = false;
        writing.failed = writing.failed || !written;
        writing.changed.notify_all();
    }
}

std::vector<uint8_t> VerifiedFiles::Encode(const std::set<Hash>& hashes) const {
    std::vector<uint8_t> bytes(Magic.begin(), Magic.end());
    PutUInt32(bytes, Version);
    PutUInt32(bytes, uint32_t(hashes.size()));
    for (const Hash& hash : hashes) {
        bytes.insert(bytes.end(), hash.begin(), hash.end());
    }
    const Hash tag = Crypto::HmacSha256(macKey.Span(), bytes);
    bytes.insert(bytes.end(), tag.begin(), tag.end());
    return bytes;
}

std::set<Hash> VerifiedFiles::Decode(std::span<const uint8_t> bytes) const {
    if (bytes.size() < HeaderSize + TagSize || !std::equal(Magic.begin(), Magic.end(), bytes.begin()) ||
        GetUInt32(bytes.subspan(4, 4)) != Version) {
        return {};
    }
    const uint32_t count = GetUInt32(bytes.subspan(8, 4));
    // The size must match the count exactly: two entries need 12 + 64 + 32 = 108 bytes.
    if (count > MaxEntries || bytes.size() != HeaderSize + 32 * size_t(count) + TagSize) {
        return {};
    }
    const auto body = bytes.first(bytes.size() - TagSize);
    if (!SameTag(Crypto::HmacSha256(macKey.Span(), body), bytes.last(TagSize))) {
        return {};
    }
    std::set<Hash> hashes;
    for (size_t at = HeaderSize; at < body.size(); at += 32) {
        Hash hash;
        std::copy_n(body.begin() + ptrdiff_t(at), 32, hash.begin());
        // Written in ascending order without repeats; anything else was not written here.
        if (!hashes.empty() && !(*hashes.rbegin() < hash)) {
            return {};
        }
        // Inserting at end with a hint keeps ascending input linear.
        hashes.insert(hashes.end(), hash);
    }
    return hashes;
}

} // namespace Tessarine::Win::App
