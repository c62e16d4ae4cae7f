// Disks with long custody chains in a library: found at start they wait for their check instead of
// holding the start up, then come in where the order file put them; the home's record of files
// checked in full spares later starts that check, for exactly the bytes that were checked and for
// nothing another program wrote; receiving splits into what a worker checks and what the library
// settles.

#include "LibraryTestSupport.h"
#include "app/library/Files.h"
#include "app/library/Library.h"
#include "app/library/VerifiedFiles.h"
#include "core/Envelope.h"
#include "core/TessarineException.h"
#include "tests/support/LongChain.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <thread>

namespace Tessarine::Win::App {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Testing::ReadBytes;
using ::testing::SizeIs;
using Testing::SomeKey;
using Testing::WriteBytes;
using Testing::WriteText;

namespace Chains = Tessarine::Testing;

constexpr size_t Long = Library::LongChainHops;

class LibraryLongChainTest : public Testing::LibraryFixture {
protected:
    void SetUp() override { own = Open()->Key(); }

    // The own disk after it went to the friend and came back, over and over: hops in all.
    Disk LongDisk(size_t hops, const std::map<size_t, Chains::HopFault>& faults = {}) const {
        return Chains::HandedOn(Disk::Create(*own, {}, 1'700'000'000), hops,
                                Chains::Alternating(*own, friendKey), faults);
    }
    std::filesystem::path Put(const Disk& disk) const {
        const std::filesystem::path path = DisksDir() / (Library::IdHex(disk) + ".vimble");
        WriteBytes(path, Library::AtRest(disk));
        return path;
    }
    // Checks every waiting disk as a worker would and lets the library take in what passed.
    static void CheckWaiting(Library& library) {
        const std::vector<WaitingDisk> waiting = library.Waiting();
        for (const WaitingDisk& disk : waiting)
            library.Admit(disk, Library::CheckAtRest(disk));
    }
    std::filesystem::path RecordFile() const { return AppDir() / VerifiedFiles::FileName; }
    // One that stamps its own sends in a blink.
    std::unique_ptr<Library> OpenQuick() {
        return std::make_unique<Library>(MakeHome(), Testing::QuickStamp);
    }

    std::optional<KeyPair> own;
    KeyPair friendKey = SomeKey(21);
};

TEST_F(LibraryLongChainTest, ALongDiskWaitsForItsCheckAndThenStandsWhereTheOrderFilePutIt) {
    const Disk first = Disk::Create(*own, {}, 1'700'000'001);
    const Disk longOne = LongDisk(Long);
    const Disk last = Disk::Create(*own, {}, 1'700'000'002);
    const Disk tooShortToWait = LongDisk(Long - 1);
    for (const Disk* disk : {&first, &longOne, &last, &tooShortToWait})
        Put(*disk);
    const std::string firstId = Library::IdHex(first), longId = Library::IdHex(longOne),
                      lastId = Library::IdHex(last), shortId = Library::IdHex(tooShortToWait);
    WriteText(AppDir() / "order", firstId + "\r\n" + longId + "\r\n" + lastId + "\r\n" + shortId + "\r\n");

    auto library = Open();
    EXPECT_THAT(CaddyIds(*library), ElementsAre(firstId, lastId, shortId)) << "opened at start";
    ASSERT_THAT(library->Waiting(), SizeIs(1));
    EXPECT_EQ(library->Waiting()[0].Path, DisksDir() / (longId + ".vimble"));
    EXPECT_FALSE(library->Waiting()[0].Verified) << "never checked in full before";
    EXPECT_FALSE(library->IsEmpty());

    // The order is saved while the disk waits: its line stays where it stood.
    const std::string madeId = Library::IdHex(*library->NewDisk());
    EXPECT_EQ(Testing::ReadText(AppDir() / "order"),
              madeId + "\r\n" + firstId + "\r\n" + longId + "\r\n" + lastId + "\r\n" + shortId + "\r\n");

    int changes = 0;
    library->Changed.Subscribe([&] { ++changes; });
    CheckWaiting(*library);
    EXPECT_THAT(library->Waiting(), IsEmpty());
    EXPECT_THAT(CaddyIds(*library), ElementsAre(madeId, firstId, longId, lastId, shortId));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(library->Find(longId)->Hops().size(), Long);
}

TEST_F(LibraryLongChainTest, TheRecordSparesTheCheckOfExactlyTheBytesThatPassedIt) {
    const Disk sound = LongDisk(Long);
    const std::filesystem::path path = Put(sound);
    {
        auto library = Open();
        ASSERT_THAT(library->Waiting(), SizeIs(1));
        CheckWaiting(*library);
        ASSERT_THAT(CaddyIds(*library), ElementsAre(Library::IdHex(sound)));
    }
    {
        auto library = Open();
        ASSERT_THAT(library->Waiting(), SizeIs(1));
        EXPECT_TRUE(library->Waiting()[0].Verified) << "the record holds the file checked at the last start";
        CheckWaiting(*library);
        EXPECT_THAT(CaddyIds(*library), ElementsAre(Library::IdHex(sound)));
    }

    // The same file with one signature broken, written over it by someone else: the record's
    // entry is for other bytes, so the file is checked in full and refused.
    const Disk forged = LongDisk(Long, {{Long / 2, Chains::HopFault::BadSignature}});
    const std::vector<uint8_t> forgedBytes = Library::AtRest(forged);
    WriteBytes(path, forgedBytes);
    {
        auto library = Open();
        ASSERT_THAT(library->Waiting(), SizeIs(1));
        EXPECT_FALSE(library->Waiting()[0].Verified);
        const CheckedDisk checked = Library::CheckAtRest(library->Waiting()[0]);
        ASSERT_TRUE(checked.Failure);
        EXPECT_THROW(std::rethrow_exception(checked.Failure), TessarineException);
        library->Admit(library->Waiting()[0], checked);
        EXPECT_THAT(library->Waiting(), IsEmpty());
        EXPECT_THAT(CaddyIds(*library), IsEmpty()) << "refused as at start";
        EXPECT_EQ(ReadBytes(path), forgedBytes) << "and left where it is";
    }

    // Another program's record, made with any key but the user's, vouching for the forged file.
    VerifiedFiles other(folder / "other-record", SomeKey(99));
    other.Note(path, Crypto::Sha256(forgedBytes));
    other.Save();
    other.Flush();
    std::filesystem::copy_file(folder / "other-record", RecordFile(),
                               std::filesystem::copy_options::overwrite_existing);
    {
        auto library = Open();
        ASSERT_THAT(library->Waiting(), SizeIs(1));
        EXPECT_FALSE(library->Waiting()[0].Verified) << "a record not made with the user's key holds nothing";
    }
}

TEST_F(LibraryLongChainTest, ADamagedRecordOnlyCostsTheFullCheck) {
    const Disk sound = LongDisk(Long);
    Put(sound);
    {
        auto library = Open();
        CheckWaiting(*library);
    }
    const std::vector<uint8_t> record = ReadBytes(RecordFile());
    ASSERT_FALSE(record.empty());
    const struct Case {
        const char* rule;
        std::vector<uint8_t> bytes;
    } damaged[] = {
        {"a flipped bit in an entry",
         [&] {
             auto b = record;
             b[20] ^= 0x01;
             return b;
         }()},
        {"cut short", std::vector<uint8_t>(record.begin(), record.end() - 1)},
        {"an entry too many",
         [&] {
             auto b = record;
             b.insert(b.end() - 32, 32, 0x00);
             return b;
         }()},
        {"empty", {}},
    };
    for (const auto& c : damaged) {
        WriteBytes(RecordFile(), c.bytes);
        auto library = Open();
        ASSERT_THAT(library->Waiting(), SizeIs(1)) << c.rule;
        EXPECT_FALSE(library->Waiting()[0].Verified) << c.rule;
        CheckWaiting(*library);
        EXPECT_THAT(CaddyIds(*library), ElementsAre(Library::IdHex(sound))) << c.rule;
    }
    auto library = Open();
    EXPECT_TRUE(library->Waiting()[0].Verified) << "written afresh once the file was checked again";
}

// The record is saved from the window's thread, and a sync may wait on a busy disk for most of a
// second: Save hands the record to a thread of its own, which writes the last one handed over, tries
// again after a failure and finishes before the record goes.
TEST_F(LibraryLongChainTest, TheRecordIsWrittenOffTheSaversThreadAndTheLastOneHandedOverWins) {
    struct Gate {
        std::mutex lock;
        std::condition_variable opened;
        bool open = false;
        int failures = 0;
        std::vector<size_t> entriesWritten;
        bool onSaversThread = false;
    } gate;
    const std::thread::id saver = std::this_thread::get_id();
    const auto write = [&](const std::filesystem::path& path, std::span<const uint8_t> bytes) {
        std::unique_lock held(gate.lock);
        if (std::this_thread::get_id() == saver) {
            gate.onSaversThread = true;
        } else {
            gate.opened.wait(held, [&] { return gate.open; });
        }
        if (gate.failures > 0) {
            --gate.failures;
            throw std::runtime_error("the disk is full");
        }
        WriteAtomic(path, bytes);
        gate.entriesWritten.push_back((bytes.size() - 12 - 32) / 32);
    };
    const auto setOpen = [&](bool open) {
        {
            const std::lock_guard held(gate.lock);
            gate.open = open;
        }
        gate.opened.notify_all();
    };
    const std::filesystem::path path = folder / "record";
    const KeyPair key = SomeKey(31);
    std::vector<std::pair<std::filesystem::path, Hash>> files;
    for (const char* name : {"a", "b", "c", "d", "e", "f"}) {
        files.emplace_back(folder / name, Crypto::Sha256(std::vector<uint8_t>(name, name + 1)));
        WriteText(files.back().first, name);
    }
    const auto held = [&](size_t file) { return VerifiedFiles(path, key).Holds(files[file].second); };

    auto record = std::make_unique<VerifiedFiles>(path, key, write);
    for (size_t file : {0, 1, 2}) {
        record->Note(files[file].first, files[file].second);
        record->Save();
    }
    EXPECT_FALSE(gate.onSaversThread);
    EXPECT_TRUE(record->Holds(files[2].second)) << "at once, in memory";
    setOpen(true);
    record->Flush();
    // The first record may be taken before the others come, or not.
    ASSERT_FALSE(gate.entriesWritten.empty());
    EXPECT_LE(gate.entriesWritten.size(), 2u) << "three records handed over, the last written";
    EXPECT_EQ(gate.entriesWritten.back(), 3u);
    EXPECT_TRUE(held(0) && held(1) && held(2));

    gate.failures = 1;
    record->Note(files[3].first, files[3].second);
    record->Save();
    record->Flush();
    EXPECT_FALSE(held(3)) << "the write failed";
    record->Save();
    record->Flush();
    EXPECT_TRUE(held(3)) << "and the next Save wrote it";

    setOpen(false);
    for (size_t file : {4, 5}) {
        record->Note(files[file].first, files[file].second);
        record->Save();
    }
    std::jthread opener([&] { setOpen(true); });
    record.reset();
    EXPECT_TRUE(held(4) && held(5)) << "written before the record went";
    EXPECT_FALSE(gate.onSaversThread);
}

TEST_F(LibraryLongChainTest, ALongDiskReceivedIsRecordedAsChecked) {
    auto library = OpenQuick();
    library->AddContact("Friend", friendKey.Public());
    const Disk atFriend = Chains::HandedOn(Disk::Create(friendKey, {}, 1'700'000'000), Long,
                                           Chains::Alternating(friendKey, SomeKey(22)));
    ASSERT_EQ(atFriend.Holder(), friendKey.Public());
    library->Receive(atFriend.Send(
        friendKey, own->Public(), SendOptions{.Stamp = library->Stamp(), .Seal = true, .At = 1'700'000'300}));
    ASSERT_THAT(library->Disks(), SizeIs(1));
    EXPECT_EQ(library->Disks()[0]->Hops().size(), Long + 1);
    library.reset();

    library = Open();
    ASSERT_THAT(library->Waiting(), SizeIs(1));
    EXPECT_TRUE(library->Waiting()[0].Verified) << "the check on arrival counts";
}

// An outbox entry whose kept copy holds a long chain waits for its check as the caddy's long disks
// do, instead of holding the start up, then joins the outbox in the order of sending; the record
// spares the next start the check; a kept copy that fails its check stays a set of files.
TEST_F(LibraryLongChainTest, ALongOutboxDiskWaitsForItsCheckAndThenJoinsTheOutbox) {
    // The outbox's files of a disk sent hoursAgo (the sent file's time is the time of sending).
    const auto putSent = [&](const Disk& kept, int hoursAgo, const std::string& stem) {
        const std::vector<uint8_t> sent =
            kept.Send(*own, friendKey.Public(), SendOptions{.Stamp = Testing::QuickStamp, .Seal = false});
        WriteBytes(OutgoingDir() / (stem + ".vimble"), sent);
        WriteBytes(OutgoingDir() / (stem + ".kept"), Library::AtRest(kept));
        std::filesystem::last_write_time(OutgoingDir() / (stem + ".vimble"),
                                         std::filesystem::file_time_type::clock::now() - std::chrono::hours(hoursAgo));
    };
    std::filesystem::create_directories(OutgoingDir());
    const Disk longOne = LongDisk(Long);
    ASSERT_EQ(longOne.Holder(), own->Public());
    const Disk shortOne = Disk::Create(*own, {}, 1'700'000'005);
    const std::string longId = Library::IdHex(longOne), shortId = Library::IdHex(shortOne);
    // Sent first, and found under another name: it joins before the later one, under its file id.
    putSent(longOne, 2, "sent-long");
    putSent(shortOne, 1, shortId);
    const auto outboxIds = [](const Library& library) {
        std::vector<std::string> ids;
        for (const OutgoingDisk& entry : library.Outgoing())
            ids.push_back(entry.Id);
        return ids;
    };
    {
        auto library = Open();
        EXPECT_THAT(outboxIds(*library), ElementsAre(shortId)) << "read at start";
        ASSERT_THAT(library->WaitingOutbox(), SizeIs(1));
        EXPECT_FALSE(library->WaitingOutbox()[0].Verified);
        EXPECT_FALSE(library->IsEmpty());
        int changes = 0;
        library->Changed.Subscribe([&] { ++changes; });
        const WaitingOutgoing waiting = library->WaitingOutbox()[0];
        library->AdmitOutgoing(waiting, Library::CheckAtRest(waiting));
        EXPECT_THAT(library->WaitingOutbox(), IsEmpty());
        EXPECT_THAT(outboxIds(*library), ElementsAre(longId, shortId));
        EXPECT_EQ(changes, 1);
        EXPECT_EQ(library->Outgoing()[0].Kept->Hops().size(), Long);
        EXPECT_TRUE(std::filesystem::exists(OutgoingDir() / (longId + ".kept"))) << "named by its file id";
    }
    {
        auto library = Open();
        ASSERT_THAT(library->WaitingOutbox(), SizeIs(1));
        EXPECT_TRUE(library->WaitingOutbox()[0].Verified) << "the record holds the kept copy checked before";
    }

    const Disk forged = LongDisk(Long, {{Long / 2, Chains::HopFault::BadSignature}});
    const std::vector<uint8_t> forgedBytes = Library::AtRest(forged);
    WriteBytes(OutgoingDir() / (longId + ".kept"), forgedBytes);
    auto library = Open();
    ASSERT_THAT(library->WaitingOutbox(), SizeIs(1));
    EXPECT_FALSE(library->WaitingOutbox()[0].Verified);
    const WaitingOutgoing waiting = library->WaitingOutbox()[0];
    const CheckedDisk checked = Library::CheckAtRest(waiting);
    ASSERT_TRUE(checked.Failure);
    library->AdmitOutgoing(waiting, checked);
    EXPECT_THAT(outboxIds(*library), ElementsAre(shortId)) << "refused";
    EXPECT_EQ(ReadBytes(OutgoingDir() / (longId + ".kept")), forgedBytes) << "and left where it is";
}

TEST_F(LibraryLongChainTest, ReceivingSettlesWithTheLibraryAsItIsWhenTheCheckEnds) {
    auto library = OpenQuick();
    const Disk made = Disk::Create(friendKey, {}, 1'700'000'000);
    const std::vector<uint8_t> file = made.Send(
        friendKey, own->Public(), SendOptions{.Stamp = library->Stamp(), .Seal = true, .At = 1'700'000'300});

    // Examined while the sender is a stranger: nothing is checked ahead.
    const ArrivingFile fromStranger = library->MakeIntake().Examine(file);
    EXPECT_FALSE(fromStranger.Checked);
    // The user makes them a contact before the result is settled: the file comes back to be checked.
    library->AddContact("Friend", friendKey.Public());
    const Bytes unchecked = library->Receive(fromStranger);
    ASSERT_TRUE(unchecked);
    EXPECT_THAT(library->Disks(), IsEmpty());
    EXPECT_THAT(library->Doorstep(), IsEmpty());
    library->Accept(library->MakeIntake().Check(*unchecked));
    EXPECT_THAT(CaddyIds(*library), SizeIs(1));

    // Examined while a contact, settled after they were removed: it waits at the door.
    const Disk other = Disk::Create(friendKey, {}, 1'700'000'001);
    const ArrivingFile fromContact = library->MakeIntake().Examine(
        other.Send(friendKey, own->Public(), SendOptions{.Stamp = library->Stamp(), .Seal = true}));
    EXPECT_TRUE(fromContact.Checked && fromContact.Checked->Received) << "checked ahead";
    library->RemoveContact("Friend");
    EXPECT_FALSE(library->Receive(fromContact));
    EXPECT_THAT(library->Doorstep(), SizeIs(1));
    EXPECT_THAT(library->Disks(), SizeIs(1));

    // A check stopped on its way is no verdict on the disk.
    std::stop_source stop;
    stop.request_stop();
    const CheckedDisk stopped = library->MakeIntake().Check(*library->Doorstep()[0].File, stop.get_token());
    EXPECT_THROW(std::rethrow_exception(stopped.Failure), OperationCancelled);
}

} // namespace
} // namespace Tessarine::Win::App
