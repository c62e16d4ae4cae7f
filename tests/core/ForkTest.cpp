/*
 * Tests for fork detection between two copies of one disk. `Fork::Find` compares their hop chains
 * and reports a fork only at a hop where the same holder signed two different valid hops from the
 * same head. It gives the 1-based hop number, the signer as `By`, and both hops. Diverging chains
 * that lack that proof give no fork, and copies of different disks are refused. `IsDoubleSigned`
 * is the pairwise test.
 */
#include "core/Fork.h"

#include "DiskTestSupport.h"
#include "core/Disk.h"
#include "core/KeyPair.h"

#include <gtest/gtest.h>

namespace Tessarine {
namespace {

using namespace TestData;

const KeyPair Ann = TestKey(1);
const KeyPair Ben = TestKey(2);
const KeyPair Cat = TestKey(3);
const KeyPair Dan = TestKey(4);

// `hopNumber` counts from 1, so hop 2 is `Hops()[1]`. The pointers point into disks that outlive
// the case table.
struct Expected {
    int32_t hopNumber;
    // Which hops of the two disks the fork must hold.
    const Hop* first;
    const Hop* second;
};

TEST(Fork, FindsADiskSentTwiceFromOneHead) {
    const Disk made = Disk::Create(Ann, {}, 1'700'000'000);
    const Disk atBen = Handed(made, Ann, Ben.Public());
    // Ben copies the file and sends both copies on.
    const Disk toCat = Handed(atBen, Ben, Cat.Public(), 1'700'000'200);
    const Disk toDan = Handed(atBen, Ben, Dan.Public(), 1'700'000'200);
    const Disk toCatAgain = Handed(atBen, Ben, Cat.Public(), 1'700'000'200);
    const Disk catOnward = Handed(toCat, Cat, Ann.Public());
    const Disk danOnward = Handed(toDan, Dan, Ann.Public());
    // Hop 2 differs from Ben's but was signed by Ann, who no longer held the disk: no proof.
    const Disk annAgain = Handed(atBen, Ann, Dan.Public());
    // The second hop is Ben's hop to Dan with a signature byte flipped, so it no longer verifies
    // and cannot prove a fork.
    const Disk badSignature = WithHops(atBen, {atBen.Hops()[0], [&] {
                                                   auto bytes = toDan.Hops()[1].ToBytes();
                                                   bytes[200] ^= 1;
                                                   return Hop::Parse(bytes);
                                               }()});
    const Disk badSignatureOnward = Handed(badSignature, Dan, Ann.Public());
    // Ann herself sent the disk twice from its genesis.
    const Disk otherStart = Handed(made, Ann, Cat.Public());

    const struct Case {
        const char* rule;
        const Disk& a;
        const Disk& b;
        std::optional<Expected> fork;
    } cases[] = {
        {"identical chains", toCat, toCat, std::nullopt},
        {"one chain continues the other", toCat, catOnward, std::nullopt},
        {"the longer first", catOnward, atBen, std::nullopt},
        {"no hops at all", made, made, std::nullopt},
        {"two recipients", toCat, toDan, Expected{2, &toCat.Hops()[1], &toDan.Hops()[1]}},
        {"swapped", toDan, toCat, Expected{2, &toDan.Hops()[1], &toCat.Hops()[1]}},
        {"the same recipient twice", toCat, toCatAgain, Expected{2, &toCat.Hops()[1], &toCatAgain.Hops()[1]}},
        {"later hops do not matter", catOnward, danOnward, Expected{2, &catOnward.Hops()[1], &danOnward.Hops()[1]}},
        {"different senders", toCat, annAgain, std::nullopt},
        {"a bad signature, later hops differing too", catOnward, badSignatureOnward, std::nullopt},
        {"the first hops differ", toCat, otherStart, Expected{1, &toCat.Hops()[0], &otherStart.Hops()[0]}},
    };
    // `Find` returns no value for chains that agree, for one chain being a prefix of the other,
    // and for divergences that fail the proof.
    for (const auto& c : cases) {
        const auto fork = Fork::Find(c.a, c.b);
        ASSERT_EQ(fork.has_value(), c.fork.has_value()) << c.rule;
        if (!fork) {
            continue;
        }
        EXPECT_EQ(fork->HopNumber, c.fork->hopNumber) << c.rule;
        EXPECT_EQ(fork->By, c.fork->first->From()) << c.rule;
        EXPECT_TRUE(fork->First.SameBytes(*c.fork->first)) << c.rule;
        EXPECT_TRUE(fork->Second.SameBytes(*c.fork->second)) << c.rule;
    }
    // `By` names the key that signed both hops, here Ben.
    EXPECT_EQ(Fork::Find(toCat, toDan)->By, Ben.Public());
}

// Two disks created by the same key at the same time are still different disks. `Find` refuses
// them instead of returning no fork.
TEST(Fork, TwoDifferentDisksAreNoFork) {
    const Disk one = Disk::Create(Ann, {}, 1'700'000'000);
    const Disk two = Disk::Create(Ann, {}, 1'700'000'000);
    EXPECT_EQ(RefusalOf([&] { Fork::Find(one, Handed(two, Ann, Ben.Public())); }),
              (Refusal{ErrorCode::WrongState, "Those are two different disks."}));
}

// Each check removes one condition from a true double signature: a different record, one signer,
// one previous record, and signatures that verify.
TEST(Fork, DoubleSignedNeedsEveryCondition) {
    const Disk made = Disk::Create(Ann, {}, 1'700'000'000);
    const Hop toBen = HopFrom(made, Ann, Ben.Public());
    const Hop toCat = HopFrom(made, Ann, Cat.Public());
    const Hop fromBen = HopFrom(made, Ben, Cat.Public());
    // Ann signs from the head after the first hop, so its previous record differs from `toBen`'s.
    const Hop elsewhere = HopFrom(Handed(made, Ann, Ben.Public()), Ann, Cat.Public());
    EXPECT_TRUE(Fork::IsDoubleSigned(toBen, toCat));
    EXPECT_FALSE(Fork::IsDoubleSigned(toBen, toBen)) << "the same record";
    EXPECT_FALSE(Fork::IsDoubleSigned(toBen, fromBen)) << "two signers";
    EXPECT_FALSE(Fork::IsDoubleSigned(toBen, elsewhere)) << "two previous records";
    auto forged = toCat.ToBytes();
    // Flips a byte late in the hop so its signature no longer verifies. The check is made in both
    // argument orders.
    forged[239] ^= 1;
    EXPECT_FALSE(Fork::IsDoubleSigned(toBen, Hop::Parse(forged))) << "a signature that does not verify";
    EXPECT_FALSE(Fork::IsDoubleSigned(Hop::Parse(forged), toBen));
}

} // namespace
} // namespace Tessarine
