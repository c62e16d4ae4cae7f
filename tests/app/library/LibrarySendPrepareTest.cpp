// Preparing a send through the library: the checks made before any stamping, the prepared send it
// keeps, and every way the preparation can end without one.

#include "app/library/Library.h"

#include "LibraryTestSupport.h"
#include "core/Envelope.h"
#include "core/TessarineException.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>

namespace Tessarine::Win::App {
namespace {

using Testing::Handed;
using Testing::SomeKey;

// Little memory, one iteration and 4 difficulty bits keep a real stamp search short.
constexpr StampParams TestStamp{.MemoryKiB = 8, .Iterations = 1, .DifficultyBits = 4};
// No worker is expected ever to find one.
constexpr StampParams Unreachable{.MemoryKiB = 8, .Iterations = 1, .DifficultyBits = 60};

// Turns the outcome of `function` into a string so that table rows can compare it. A cancellation
// is caught by its own handler ahead of the general one and reported as "cancelled".
template <typename Function>
std::string FailureOf(Function&& function) {
    try {
        function();
    } catch (const OperationCancelled&) {
        return "cancelled";
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

class LibrarySendPrepareTest : public Testing::LibraryFixture {
protected:
    // Unlike the fixture's Open, this builds the Library directly with the given stamp parameters.
    std::unique_ptr<Library> OpenWith(const StampParams& stamp) {
        return std::make_unique<Library>(MakeHome(), stamp);
    }
    const KeyPair bo = SomeKey(12);
};

TEST_F(LibrarySendPrepareTest, APreparedSendIsStampedForTheRecipientAndKeptWithTheCaddysDisk) {
    auto library = OpenWith(TestStamp);
    DiskPtr disk = library->NewDisk();
    const std::string id = Library::IdHex(*disk);
    std::atomic<uint64_t> lastTotal{0};
    std::atomic<int> reports{0};
    // The progress callback may run on worker threads, so both counters are atomic, and taking the
    // max keeps the largest total reported. get() waits for the preparation to finish.
    library->SendPrepareAsync(id, bo.Public(), true, [&](uint64_t total) {
        lastTotal = std::max<uint64_t>(lastTotal, total);
        ++reports;
    }, {}).get();

    std::optional<PreparedSend> prepared = library->Prepared(id);
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->Kept, disk);
    EXPECT_EQ(prepared->To, bo.Public());
    // The stamped file carries a sealed hop from the user's key whose stamp passes TestStamp.
    // Receiving it with the recipient's key shows it really is addressed there.
    const Envelope envelope = Envelope::Parse(*prepared->File);
    ASSERT_TRUE(envelope.Hop());
    EXPECT_TRUE(envelope.Sealed());
    EXPECT_EQ(envelope.Hop()->From(), library->Key().Public());
    EXPECT_TRUE(envelope.Hop()->CheckStamp(TestStamp));
    const Disk atBo = Disk::Receive(*prepared->File, bo, {.Stamp = TestStamp, .Stamps = StampCheck::Latest});
    EXPECT_EQ(atBo.Hops().size(), 1u);
    EXPECT_GE(reports.load(), 1);
    EXPECT_GE(lastTotal.load(), 1u);
    // The caddy still holds the same pointer, so preparing did not replace the disk.
    EXPECT_EQ(library->Find(id), disk) << "preparing leaves the caddy as it was";
}

TEST_F(LibrarySendPrepareTest, EveryWayAPreparationEndsWithoutAPreparedSend) {
    struct Row {
        const char* rule;
        StampParams stamp;
        std::function<std::string(Library&)> fileId;
        std::function<PublicKey(Library&)> to;
        bool cancelFirst;
        bool cancelWhileRunning;
        std::string failure;
    };
    auto newDisk = [](Library& library) { return Library::IdHex(*library.NewDisk()); };
    auto toBo = [this](Library&) { return bo.Public(); };
    const std::vector<Row> rows = {
        {"a disk not in the caddy", TestStamp, [](Library&) { return std::string(64, 'a'); }, toBo, false, false,
         "That disk is not in the caddy."},
        {"the own key as recipient", TestStamp, newDisk, [](Library& library) { return library.Key().Public(); },
         false, false, "That is your own key."},
        {"a disk held by someone else", TestStamp,
         [this](Library& library) {
             // Handed on already: the caddy copy's last hop names Bo.
             auto disk = std::make_shared<const Disk>(
                 Handed(Disk::Create(library.Key(), {}, 1'700'000'000), library.Key(), bo.Public()));
             // The caddy copy's last hop names another key, so the user is no longer the holder;
             // any recipient then fails the holder check.
             library.Store(disk);
             return Library::IdHex(*disk);
         },
         [](Library&) { return SomeKey(30).Public(); }, false, false,
         "Only the current holder can do that. This disk's chain ends at a different key."},
        {"cancelled before it starts", TestStamp, newDisk, toBo, true, false, "cancelled"},
        {"cancelled while the workers search", Unreachable, newDisk, toBo, false, true, "cancelled"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rule);
        // Each row gets a fresh app folder. The key stored in the home folder above it survives.
        std::filesystem::remove_all(AppDir());
        auto library = OpenWith(row.stamp);
        const std::string id = row.fileId(*library);
        std::stop_source cancel;
        if (row.cancelFirst)
            cancel.request_stop();
        std::atomic<bool> searching{false};
        std::shared_future<void> task = library->SendPrepareAsync(
            id, row.to(*library), true, [&](uint64_t) { searching = true; }, cancel.get_token());
        // Wait until the progress callback proves the search is running, then cancel, so it is the
        // running search that ends rather than a check made beforehand.
        if (row.cancelWhileRunning) {
            while (!searching)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            cancel.request_stop();
        }
        const std::string failure = FailureOf([&] { task.get(); });
        EXPECT_EQ(failure, row.failure);
        // None of the five endings leaves a prepared send behind.
        EXPECT_FALSE(library->Prepared(id));
    }
}

TEST_F(LibrarySendPrepareTest, PreparingTwiceKeepsTheSecondSend) {
    auto library = OpenWith(TestStamp);
    const std::string id = Library::IdHex(*library->NewDisk());
    library->SendPrepareAsync(id, bo.Public(), true, {}, {}).get();
    // The second preparation goes to another key and is unsealed; it replaces the first rather
    // than sitting beside it.
    library->SendPrepareAsync(id, SomeKey(31).Public(), false, {}, {}).get();
    std::optional<PreparedSend> prepared = library->Prepared(id);
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->To, SomeKey(31).Public());
    EXPECT_FALSE(Envelope::Parse(*prepared->File).Sealed());
    library->SendFinish(id);
    // SendFinish moves the prepared send into the outbox, where back() is the newest entry.
    EXPECT_EQ(library->Outgoing().back().To, SomeKey(31).Public());
}

TEST_F(LibrarySendPrepareTest, ClosingTheLibraryStopsAPreparationAndWaitsForIt) {
    auto library = OpenWith(Unreachable);
    const std::string id = Library::IdHex(*library->NewDisk());
    std::atomic<bool> searching{false};
    std::shared_future<void> task =
        library->SendPrepareAsync(id, bo.Public(), true, [&](uint64_t) { searching = true; }, {});
    while (!searching)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Destroying the library must stop the search and wait for it. The zero-second wait below
    // checks that the task had already finished by the time destruction returned.
    library.reset();
    ASSERT_EQ(task.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "ended before the library went";
    EXPECT_EQ(FailureOf([&] { task.get(); }), "cancelled");
}

} // namespace
} // namespace Tessarine::Win::App
