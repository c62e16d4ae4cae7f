/*
 * Exercises the proof-of-work stamp over a hop's 176 signed bytes. Compute hashes the bytes under
 * the given settings, LeadingZeroBits scores the hash, and Check compares that score with
 * DifficultyBits. Mine writes successive nonces into the buffer's last eight bytes until a stamp
 * qualifies. It passes each attempt's running count to an optional callback and throws
 * OperationCancelled once its stop token is set. The last test races four miners that share one
 * stop source and one counter.
 */
#include "core/Stamper.h"

#include "core/RecordFields.h"
#include "core/TessarineException.h"

#include <gtest/gtest.h>
#include <atomic>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

namespace Tessarine {
namespace {

// Argon2id's smallest memory keeps every attempt cheap; the difficulties are chosen per test.
constexpr StampParams Quick(int32_t difficultyBits) {
    // Eight KiB and one pass for every test; only DifficultyBits changes, and Quick(0) accepts
    // whatever nonce is tried first.
    return {.MemoryKiB = 8, .Iterations = 1, .DifficultyBits = difficultyBits};
}

// No stamp has more than 256 leading zero bits, so a search at 256 runs until it is stopped.
constexpr StampParams Endless = Quick(256);

std::vector<uint8_t> HopSignedBytes() {
    // Exactly InputSize bytes holding 7, 8, 9 and so on, so no two bytes are equal and a change to
    // any one of them shows.
    std::vector<uint8_t> bytes(Stamper::InputSize);
    std::iota(bytes.begin(), bytes.end(), uint8_t{7});
    return bytes;
}

uint64_t NonceIn(std::span<const uint8_t> bytes) {
    // The eight bytes from NonceOffset onward, where Mine stores each nonce it tries, read back as
    // the number Mine returns.
    return RecordFields::ReadUInt64(bytes.subspan<Stamper::NonceOffset, 8>());
}

TEST(Stamper, DefaultsAndSaltArePinned) {
    // Peers refuse each other's stamps unless all of these agree.
    EXPECT_EQ(StampParams::Default, (StampParams{.MemoryKiB = 32768, .Iterations = 1, .DifficultyBits = 5}));
    const std::string salt(StampSalt.begin(), StampSalt.end());
    EXPECT_EQ(salt, "tessarine/pow/v1");
}

TEST(Stamper, LeadingZeroBits) {
    const struct Case {
        const char* rule;
        std::vector<uint8_t> bytes;
        int bits;
    } cases[] = {
        {"top bit set", {0x80, 0x00}, 0},
        {"all bits set", {0xFF}, 0},
        {"only the lowest bit", {0x01}, 7},
        {"second bit", {0x40, 0xFF}, 1},
        {"a zero byte then a full one", {0x00, 0xFF}, 8},
        {"bits counted across bytes", {0x00, 0x00, 0x01, 0x80}, 23},
        {"a stamp of zeros", std::vector<uint8_t>(32, 0), 256},
        {"nothing", {}, 0},
    };
    // Bits count from the top bit of the first byte and stop at the first set bit: {0x00, 0x00,
    // 0x01, 0x80} gives 8 + 8 + 7 = 23, and an empty input scores 0.
    for (const auto& c : cases) {
        EXPECT_EQ(Stamper::LeadingZeroBits(c.bytes), c.bits) << c.rule;
    }
}

TEST(Stamper, RefusesInputThatIsNotAHopsSignedBytes) {
    // Zero, one byte short, one byte over and a larger buffer; Compute, Check and Mine must each
    // refuse every one of these sizes.
    for (const size_t size : {size_t{0}, size_t{175}, size_t{177}, size_t{240}}) {
        std::vector<uint8_t> bytes(size);
        for (const auto& attempt : std::vector<std::function<void()>>{
                 [&] { Stamper::Compute(bytes, Quick(0)); },
                 [&] { Stamper::Check(bytes, Quick(0)); },
                 [&] { Stamper::Mine(bytes, Quick(0)); },
             }) {
            try {
                attempt();
                ADD_FAILURE() << size << " bytes were accepted";
            } catch (const std::invalid_argument& error) {
                EXPECT_STREQ(error.what(), "A stamp is computed over the 176 signed bytes of a hop.");
            }
        }
    }
}

TEST(Stamper, DifficultyZeroSucceedsAtTheFirstAttempt) {
    auto bytes = HopSignedBytes();
    std::vector<uint64_t> reports;
    // With difficulty 0 the first stamp qualifies, so the callback fires once, with 1.
    const uint64_t nonce = Stamper::Mine(bytes, Quick(0), {}, [&](uint64_t attempts) { reports.push_back(attempts); });
    EXPECT_EQ(reports, std::vector<uint64_t>{1});
    EXPECT_EQ(NonceIn(bytes), nonce);
}

TEST(Stamper, AFoundStampChecksAndCoversEveryByte) {
    const StampParams params = Quick(8);
    auto bytes = HopSignedBytes();
    const auto before = bytes;
    uint64_t lastReport = 0;
    const uint64_t nonce = Stamper::Mine(bytes, params, {}, [&](uint64_t attempts) {
        // Counts must rise by one per attempt, so lastReport ends as the number of nonces tried.
        EXPECT_EQ(attempts, lastReport + 1);
        lastReport = attempts;
    });
    // Little-endian at 168 to 175, and nothing else touched.
    EXPECT_EQ(NonceIn(bytes), nonce);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + Stamper::NonceOffset, before.begin()));
    EXPECT_GE(lastReport, 1u);

