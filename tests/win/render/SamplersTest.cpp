/*
 * Checks the rule that decides whether samplers use anisotropic filtering. A table of offered
 * flags and renderer strings runs the rule on its own. A live test on the shared GL context then
 * compares what Samplers::Make chose for this device with the rule, and with the maximum
 * anisotropy the driver reports on the linear sampler.
 */
#include "win/render/Pipeline.h"

#include "GlContext.h"

#include <QOpenGLFunctions_3_3_Core>

namespace Tessarine::Win::Render {
namespace {

// Used only as the parameter name in the sampler query below.
constexpr GLenum TextureMaxAnisotropy = 0x84FE;

// The software rasteriser is turned down even when it offers the extension; without the extension
// nothing uses it, an empty renderer name included.
TEST(SamplersRule, AnisotropyWhereOfferedButNotOnTheSoftwareRasteriser) {
    const struct Case {
        bool offered;
        const char* renderer;
        bool used;
    } cases[] = {
        {true, "llvmpipe (LLVM 15.0.6, 256 bits)", false},
        {true, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", true},
        {true, "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-9-amd64)", true},
        {true, "NVIDIA GeForce GTX 1080/PCIe/SSE2", true},
        {false, "NVIDIA GeForce GTX 1080/PCIe/SSE2", false},
        {false, "", false},
    };
    for (const Case& c : cases) {
        // Streaming the renderer string names the failing row.
        EXPECT_EQ(Samplers::UseAnisotropy(c.offered, c.renderer), c.used) << c.renderer;
    }
}

using SamplersTest = Testing::GlTest;

// The linear sampler this driver gets follows the rule, whichever driver runs the tests.
TEST_F(SamplersTest, LinearSamplerFiltersAsTheRuleSaysForThisDriver) {
    auto device = Device::ForCurrentContext();
    ASSERT_FALSE(device->RendererName().empty());
    // Either the EXT or the ARB extension name counts as offered.
    const bool offered = device->HasExtension("GL_EXT_texture_filter_anisotropic") ||
                         device->HasExtension("GL_ARB_texture_filter_anisotropic");
    const Samplers samplers = Samplers::Make(*device);
    EXPECT_EQ(samplers.Anisotropic, Samplers::UseAnisotropy(offered, device->RendererName()));
    if (offered) {
        GLfloat anisotropy = 0;
        // Queried only when offered, since this parameter name belongs to the extension; a value
        // above 1 means filtering beyond plain linear.
        Gl().glGetSamplerParameterfv(samplers.Linear.Get(), TextureMaxAnisotropy, &anisotropy);
        EXPECT_EQ(anisotropy > 1, samplers.Anisotropic) << device->RendererName();
    }
}

} // namespace
} // namespace Tessarine::Win::Render
