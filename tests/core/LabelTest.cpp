/*
 * Checks the label record: 307,200 bytes of 320x320 RGB pixels, then the setter's key at 307,200,
 * the 32-byte SetAt hash at 307,232 and the setter's 64-byte signature at 307,264, 307,328 bytes
 * in all. The signature covers the disk hash passed to Create and VerifySignature, SetAt and the
 * SHA-256 of the pixels, so the disk hash is not stored yet ties the label to one disk. The tests
 * round-trip records, flip chosen bytes, feed wrong sizes, invalid setter keys and wrong pixel
 * counts, and check that BlankPixels gives a fresh white image.
 */
#include "core/Label.h"

#include "RecordTestSupport.h"

#include <gtest/gtest.h>

namespace Tessarine {
namespace {

using namespace TestData;

// A hash with every byte set to value, so the disk hash and SetAt can be told apart.
Hash Filled(uint8_t value) {
    Hash hash;
    hash.fill(value);
    return hash;
}

// Each byte is i * 31 + i / 977 cut to 8 bits, so neighbouring bytes differ and the pattern drifts
// across the image instead of repeating every 256 bytes.
std::vector<uint8_t> Drawing() {
    std::vector<uint8_t> pixels(Label::PixelsSize);
    for (size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<uint8_t>(i * 31 + i / 977);
    }
    return pixels;
}

TEST(Label, RoundTripsThroughItsBytes) {
    const KeyPair setter = TestKey(3);
    const auto pixels = Drawing();
    const Label made = Label::Create(setter, Filled(0xD1), Filled(0x5A), pixels);
    const Label parsed = Label::Parse(made.ToBytes());
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), parsed.Pixels().begin()));
    EXPECT_EQ(parsed.Setter(), setter.Public());
    EXPECT_EQ(parsed.SetAt(), Filled(0x5A));
    EXPECT_EQ(parsed.Hash(), made.Hash());
    EXPECT_EQ(made.Hash(), Crypto::Sha256(made.Bytes()));
    // The disk hash is not in the record, so verification needs it passed in again.
    EXPECT_TRUE(parsed.VerifySignature(Filled(0xD1)));
}