    const auto stamp = Stamper::Compute(bytes, params);
    EXPECT_GE(Stamper::LeadingZeroBits(stamp), 8);
    EXPECT_TRUE(Stamper::Check(bytes, params));
    // A difficulty one bit above the stamp's own count must fail, so Check really compares against
    // DifficultyBits.
    EXPECT_FALSE(Stamper::Check(bytes, Quick(Stamper::LeadingZeroBits(stamp) + 1)));
    // The stamp is bound to the memory size too, not only to the bytes.
    EXPECT_NE(Stamper::Compute(bytes, {.MemoryKiB = 16, .Iterations = 1, .DifficultyBits = 8}), stamp);

    // Every byte, nonce included, goes into the stamp; by chance about one change in 256 still
    // passes at 8 bits.
    int stillStamped = 0;
    // Flips the low bit of each byte in turn. Every flip must change the stamp. By chance about
    // 176 / 256 of the changed stamps, fewer than one, should still reach 8 bits, so 10 leaves
    // wide room.
    for (size_t i = 0; i < bytes.size(); ++i) {
        auto changed = bytes;
        changed[i] ^= 0x01;
        const auto changedStamp = Stamper::Compute(changed, params);
        EXPECT_NE(changedStamp, stamp) << "byte " << i;
        stillStamped += Stamper::LeadingZeroBits(changedStamp) >= params.DifficultyBits;
    }
    EXPECT_LE(stillStamped, 10);
}

TEST(Stamper, AStopAlreadyRequestedMakesNoAttempt) {
    auto bytes = HopSignedBytes();
    const auto before = bytes;
    std::stop_source stop;
    stop.request_stop();
    int reports = 0;
    EXPECT_THROW(Stamper::Mine(bytes, Quick(0), stop.get_token(), [&](uint64_t) { ++reports; }),
                 OperationCancelled);
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(bytes, before);
}

TEST(Stamper, AStopIsSeenBetweenAttemptsAndNoncesCountUp) {
    auto bytes = HopSignedBytes();
    std::stop_source stop;
    std::vector<uint64_t> noncesTried;
    // Records the buffer's nonce at each report and stops on the third, so Mine must notice the
    // stop before a fourth attempt.
    auto report = [&](uint64_t attempts) {
        noncesTried.push_back(NonceIn(bytes));
        if (attempts == 3) {
            stop.request_stop();
        }
    };
    EXPECT_THROW(Stamper::Mine(bytes, Endless, stop.get_token(), report), OperationCancelled);
    ASSERT_EQ(noncesTried.size(), 3u);
    // Unsigned arithmetic, so a start near 2^64 - 1 wraps as the search does.
    EXPECT_EQ(noncesTried[1], noncesTried[0] + 1);
    EXPECT_EQ(noncesTried[2], noncesTried[0] + 2);
    // After cancelling, the buffer keeps the last nonce tried.
    EXPECT_EQ(NonceIn(bytes), noncesTried[2]);
}

TEST(Stamper, SearchesStartAtRandomNonces) {
    auto first = HopSignedBytes();
    auto second = HopSignedBytes();
    EXPECT_NE(Stamper::Mine(first, Quick(0)), Stamper::Mine(second, Quick(0)));
}

TEST(Stamper, RefusesADifficultyNoStampCanMeet) {
    auto bytes = HopSignedBytes();
    // One bit more than any stamp can have is refused at once, without starting a search that
    // could never end.
    EXPECT_THROW(Stamper::Mine(bytes, Quick(257)), std::invalid_argument);
}

// The shape of the stamping race: workers share one stop signal and one progress sink, the first
// to find a stamp stops the others, and the sink sees every attempt of every worker.
TEST(Stamper, SearchesRaceSafely) {
    constexpr int Workers = 4;
    std::stop_source stop;
    std::atomic<uint64_t> reported{0};
    // This uses char, not bool, so each worker writes its own byte; a vector<bool> packs flags
    // into shared words, and the workers' writes would race.
    std::vector<char> succeeded(Workers, 0);
    std::vector<uint64_t> attemptsOf(Workers, 0);
    std::vector<std::vector<uint8_t>> buffers(Workers, HopSignedBytes());
    {
        // The jthreads join as this block ends, so every worker is done before the counts are
        // read.
        std::vector<std::jthread> threads;
        for (int w = 0; w < Workers; ++w) {
            threads.emplace_back([&, w] {
                try {
                    Stamper::Mine(buffers[w], Quick(6), stop.get_token(), [&](uint64_t attempts) {
                        attemptsOf[w] = attempts;
                        reported.fetch_add(1, std::memory_order_relaxed);
                    });
                    succeeded[w] = 1;
                    // The winner stops the rest; two workers may both succeed before they see the
                    // stop, which the checks below allow.
                    stop.request_stop();
                } catch (const OperationCancelled&) {
                }
            });
        }
    }
    // Each callback call added one to the counter and left its worker's latest count, so the sum
    // of the final counts equals the counter.
    EXPECT_EQ(reported.load(), std::accumulate(attemptsOf.begin(), attemptsOf.end(), uint64_t{0}));
    EXPECT_GE(std::count(succeeded.begin(), succeeded.end(), 1), 1);
    for (int w = 0; w < Workers; ++w) {
        if (succeeded[w]) {
            EXPECT_TRUE(Stamper::Check(buffers[w], Quick(6))) << "worker " << w;
        }
    }
}

} // namespace
} // namespace Tessarine
