#include "win/render/MipChain.h"

#include "GlContext.h"

#include <QOpenGLFunctions_3_3_Core>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace Tessarine::Win::Render {
namespace {

using namespace Testing;

// Noise with every value of each channel likely, so that the darkest and brightest codes and every
// rounding in between are met.
std::vector<uint8_t> Noise(size_t count, uint32_t seed) {
    std::vector<uint8_t> bytes(count);
    for (uint8_t& b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = uint8_t(seed >> 24);
    }
    return bytes;
}

class MipChainTest : public GlTest {
protected:
    struct GlLevel {
        int Width = 0;
        int Height = 0;
        std::vector<uint8_t> Bytes;
    };

    // The driver's own mip chain of the picture, as an sRGB texture of the renderer's format.
    std::vector<GlLevel> DriverChain(int width, int height, int channels,
                                     const std::vector<uint8_t>& pixels) {
        auto& gl = Gl();
        const GLenum format = channels == 3 ? GL_RGB : GL_BGRA;
        GLuint texture = 0;
        gl.glGenTextures(1, &texture);
        gl.glBindTexture(GL_TEXTURE_2D, texture);
        gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, width, height, 0, format, GL_UNSIGNED_BYTE,
                        pixels.data());
        gl.glGenerateMipmap(GL_TEXTURE_2D);
        std::vector<GlLevel> levels;
        for (int level = 1; level < 20; ++level) {
            GlLevel got;
            gl.glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &got.Width);
            gl.glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &got.Height);
            if (got.Width == 0 || got.Height == 0) {
                break;
            }
            got.Bytes.resize(size_t(got.Width) * size_t(got.Height) * size_t(channels));
            gl.glGetTexImage(GL_TEXTURE_2D, level, format, GL_UNSIGNED_BYTE, got.Bytes.data());
            levels.push_back(std::move(got));
        }
        gl.glBindTexture(GL_TEXTURE_2D, 0);
        gl.glDeleteTextures(1, &texture);
        gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
        EXPECT_EQ(gl.glGetError(), GLenum(GL_NO_ERROR));
        return levels;
    }
};

// Where both sides halve evenly the filter is fixed (the mean of 2 × 2 in linear light), so the
// driver's chain is the reference: every byte of every level within 1 of it, the difference being
// the driver's floating point against our 16-bit linear values.
TEST_F(MipChainTest, EvenSidesMatchTheDriversChainLevelByLevel) {
    struct Case {
        const char* rule;
        int width, height, channels;
    };
    for (const Case& c : {Case{"a label, R, G, B", 320, 320, 3}, Case{"B, G, R, A with alpha", 64, 64, 4},
                          Case{"not square, down to a row", 64, 16, 4}, Case{"one row", 32, 1, 3}}) {
        const auto pixels = Noise(size_t(c.width) * size_t(c.height) * size_t(c.channels), uint32_t(c.width));
        const auto driver = DriverChain(c.width, c.height, c.channels, pixels);
        const MipChain chain(c.width, c.height, c.channels, pixels);
        ASSERT_EQ(chain.Levels().size(), driver.size()) << c.rule;
        ASSERT_EQ(int(chain.Levels().size()) + 1, MipChain::LevelCount(c.width, c.height)) << c.rule;
        for (size_t level = 0; level < driver.size(); ++level) {
            const MipChain::Level& ours = chain.Levels()[level];
            ASSERT_EQ(ours.Width, driver[level].Width) << c.rule << ", level " << level + 1;
            ASSERT_EQ(ours.Height, driver[level].Height) << c.rule << ", level " << level + 1;
            ASSERT_EQ(ours.Bytes.size(), driver[level].Bytes.size());
            int worst = 0;
            for (size_t i = 0; i < ours.Bytes.size(); ++i) {
                worst = std::max(worst, std::abs(int(ours.Bytes[i]) - int(driver[level].Bytes[i])));
            }
            EXPECT_LE(worst, 1) << c.rule << ", level " << level + 1;
        }
    }
}

// Odd sides have no one right filter, but the sizes are OpenGL's: the driver's levels are the
// reference for them.
TEST_F(MipChainTest, OddSidesGiveTheDriversLevelSizes) {
    for (const auto& [width, height] :
         {std::pair{5, 3}, std::pair{1, 7}, std::pair{7, 1}, std::pair{33, 10}, std::pair{1, 1}}) {
        const auto pixels = Noise(size_t(width) * size_t(height) * 4, 7);
        const auto driver = DriverChain(width, height, 4, pixels);
        const MipChain chain(width, height, 4, pixels);
        const std::string name = std::to_string(width) + " × " + std::to_string(height);
        ASSERT_EQ(chain.Levels().size(), driver.size()) << name;
        EXPECT_EQ(int(chain.Levels().size()) + 1, MipChain::LevelCount(width, height)) << name;
        for (size_t level = 0; level < driver.size(); ++level) {
            EXPECT_EQ(chain.Levels()[level].Width, driver[level].Width) << name << ", level " << level + 1;
            EXPECT_EQ(chain.Levels()[level].Height, driver[level].Height) << name << ", level " << level + 1;
        }
    }
}

// An odd side is filtered by exact area: of five pixels halved to two, each takes the middle pixel
// of its side whole and the centre one by half, so a spike in the centre is split evenly and a
// flat picture stays flat. Alpha shows the weights, as it is averaged without decoding.
TEST(MipChain, OddSidesAverageByTheAreaEachPixelCovers) {
    struct Case {
        const char* rule;
        int width, height;
        std::vector<uint8_t> alpha;
        std::vector<uint8_t> expected;
    };
    const std::vector<Case> cases{
        {"five to two: weights 1, 1, ½ of 2.5", 5, 1, {0, 0, 250, 0, 0}, {50, 50}},
        {"five to two, the edges", 5, 1, {250, 0, 0, 0, 125}, {100, 50}},
        {"three to one: a third each", 3, 1, {0, 90, 255}, {115}},
        {"a column halves alike", 1, 5, {0, 0, 250, 0, 0}, {50, 50}},
        {"a flat picture stays flat", 3, 3, std::vector<uint8_t>(9, 77), {77}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> pixels;
        for (uint8_t a : c.alpha) {
            pixels.insert(pixels.end(), {0, 0, 0, a});
        }
        const MipChain chain(c.width, c.height, 4, pixels);
        ASSERT_FALSE(chain.Levels().empty()) << c.rule;
        const auto& first = chain.Levels()[0];
        ASSERT_EQ(first.Bytes.size(), c.expected.size() * 4) << c.rule;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(first.Bytes[4 * i + 3], c.expected[i]) << c.rule << ", pixel " << i;
        }
    }
    // Colour is averaged as light: black, white, black give the sRGB code of a third of the light.
    const std::vector<uint8_t> pixels{0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255};
    const MipChain chain(3, 1, 4, pixels);
    EXPECT_EQ(chain.Levels()[0].Bytes[0], 156) << "a third of the light";
}

TEST(MipChain, SizesThatDisagreeAreRefused) {
    EXPECT_THROW(MipChain(2, 2, 4, std::vector<uint8_t>(15)), std::invalid_argument);
    EXPECT_THROW(MipChain(2, 2, 2, std::vector<uint8_t>(8)), std::invalid_argument);
    EXPECT_THROW(MipChain(0, 2, 3, std::vector<uint8_t>()), std::invalid_argument);
}

} // namespace
} // namespace Tessarine::Win::Render
