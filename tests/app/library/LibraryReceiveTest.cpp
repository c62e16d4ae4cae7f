// Receiving into a library: every way Receive, the door and Accept can end, each on real disk files
// made by the core, checked by what the library holds, what it raised and what stands on file.

#include "app/library/Library.h"

#include "LibraryTestSupport.h"
#include "core/Envelope.h"
#include "core/TessarineException.h"
#include "core/Wrappers.h"

#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>

namespace Tessarine::Win::App {
namespace {

using Testing::Handed;
using Testing::SomeKey;
using Testing::WriteBytes;
using Testing::WriteText;

// Cheap, but with enough bits that a hop stamped for no difficulty usually fails the check.
constexpr StampParams TestStamp{.MemoryKiB = 8, .Iterations = 1, .DifficultyBits = 6};

// Builds the bytes of `from` sending the disk to `to`, sealed, at a fixed time, stamped with
// TestStamp unless a row passes weaker stamp settings to make a file the check should refuse.
std::vector<uint8_t> SendFile(const Disk& disk, const KeyPair& from, const PublicKey& to,
                              const StampParams& stamp = TestStamp) {
    return disk.Send(from, to, SendOptions{.Stamp = stamp, .Seal = true, .At = 1'700'000'300});
}

// Runs the core's own receive on a file with the test's stamp settings and the Latest stamp check.
// The result is the disk the library should end up holding, so rows Keep it under a name and
// compare its id with what the library raised and stored.
Disk ReceivedBy(std::span<const uint8_t> file, const KeyPair& own) {
    return Disk::Receive(file, own, VerifyOptions{.Stamp = TestStamp, .Stamps = StampCheck::Latest});
}

// Copies the text's characters byte for byte, so armoured text and plain prose can be fed to
// Receive like any file.
std::vector<uint8_t> AsBytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// A row's world: the library under test, the people around it, and the disks and files the row
// made, by the names its expectations use.
struct Scene {
    // Bound to the library the loop owns through a unique_ptr, so a Scene must not outlive its
    // row.
    Library& library;
    // The library's own key, taken from library->Key(), so files sent to me are addressed to this
    // library.
    const KeyPair& me;
    // The loop adds maker, bo and yan as contacts under these names, which is why a refusal can
    // read "(Bo)".
    KeyPair maker = SomeKey(11); // a contact, "Maker"
    KeyPair bo = SomeKey(12);    // a contact, "Bo"
    KeyPair yan = SomeKey(14);   // a contact, "Yan"
    // Not a contact, so a disk sent from this key goes to the door instead of being accepted.
    KeyPair stranger = SomeKey(13);
    KeyPair ann = SomeKey(15); // known to nobody here
    // Held as shared pointers to const disks so that a row can pass one straight to
    // Library::Store. Lookups by name use at(), so asking for a name that was never made throws.
    std::map<std::string, DiskPtr> disks = {};
    // The Forked handler reads files["forked"] with operator[], which makes an empty entry in rows
    // that never made one.
    std::map<std::string, std::vector<uint8_t>> files = {};

    // Replaces any earlier disk of the same name and returns a copy, so a row can send it at once
    // and still refer to it by name later.
    Disk Make(const std::string& name, const KeyPair& by, int64_t time = 1'700'000'000) {
        disks[name] = std::make_shared<const Disk>(Disk::Create(by, {}, time));
        return *disks[name];
    }
    // Names a disk made elsewhere, such as a ReceivedBy or Handed result, so that expectations can
    // use its id.
    void Keep(const std::string& name, Disk disk) { disks[name] = std::make_shared<const Disk>(std::move(disk)); }
    // Every expectation compares these hex strings, so two names whose disks share an id count as
    // the same entry.
    std::string Id(const std::string& name) const { return Library::IdHex(*disks.at(name)); }

    // Puts a disk on file in the caddy folder; Reload makes it held.
    void Hold(const std::string& name) { library.SaveDisk(*disks.at(name)); }
    // An outbox entry on file: the kept disk sent to someone.
    void InOutbox(const std::string& keptName, const std::string& fileName, const PublicKey& to) {
        // Writes exactly the three files per entry that the end-of-row check expects in the
        // outgoing folder. It also keeps the sent bytes under fileName, so the row can Receive
        // them back or have Bo receive them.
        const Disk& kept = *disks.at(keptName);
        files[fileName] = SendFile(kept, me, to);
        const std::filesystem::path dir = library.OutgoingDir();
        // The sealed file sent to `to`, named by the kept disk's id.
        WriteBytes(dir / (Id(keptName) + ".vimble"), files[fileName]);
        // The disk at rest beside it, in the same form the caddy folder uses.
        WriteBytes(dir / (Id(keptName) + ".kept"), Library::AtRest(kept));
        // The picture is only a placeholder text.
        WriteText(dir / (Id(keptName) + ".png"), "picture");
    }
};

// One row of the table. Each default means nothing is expected: no error, an empty caddy, outbox
// and door, no arrivals and no forks.
struct Case {
    const char* rule = "";
    std::function<void(Scene&)> arrange = {}; // followed by Reload
    std::function<void(Scene&)> act = {};
    std::string error = {};                  // empty: none
    // Compared in order against CaddyIds, so the first name must be the disk at the front.
    std::vector<std::string> caddy = {};     // names, front first
    std::vector<std::string> outbox = {};    // names of the kept disks
    // The expected Doorstep size after act.
    size_t door = 0;
    // Ids in the order the Arrived event raised them.
    std::vector<std::string> arrived = {};   // names
    // The number of times Forked was raised.
    int forked = 0;
    // The number of Changed events during act. It is checked only when zero or more.
    int changed = -1;                   // -1: not checked
    // False when a held disk was put in without any check, so that a new start would not load it.
    bool soundChains = true;
};

class LibraryReceiveTest : public Testing::LibraryFixture {
protected:
    // A second call opens another library over the same home and files. The loop's last check uses
    // this to see what a fresh start would load.
    std::unique_ptr<Library> OpenQuick() { return std::make_unique<Library>(MakeHome(), TestStamp); }

    // The expected lists it is compared with are built in sorted order.
    std::vector<std::string> FilesIn(const std::filesystem::path& dir) const { return Names(dir); }
};

// Each row starts from an empty app folder and a fresh library with three contacts. It runs
// arrange, then Reload, then act. It then checks the thrown text, the events raised, the caddy,
// door and outbox, and the files on disk.
TEST_F(LibraryReceiveTest, EveryOutcomeOfReceivingAndAccepting) {
    const std::vector<Case> cases = {
        {.rule = "the own outgoing file coming back is taken back",
         .arrange = [](Scene& s) {
             // An own disk sent to Bo, leaving an outbox entry. Receiving that same file moves it
             // back to the caddy and empties the outbox.
             s.Make("mine", s.me);
             s.InOutbox("mine", "sent", s.bo.Public());
         },
         .act = [](Scene& s) { s.library.Receive(s.files["sent"]); },
         .caddy = {"mine"},
         .arrived = {"mine"}},
        {.rule = "the own outgoing file as armoured text is taken back too",
         .arrange = [](Scene& s) {
             s.Make("mine", s.me);
             s.InOutbox("mine", "sent", s.stranger.Public());
         },
         .act = [](Scene& s) {
             // The same outcome as the raw bytes, so Receive unwraps armour before matching the
             // outbox.
             std::string armour = Wrappers::Armor(s.files["sent"]);
             s.library.Receive(AsBytes(armour));
         },
         .caddy = {"mine"},
         .arrived = {"mine"}},
        {.rule = "bytes that are no disk, zip or armour are not a Tessarine disk",
         .act = [](Scene& s) { s.library.Receive(AsBytes("Dear Bo, here it is.")); },
         .error = "That is not a Tessarine disk. This is not a disk file."},
        {.rule = "a disk at rest is refused",
         .act = [](Scene& s) { s.library.Receive(Library::AtRest(s.Make("theirs", s.maker))); },
         .error = "That is a disk at rest, not one sent to you. Only its holder's own app opens it.",
         .changed = 0},
        {.rule = "a disk for a contact's key is refused with the contact's name",
         .act = [](Scene& s) { s.library.Receive(SendFile(s.Make("d", s.maker), s.maker, s.bo.Public())); },
         .error = "That disk is addressed to someone else (Bo)."},
        {.rule = "a disk for an unknown key is refused with the key's short text",
         .act = [](Scene& s) { s.library.Receive(SendFile(s.Make("d", s.maker), s.maker, s.ann.Public())); },
         .error = "That disk is addressed to someone else (" + SomeKey(15).Public().ShortText() + ")."},
        {.rule = "a stranger's disk waits at the door",
         .act = [](Scene& s) { s.library.Receive(SendFile(s.Make("d", s.stranger), s.stranger, s.me.Public())); },
         .door = 1,
         .changed = 1},
        {.rule = "a stranger's disk received twice waits at the door once",
         .act = [](Scene& s) {
             // The door keeps one entry, while Changed counts two across the two calls.
             std::vector<uint8_t> file = SendFile(s.Make("d", s.stranger), s.stranger, s.me.Public());
             s.library.Receive(file);
             s.library.Receive(AsBytes(Wrappers::Armor(file)));
         },
         .door = 1,
         .changed = 2},
        {.rule = "a door entry let in is accepted",
         .act = [](Scene& s) {
             std::vector<uint8_t> file = SendFile(s.Make("d", s.stranger), s.stranger, s.me.Public());
             // Computed from the same file before Receive, so its id is the one AcceptDoorstep
             // should store and raise.
             s.Keep("arrived", ReceivedBy(file, s.me));
             s.library.Receive(file);
             s.library.AcceptDoorstep(s.library.Doorstep().front());
         },
         .caddy = {"arrived"},
         .arrived = {"arrived"}},
        {.rule = "a door entry refused is gone",
         .act = [](Scene& s) {
             s.library.Receive(SendFile(s.Make("d", s.stranger), s.stranger, s.me.Public()));
             // Changed counts two across the two calls: one for the arrival at the door and one
             // for the refusal.
             s.library.RefuseDoorstep(s.library.Doorstep().front());
         },
         .changed = 2},
        {.rule = "a door entry whose check fails has left the door all the same",
         .act = [](Scene& s) {
             std::vector<uint8_t> file = SendFile(s.Make("d", s.stranger), s.stranger, s.me.Public());
             // Receive must not throw here. If it did, AcceptDoorstep would never run and the door
             // would still hold one entry, but the row expects it empty. So the failing check
             // happens at accept time, and the entry leaves the door anyway.
             file[Envelope::HeaderSize + Hop::Size - 1] ^= 0x01; // the envelope hop's signature
             s.library.Receive(file);
             s.library.AcceptDoorstep(s.library.Doorstep().front());
         },
         .error = "The sender's signature on the envelope is not valid."},
        {.rule = "a contact's disk is accepted at once and stands at the front",
         .arrange = [](Scene& s) {
             s.Make("other", s.me);
             // Held before act, so the expected order proves a newly accepted disk goes in front
             // of it.
             s.Hold("other");
         },
         .act = [](Scene& s) {
             // From a contact, so no door step is needed and Arrived is raised during Receive.
             std::vector<uint8_t> file = SendFile(s.Make("d", s.maker), s.maker, s.me.Public());
             s.Keep("arrived", ReceivedBy(file, s.me));
             s.library.Receive(file);
         },
         .caddy = {"arrived", "other"},
         .arrived = {"arrived"}},
        {.rule = "a contact's disk received twice is refused the second time",
         .act = [](Scene& s) {
             std::vector<uint8_t> file = SendFile(s.Make("d", s.maker), s.maker, s.me.Public());
             s.Keep("arrived", ReceivedBy(file, s.me));
             s.library.Receive(file);
             // Throws, yet the first copy stays held and Arrived is counted once.
             s.library.Receive(file);
         },
         .error = "You already have this disk, with this history or a longer one.",
         .caddy = {"arrived"},
         .arrived = {"arrived"}},
        {.rule = "a newest hop stamped below the difficulty is refused by the core",
         .act = [](Scene& s) {
             const Disk d = s.Make("d", s.maker);
             std::vector<uint8_t> file;
             // A stamp made at zero difficulty can still meet TestStamp by chance. Resending until
             // the newest hop fails the check makes the refusal certain.
             do
                 file = SendFile(d, s.maker, s.me.Public(), {.MemoryKiB = 8, .Iterations = 1, .DifficultyBits = 0});
             while (Envelope::Parse(file).Hop()->CheckStamp(TestStamp));
             s.library.Receive(file);
         },
         .error = "The envelope is not stamped."},
        {.rule = "a longer agreeing history replaces the held version, its files and any stale sidecar",
         .arrange = [](Scene& s) {
             const Disk d = s.Make("d", s.maker);
             // The held version is d passed maker to ann to me. It is sent on to Bo and back
             // below, so the arriving history extends it.
             s.Keep("held", Handed(Handed(d, s.maker, s.ann.Public()), s.ann, s.me.Public()));
             s.Hold("held");
             // A second held disk, so the expected caddy shows the replacement taking the front
             // rather than the held version's place.
             s.Make("other", s.me, 1'700'000'001);
             s.Hold("other");
             s.Keep("atBo", Handed(*s.disks["held"], s.me, s.bo.Public()));
             // Bo sends the longer version back, and `arrived` is what receiving it should store.
             s.files["back"] = SendFile(*s.disks["atBo"], s.bo, s.me.Public());
             s.Keep("arrived", ReceivedBy(s.files["back"], s.me));
             // Sidecars for both ids, which the row's rule expects to be gone once the replacement
             // is stored.
             WriteText(s.library.LabelFile(s.Id("held")), "sidecar of the held version");
             WriteText(s.library.LabelFile(s.Id("arrived")), "a stale sidecar");
             // An order file listing other before held, with CRLF line ends. After the receive,
             // the caddy must still put arrived first.
             WriteBytes(s.library.OrderFile(), AsBytes(s.Id("other") + "\r\n" + s.Id("held") + "\r\n"));
         },
         .act = [](Scene& s) { s.library.Receive(s.files["back"]); },
         .caddy = {"arrived", "other"},
         .arrived = {"arrived"}},
        {.rule = "a shorter agreeing history is refused",
         .arrange = [](Scene& s) {
             s.files["first"] = SendFile(s.Make("d", s.maker), s.maker, s.me.Public());
             const Disk first = ReceivedBy(s.files["first"], s.me);
             // The held copy went me to Bo and back, so its history extends the one in
             // files["first"]. Receiving that first file again is refused.
             s.Keep("held", Handed(Handed(first, s.me, s.bo.Public()), s.bo, s.me.Public()));
             s.Hold("held");
         },
         .act = [](Scene& s) { s.library.Receive(s.files["first"]); },
         .error = "You already have this disk, with this history or a longer one.",
         .caddy = {"held"}},
        {.rule = "a history that disagrees with the held version without a fork is refused",
         .arrange = [](Scene& s) {
             // A version whose first hop was signed by someone who never held the disk: it can only
             // be held because nothing checked it, and the two chains then part without proof.
             const Disk d = s.Make("d", s.maker);
             std::vector<Hop> hops{Hop::Create(s.ann, s.me.Public(), d.Id(), d.Volume().Hash(), d.Label().Hash(),
                                               1'700'000'100, Testing::QuickStamp)};
             // Built straight from d's genesis, label and volume with the one foreign hop. It is
             // never written to the caddy folder before Reload.
             s.Keep("held", Disk(d.Genesis(), std::move(hops), d.Label(), d.Volume()));
         },
         .act = [](Scene& s) {
             // Stored during act, after the handlers subscribed, which is why Arrived lists held.
             // soundChains is false because a new start would not load this unchecked version.
             s.library.Store(s.disks["held"]);
             // The maker's genuine send starts with a hop by the maker, while the held one starts
             // with ann's. Their first hops already differ.
             s.library.Receive(SendFile(*s.disks["d"], s.maker, s.me.Public()));
         },
         .error = "This disk's history does not match the one you have.",
         .caddy = {"held"},
         .arrived = {"held"},
         .soundChains = false},
        {.rule = "two continuations signed by one holder raise a fork and store nothing",
         .arrange = [](Scene& s) {
             const Disk d = s.Make("d", s.maker);
             // The held version: d sent by the maker to me.
             s.Keep("held", ReceivedBy(SendFile(d, s.maker, s.me.Public()), s.me));
             s.Hold("held");
             // d passed by the maker to Yan and then on to me. Its first hop, like the held one's,
             // is signed by the maker but names another recipient. That gives two continuations
             // from one holder. No error is thrown, the caddy keeps only held, and Forked carries
             // the arriving copy.
             s.files["forked"] = SendFile(Handed(d, s.maker, s.yan.Public()), s.yan, s.me.Public());
         },
         .act = [](Scene& s) { s.library.Receive(s.files["forked"]); },
         .caddy = {"held"},
         .forked = 1},
        {.rule = "a disk coming back after further hops clears its outbox entry and is stored",
         .arrange = [](Scene& s) {
             s.Make("mine", s.me);
             s.InOutbox("mine", "sent", s.bo.Public());
             // Bo receives the outbox file and sends it back, so the returning history has further
             // hops than the kept disk.
             const Disk atBo = ReceivedBy(s.files["sent"], s.bo);
             s.files["back"] = SendFile(atBo, s.bo, s.me.Public());
             s.Keep("arrived", ReceivedBy(s.files["back"], s.me));
         },
         .act = [](Scene& s) { s.library.Receive(s.files["back"]); },
         .caddy = {"arrived"},
         .arrived = {"arrived"}},
        {.rule = "a disk coming back that is already held is refused and clears its outbox entry all the same",
         .arrange = [](Scene& s) {
             s.Make("mine", s.me);
             s.InOutbox("mine", "sent", s.bo.Public());
             s.files["back"] = SendFile(ReceivedBy(s.files["sent"], s.bo), s.bo, s.me.Public());
             s.Keep("arrived", ReceivedBy(s.files["back"], s.me));
             // Already in the caddy before Reload, so Receive refuses it. The row still expects
             // the outbox and its three files cleared.
             s.Hold("arrived");
         },
         .act = [](Scene& s) { s.library.Receive(s.files["back"]); },
         .error = "You already have this disk, with this history or a longer one.",
         .caddy = {"arrived"}},
        {.rule = "an outbox entry stays when the arriving copy is another disk",
         .arrange = [](Scene& s) {
             s.Make("mine", s.me);
             s.InOutbox("mine", "sent", s.bo.Public());
         },
         .act = [](Scene& s) {
             // A different disk from a contact, so the outbox entry for mine stays. The arrival
             // snapshot shows that entry too.
             std::vector<uint8_t> file = SendFile(s.Make("d", s.maker), s.maker, s.me.Public());
             s.Keep("arrived", ReceivedBy(file, s.me));
             s.library.Receive(file);
         },
         .caddy = {"arrived"},
         .outbox = {"mine"},
         .arrived = {"arrived"}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        // Wiping the folder keeps one row's files from reaching the next.
        std::filesystem::remove_all(AppDir());
        auto library = OpenQuick();
        Scene scene{*library, library->Key()};
        library->AddContact("Maker", scene.maker.Public());
        library->AddContact("Bo", scene.bo.Public());
        library->AddContact("Yan", scene.yan.Public());
        // Whatever arrange wrote to disk, through Hold, InOutbox or the order file, takes effect
        // only through this Reload.
        if (c.arrange)
            c.arrange(scene);
        library->Reload();

        int changed = 0;
        int forked = 0;
        std::vector<std::string> arrived;
        // The handlers subscribe after arrange and Reload, so the counters see only what act
        // causes.
        library->Changed.Subscribe([&] { ++changed; });
        // Whoever answers an arrival sees the outbox already settled.
        std::vector<std::vector<std::string>> outboxAtArrival;
        library->Arrived.Subscribe([&](const std::string& id) {
            arrived.push_back(id);
            outboxAtArrival.emplace_back();
            for (const OutgoingDisk& entry : library->Outgoing())
                outboxAtArrival.back().push_back(entry.Id);
        });
        library->Forked.Subscribe([&](const ForkedDisk& fork) {
            ++forked;
            // ASSERT_TRUE inside the lambda returns only from the handler, not from the test.
            ASSERT_TRUE(fork.Arrived);
            EXPECT_EQ(Library::IdHex(*fork.Arrived), Library::IdHex(ReceivedBy(scene.files["forked"], scene.me)));
        });

        std::string error;
        try {
            c.act(scene);
        } catch (const std::exception& e) {
            // Any std::exception's text is compared exactly with the row's. The empty string means
            // act threw nothing.
            error = e.what();
        }
        EXPECT_EQ(error, c.error);

        // Maps row names through Scene::Id. A name with no disk in the scene throws out_of_range
        // here.
        auto ids = [&](const std::vector<std::string>& names) {
            std::vector<std::string> result;
            for (const std::string& name : names)
                result.push_back(scene.Id(name));
            return result;
        };
        EXPECT_EQ(CaddyIds(*library), ids(c.caddy));
        EXPECT_EQ(arrived, ids(c.arrived));
        EXPECT_EQ(library->Doorstep().size(), c.door);
        EXPECT_EQ(forked, c.forked);
        if (c.changed >= 0) {
            EXPECT_EQ(changed, c.changed);
        }
        std::vector<std::string> outboxIds;
        for (const OutgoingDisk& entry : library->Outgoing())
            outboxIds.push_back(entry.Id);
        EXPECT_EQ(outboxIds, ids(c.outbox));
        for (const std::vector<std::string>& atArrival : outboxAtArrival)
            EXPECT_EQ(atArrival, outboxIds) << "the outbox when the disk arrived";

        // On file exactly what is held: one disk file per caddy disk and no sidecar, the outbox's
        // three files per entry, and an order that brings the caddy back as it stands.
        std::vector<std::string> diskFiles;
        // One .vimble file per caddy disk, sorted to match the folder listing. Any leftover
        // sidecar or replaced version's file would fail the comparison.
        for (const std::string& id : ids(c.caddy))
            diskFiles.push_back(id + ".vimble");
        std::sort(diskFiles.begin(), diskFiles.end());
        EXPECT_EQ(FilesIn(DisksDir()), diskFiles);
        std::vector<std::string> outboxFiles;
        // The three extensions are listed in alphabetical order, which matches a sorted listing
        // while each row has at most one outbox entry.
        for (const std::string& id : ids(c.outbox))
            for (const char* extension : {".kept", ".png", ".vimble"})
                outboxFiles.push_back(id + extension);
        EXPECT_EQ(FilesIn(OutgoingDir()), outboxFiles);
        // Each held disk's file must hold exactly its at-rest bytes, so a replaced version must
        // also have its file rewritten.
        for (const DiskPtr& held : library->Disks())
            EXPECT_EQ(Library::AtRest(*held), Testing::ReadBytes(DisksDir() / (Library::IdHex(*held) + ".vimble")));
        if (c.soundChains) {
            // A second library over the same files must bring the caddy back in the same order.
            // This proves the order file and disk files agree with what is held in memory.
            EXPECT_EQ(CaddyIds(*OpenQuick()), ids(c.caddy));
        }
    }
}

TEST_F(LibraryReceiveTest, AForkedCopyStoredBesideTheHeldOneMakesTwoVersions) {
    auto library = OpenQuick();
    const KeyPair maker = SomeKey(11);
    const KeyPair yan = SomeKey(14);
    library->AddContact("Maker", maker.Public());
    library->AddContact("Yan", yan.Public());
    const Disk d = Disk::Create(maker, {}, 1'700'000'000);
    // The first copy comes from a contact, so it is stored at once as d's single version.
    library->Receive(SendFile(d, maker, library->Key().Public()));

    std::vector<ForkedDisk> forks;
    library->Forked.Subscribe([&](const ForkedDisk& fork) { forks.push_back(fork); });
    // Yan's copy continues d with a different first hop by the maker, so it raises Forked instead
    // of being stored.
    library->Receive(SendFile(Handed(d, maker, yan.Public()), yan, library->Key().Public()));
    ASSERT_EQ(forks.size(), 1u);
    EXPECT_EQ(library->VersionCount(d), 1u);

    // Storing the fork's copy keeps it beside the held version rather than replacing it.
    library->Store(forks[0].Arrived);
    EXPECT_EQ(library->VersionCount(d), 2u);
    std::vector<DiskPtr> versions = library->VersionsOf(d);
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_EQ(versions[0], forks[0].Arrived) << "the stored copy stands first";
    // A disk created again by the same maker at the same time is not counted as a version of d.
    EXPECT_EQ(library->VersionCount(Disk::Create(maker, {}, 1'700'000'000)), 0u);
}

TEST_F(LibraryReceiveTest, HistoriesAgreeWhenTheShorterIsAPrefixOfTheLonger) {
    const KeyPair maker = SomeKey(1);
    const KeyPair other = SomeKey(2);
    const Disk d = Disk::Create(maker, {}, 1'700'000'000);
    // one has one hop and two extends it. elsewhere has one hop whose recipient differs from
    // one's, so it agrees with neither.
    const Disk one = Handed(d, maker, other.Public());
    const Disk two = Handed(one, other, maker.Public());
    const Disk elsewhere = Handed(d, maker, SomeKey(3).Public());
    struct Row {
        const char* rule;
        // References into the disks above, which outlive the rows.
        const std::vector<Hop>& a;
        const std::vector<Hop>& b;
        bool agree;
    };
    const Row rows[] = {
        {"two empty lists", d.Hops(), d.Hops(), true},
        {"empty and any", d.Hops(), two.Hops(), true},
        {"a prefix", one.Hops(), two.Hops(), true},
        {"the longer first", two.Hops(), one.Hops(), true},
        {"the same", two.Hops(), two.Hops(), true},
        {"differing at the first hop", one.Hops(), elsewhere.Hops(), false},
        {"a longer list differing early", two.Hops(), elsewhere.Hops(), false},
    };
    // Histories agree exactly when one is a prefix of the other, whichever is passed first.
    for (const Row& row : rows)
        EXPECT_EQ(Library::HistoriesAgree(row.a, row.b), row.agree) << row.rule;
}

TEST_F(LibraryReceiveTest, TakingBackReplacesACaddyDuplicateAndAnUnknownIdDoesNothing) {
    auto library = OpenQuick();
    const Disk mine = Disk::Create(library->Key(), {}, 1'700'000'000);
    const std::string id = Library::IdHex(mine);
    // The entry is written by hand without a picture, and Reload still loads it.
    WriteBytes(OutgoingDir() / (id + ".vimble"), SendFile(mine, library->Key(), SomeKey(12).Public()));
    WriteBytes(OutgoingDir() / (id + ".kept"), Library::AtRest(mine));
    library->Reload();
    ASSERT_EQ(library->Outgoing().size(), 1u);
    // The same disk in the caddy as well, as an interrupted send would leave it.
    library->Store(std::make_shared<const Disk>(mine));

    // An id matching no outbox entry leaves the outbox as it was, and the call does not throw.
    library->TakeBack(std::string(64, '0'));
    EXPECT_EQ(library->Outgoing().size(), 1u);

    // Taking back a disk already in the caddy leaves a single caddy entry for it. It also removes
    // the outbox entry and every file in the outgoing folder.
    library->TakeBack(id);
    EXPECT_EQ(CaddyIds(*library), std::vector<std::string>{id});
    EXPECT_TRUE(library->Outgoing().empty());
    EXPECT_THAT(Names(OutgoingDir()), ::testing::IsEmpty());
}

} // namespace
} // namespace Tessarine::Win::App