TEST(Label, SignatureBindsTheDisk) {
    const KeyPair setter = TestKey(3);
    const auto pixels = Drawing();
    const Label forA = Label::Create(setter, Filled(0xAA), Filled(0x5A), pixels);
    const Label forB = Label::Create(setter, Filled(0xBB), Filled(0x5A), pixels);
    EXPECT_TRUE(forA.VerifySignature(Filled(0xAA)));
    EXPECT_FALSE(forA.VerifySignature(Filled(0xBB)));
    EXPECT_TRUE(forB.VerifySignature(Filled(0xBB)));
    // Only the signature depends on the disk.
    EXPECT_TRUE(std::equal(forA.Bytes().begin(), forA.Bytes().begin() + 307'264, forB.Bytes().begin()));
    EXPECT_NE(forA.Hash(), forB.Hash());

    const Hash pixelsHash = Crypto::Sha256(pixels);
    const auto bytes = forA.Bytes();
    EXPECT_TRUE(SignedOver(setter.Public().Bytes(), bytes.subspan(307'264), "tessarine/label/v1",
                           {Filled(0xAA), bytes.subspan(307'232, 32), pixelsHash}));
    // 115 bytes is three 32-byte parts plus 19 bytes ahead of them, whatever the image.
    EXPECT_EQ(Label::SignedMessage(Filled(0xAA), Filled(0x5A), forA.Pixels()).size(), 115u);
}

TEST(Label, AnyChangedByteIsCaught) {
    const Label label = Label::Create(TestKey(4), Filled(0xD1), Filled(0x5A), Drawing());
    const auto original = label.ToBytes();
    // Each field's first and last bytes and a spread through the pixels: every byte would cost
    // minutes, and the pixels reach the signature through one hash.
    std::vector<size_t> offsets{0, 1, 2, 959, 960, 153'600, 307'199, 307'200, 307'231, 307'232, 307'263, 307'264,
                                307'327};
    // Steps of 19,997 from byte 3 add sixteen pixel offsets; 959 and 960 straddle the end of the
    // first 960-byte row, 320 pixels times 3 bytes.
    for (size_t i = 3; i < Label::PixelsSize; i += 19'997) {
        offsets.push_back(i);
    }
    for (const size_t i : offsets) {
        auto changed = original;
        changed[i] ^= 0x20;
        const auto refusal = RefusalOf([&] {
            EXPECT_FALSE(Label::Parse(changed).VerifySignature(Filled(0xD1))) << "byte " << i;
        });
        // Only flips inside the setter key, bytes 307,200 to 307,231, may make Parse refuse.
        if (refusal) {
            EXPECT_TRUE(i >= 307'200 && i < 307'232) << "only the setter key can make the record unreadable";
            EXPECT_EQ(*refusal, (Refusal{ErrorCode::Malformed, "The label names an invalid setter key."}));
        }
    }
}

TEST(Label, RefusesWhatIsNotALabel) {
    const KeyPair setter = TestKey(5);
    const auto good = Label::Create(setter, Filled(1), Filled(1), Label::BlankPixels()).ToBytes();
    const Refusal wrongSize{ErrorCode::Malformed, "A label record is the wrong size."};
    const Refusal invalidSetter{ErrorCode::Malformed, "The label names an invalid setter key."};
    const Refusal wrongPixels{ErrorCode::BadLabel, "A label is 320x320 pixels of 24-bit RGB (307,200 bytes)."};
    // parse and create wrap each call so that its refusal, or an empty optional, is stored in the
    // table.
    const auto parse = [](std::vector<uint8_t> bytes) { return RefusalOf([&] { Label::Parse(bytes); }); };
    const auto create = [&](size_t pixels) {
        // Create refuses any pixel count but 307,200 with ErrorCode::BadLabel, while Parse refuses
        // bad records as Malformed.
        return RefusalOf([&] { Label::Create(setter, Filled(1), Filled(1), std::vector<uint8_t>(pixels, 0xFF)); });
    };
    const struct Case {
        const char* rule;
        std::optional<Refusal> got;
        Refusal refusal;
    } cases[] = {
        {"parse: nothing", parse({}), wrongSize},
        {"parse: one byte short", parse(std::vector<uint8_t>(good.begin(), good.end() - 1)), wrongSize},
        {"parse: one byte over", parse(Overwritten(std::vector<uint8_t>(good.size() + 1), 0, good)), wrongSize},
        {"parse: the pixels alone", parse(std::vector<uint8_t>(good.begin(), good.begin() + 307'200)), wrongSize},
        {"parse: setter outside the prime-order subgroup", parse(Overwritten(good, 307'200, FromHex(PinnedInvalidPoint))),
         invalidSetter},
        {"parse: setter of small order", parse(Overwritten(good, 307'200, NeutralElement())), invalidSetter},
        {"create: no pixels", create(0), wrongPixels},
        {"create: one byte short", create(307'199), wrongPixels},
        {"create: one byte over", create(307'201), wrongPixels},
        {"create: four bytes a pixel", create(320 * 320 * 4), wrongPixels},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got, c.refusal) << c.rule;
    }
}

TEST(Label, BlankPixelsAreFreshAndWhite) {
    auto first = Label::BlankPixels();
    ASSERT_EQ(first.size(), 307'200u);
    EXPECT_TRUE(std::all_of(first.begin(), first.end(), [](uint8_t b) { return b == 0xFF; }));
    // Changing the first buffer must not show in the next call, so BlankPixels returns a new
    // vector each time.
    first[0] = 0;
    EXPECT_EQ(Label::BlankPixels()[0], 0xFF);
}

} // namespace
} // namespace Tessarine
