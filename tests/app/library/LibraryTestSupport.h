#pragma once
// A library in a throw-away profile home, and real disks with cheap stamps to put in its folders.

#include "app/library/Home.h"
#include "app/library/Library.h"
#include "app/library/MemorySecretStore.h"
#include "app/library/TemporaryFolder.h"
#include "core/Crypto.h"
#include "core/Disk.h"
#include "core/Envelope.h"
#include "core/Hop.h"
#include "core/KeyPair.h"

#include <array>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace Tessarine::Win::App::Testing {

// Small enough that a hop costs microseconds; stored disks are never stamp-checked anyway.
inline constexpr StampParams QuickStamp{.MemoryKiB = 8, .Iterations = 1, .DifficultyBits = 0};
// Stamps that are never found in a test's time: a send prepares until it is stopped.
inline constexpr StampParams EndlessStamp{.MemoryKiB = 8, .Iterations = 1, .DifficultyBits = 60};

inline KeyPair SomeKey(uint8_t seedByte) {
    std::array<uint8_t, 32> seed{};
    seed.fill(seedByte);
    return KeyPair(seed);
}

// The disk as its recipient has it after one more hand-over.
inline Disk Handed(const Disk& disk, const KeyPair& sender, const PublicKey& recipient, int64_t time = 1'700'000'100) {
    std::vector<Hop> hops = disk.Hops();
    hops.push_back(Hop::Create(sender, recipient, disk.Head(), disk.Volume().Hash(), disk.Label().Hash(), time,
                               QuickStamp));
    return Disk(disk.Genesis(), std::move(hops), disk.Label(), disk.Volume());
}

// The disk file of a disk handed to the recipient: in transit, with its envelope hop.
inline std::vector<uint8_t> InTransit(const Disk& disk, const KeyPair& sender, const PublicKey& recipient) {
    Hop hop = Hop::Create(sender, recipient, disk.Head(), disk.Volume().Hash(), disk.Label().Hash(), 1'700'000'200,
                          QuickStamp);
    return Envelope::Write(hop, disk.ToBytes(), false);
}

inline void WriteBytes(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    WriteText(path, std::string(bytes.begin(), bytes.end()));
}

// A disk file as a peer's program makes it: the peer's library sends a new disk of its own, sealed
// to the given key, and the file is written at the path. Gives the path and the disk id.
inline std::pair<std::filesystem::path, Hash> SentDiskFile(Library& from, const PublicKey& to,
                                                           const std::filesystem::path& path) {
    const std::string id = Library::IdHex(*from.NewDisk());
    from.SendPrepareAsync(id, to, true, {}, {}).get();
    const OutgoingDisk sent = from.SendFinish(id);
    WriteBytes(path, *sent.File);
    return {path, sent.Kept->Id()};
}

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::string text = ReadText(path);
    return {text.begin(), text.end()};
}

// Sets a file's last-write time to whole seconds since 1970.
inline void SetWriteTime(const std::filesystem::path& path, int64_t seconds) {
    timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

class LibraryFixture : public ::testing::Test {
protected:
    HomeEnvironment Environment() const {
        return HomeEnvironment{folder.Path().string(), "/nonexistent", folder.Path()};
    }
    App::Home MakeHome() const { return App::Home(store, Environment()); }
    std::unique_ptr<Library> Open() { return std::make_unique<Library>(MakeHome()); }

    std::filesystem::path AppDir() const { return folder / "app"; }
    std::filesystem::path DisksDir() const { return AppDir() / "disks"; }
    std::filesystem::path OutgoingDir() const { return AppDir() / "outgoing"; }

    // Files of a folder, by name.
    std::vector<std::string> Names(const std::filesystem::path& dir) const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::vector<std::string> CaddyIds(const Library& library) const {
        std::vector<std::string> ids;
        for (const DiskPtr& disk : library.Disks())
            ids.push_back(Library::IdHex(*disk));
        return ids;
    }

    TemporaryFolder folder;
    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
};

} // namespace Tessarine::Win::App::Testing
