// Two homes passing one disk there and back, with nothing but their libraries: the sender's outbox
// empties when the disk comes home, and the sender then holds the longer history.

#include "app/library/Library.h"

#include "LibraryTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace Tessarine::Win::App {
namespace {

using Testing::TemporaryFolder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr StampParams TestStamp{.MemoryKiB = 8, .Iterations = 1, .DifficultyBits = 4};

class LibraryTwoHomesTest : public ::testing::Test {
protected:
    std::unique_ptr<Library> OpenHome(const TemporaryFolder& at) {
        return std::make_unique<Library>(
            App::Home(store, HomeEnvironment{at.Path().string(), "/nonexistent", at.Path()}), TestStamp);
    }

    // Prepares the send and finishes it, as the send sheet does.
    OutgoingDisk Send(Library& library, const std::string& fileId, const PublicKey& to) {
        library.SendPrepareAsync(fileId, to, true, {}, {}).get();
        return library.SendFinish(fileId);
    }

    TemporaryFolder homeA;
    TemporaryFolder homeB;
    std::shared_ptr<Testing::MemorySecretStore> store = std::make_shared<Testing::MemorySecretStore>();
};

TEST_F(LibraryTwoHomesTest, ADiskSentAndSentBackClearsTheOutboxAndCarriesTheLongerHistory) {
    auto a = OpenHome(homeA);
    auto b = OpenHome(homeB);
    a->AddContact("Bo", b->Key().Public());
    std::vector<std::string> arrivedAtA;
    a->Arrived.Subscribe([&](const std::string& id) { arrivedAtA.push_back(id); });

    const std::string madeId = Library::IdHex(*a->NewDisk());
    const OutgoingDisk going = Send(*a, madeId, b->Key().Public());
    EXPECT_THAT(a->Disks(), IsEmpty());
    ASSERT_EQ(a->Outgoing().size(), 1u);

    // A is a stranger to B: the disk waits at B's door until B lets it in.
    b->Receive(*going.File);
    ASSERT_EQ(b->Doorstep().size(), 1u);
    EXPECT_EQ(b->Doorstep()[0].From, a->Key().Public());
    EXPECT_THAT(b->Disks(), IsEmpty());
    b->AcceptDoorstep(b->Doorstep()[0]);
    EXPECT_THAT(b->Doorstep(), IsEmpty());
    ASSERT_EQ(b->Disks().size(), 1u);
    const DiskPtr atB = b->Disks()[0];
    EXPECT_EQ(atB->Hops().size(), 1u);
    EXPECT_EQ(atB->Holder(), b->Key().Public());

    const OutgoingDisk back = Send(*b, Library::IdHex(*atB), a->Key().Public());
    a->Receive(*back.File);

    EXPECT_THAT(a->Outgoing(), IsEmpty());
    EXPECT_TRUE(std::filesystem::is_empty(a->OutgoingDir()));
    ASSERT_EQ(a->Disks().size(), 1u);
    const DiskPtr home = a->Disks()[0];
    EXPECT_EQ(home->Id(), atB->Id());
    ASSERT_EQ(home->Hops().size(), 2u);
    EXPECT_TRUE(Library::HistoriesAgree(home->Hops(), atB->Hops()));
    EXPECT_EQ(home->Holder(), a->Key().Public());
    EXPECT_THAT(arrivedAtA, ElementsAre(Library::IdHex(*home)));
    EXPECT_EQ(b->Outgoing().size(), 1u) << "B's copy waits in B's outbox until handed over";

    // And so it stays after a new start.
    auto again = OpenHome(homeA);
    ASSERT_EQ(again->Disks().size(), 1u);
    EXPECT_EQ(again->Disks()[0]->Hops().size(), 2u);
    EXPECT_THAT(again->Outgoing(), IsEmpty());
}

} // namespace
} // namespace Tessarine::Win::App
