/*
 * Exercises how Device owns OpenGL object names on the shared test context. A wrapper such as
 * GlBuffer deletes its name at once when released with the context current, and otherwise queues
 * it until DeleteQueued. Retire deletes every live name and leaves older wrappers unable to delete
 * anything, and moving a wrapper hands the name to the new one alone. Check and CheckFramebuffer
 * turn a pending GL error or an incomplete framebuffer status into a GraphicsError. Each test
 * makes its own Device with ForCurrentContext, which throws when no context is current.
 */
#include "win/render/Device.h"

#include "GlContext.h"

#include <QOpenGLFunctions_3_3_Core>
#include <thread>

namespace Tessarine::Win::Render {
namespace {

using Testing::GlTest;

class DeviceTest : public GlTest {
protected:
    // A buffer name only counts as a buffer for glIsBuffer once it has been bound.
    GlBuffer BoundBuffer(Device& device) {
        GlBuffer buffer = device.NewBuffer();
        // Unbinding right away leaves GL_ARRAY_BUFFER at 0, so no binding still refers to the name
        // when a test later deletes it.
        Gl().glBindBuffer(GL_ARRAY_BUFFER, buffer.Get());
        Gl().glBindBuffer(GL_ARRAY_BUFFER, 0);
        return buffer;
    }
};

TEST_F(DeviceTest, NameReleasedWithItsContextCurrentIsDeletedAtOnce) {
    auto device = Device::ForCurrentContext();
    GLuint name = 0;
    {
        GlBuffer buffer = BoundBuffer(*device);
        name = buffer.Get();
        ASSERT_TRUE(Gl().glIsBuffer(name));
    }
    // The wrapper was destroyed at the closing brace with the context current, so the name is gone
    // with nothing queued and nothing still counted as live.
    EXPECT_FALSE(Gl().glIsBuffer(name));
    EXPECT_EQ(device->QueuedNames(), 0u);
    EXPECT_EQ(device->LiveNames(), 0u);
}

TEST_F(DeviceTest, NameReleasedWithoutItsContextWaitsForTheNextFrame) {
    auto device = Device::ForCurrentContext();
    GlBuffer fromUiThread = BoundBuffer(*device);
    GlBuffer fromWorker = BoundBuffer(*device);
    const GLuint uiName = fromUiThread.Get();
    const GLuint workerName = fromWorker.Get();

    // With no context current on this thread, releasing the name can only queue it.
    context->Context->doneCurrent();
    fromUiThread.Reset();
    // Another thread never has this context current, whatever this thread has.
    ASSERT_TRUE(context->MakeCurrent());
    // The worker thread never has the context current, so this release is queued as well, making
    // two.
    std::thread([&] { fromWorker.Reset(); }).join();

    EXPECT_EQ(device->QueuedNames(), 2u);
    EXPECT_TRUE(Gl().glIsBuffer(uiName));
    EXPECT_TRUE(Gl().glIsBuffer(workerName));
    // DeleteQueued runs here with the context current again and deletes both queued names.
    device->DeleteQueued();
    EXPECT_FALSE(Gl().glIsBuffer(uiName));
    EXPECT_FALSE(Gl().glIsBuffer(workerName));
    EXPECT_EQ(device->QueuedNames(), 0u);
}

TEST_F(DeviceTest, RetiringDeletesEveryLiveNameAndLaterReleasesTouchNothing) {
    auto retiring = Device::ForCurrentContext();
    GlBuffer survivor = BoundBuffer(*retiring);
    GlTexture texture = retiring->NewTexture();
    Gl().glBindTexture(GL_TEXTURE_2D, texture.Get());
    Gl().glBindTexture(GL_TEXTURE_2D, 0);
    const GLuint oldName = survivor.Get();
    // Retire deletes both names while their wrappers still hold them.
    retiring->Retire();
    EXPECT_FALSE(Gl().glIsBuffer(oldName));
    EXPECT_FALSE(Gl().glIsTexture(texture.Get()));

    // The driver may hand the freed number to a new owner; the stale wrapper must not delete it.
    auto next = Device::ForCurrentContext();
    std::vector<GlBuffer> fresh;
    for (int i = 0; i < 8; ++i) {
        fresh.push_back(BoundBuffer(*next));
    }
    // Releasing the wrapper from the retired device deletes nothing, so each of the eight fresh
    // buffers, any of which may have been given oldName, is still a buffer.
    survivor.Reset();
    for (const GlBuffer& buffer : fresh) {
        EXPECT_TRUE(Gl().glIsBuffer(buffer.Get()));
    }
}

TEST_F(DeviceTest, MovedWrapperOwnsTheNameAlone) {
    auto device = Device::ForCurrentContext();
    GlBuffer first = BoundBuffer(*device);
    const GLuint name = first.Get();
    GlBuffer second = std::move(first);
    EXPECT_FALSE(first);
    // The moved-from wrapper is empty, so its Reset leaves the name alive; only overwriting the
    // last owner at the end deletes it.
    first.Reset();
    EXPECT_TRUE(Gl().glIsBuffer(name));
    GlBuffer third;
    third = std::move(second);
    EXPECT_TRUE(Gl().glIsBuffer(name));
    third = GlBuffer();
    EXPECT_FALSE(Gl().glIsBuffer(name));
}

TEST_F(DeviceTest, CheckRaisesTheGlErrorNamingTheOperation) {
    auto device = Device::ForCurrentContext();
    Gl().glBindTexture(GL_TEXTURE_2D, 0);
    Gl().glTexParameteri(GL_TEXTURE_2D, 0x1234, 0); // not a parameter name
    try {
        // The error from the bad parameter is still pending; Check must report it with the given
        // text and the error's name, and the later Check shows that reading it cleared it.
        device->Check("glTexParameteri of the label");
        FAIL() << "no error raised";
    } catch (const GraphicsError& error) {
        EXPECT_EQ(error.Code(), uint32_t(GL_INVALID_ENUM));
        EXPECT_NE(std::string(error.what()).find("glTexParameteri of the label"), std::string::npos);
        EXPECT_NE(std::string(error.what()).find("GL_INVALID_ENUM"), std::string::npos);
    }
    EXPECT_NO_THROW(device->Check("nothing pending"));
}

TEST_F(DeviceTest, IncompleteFramebufferRaisesItsStatus) {
    auto device = Device::ForCurrentContext();
    // A framebuffer with no attachments reports GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT.
    GlFramebuffer empty = device->NewFramebuffer();
    Gl().glBindFramebuffer(GL_FRAMEBUFFER, empty.Get());
    try {
        device->CheckFramebuffer(GL_FRAMEBUFFER, "an empty framebuffer");
        FAIL() << "no error raised";
    } catch (const GraphicsError& error) {
        EXPECT_EQ(error.Code(), uint32_t(GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT));
    }
    // Rebinding the default framebuffer keeps the empty one from affecting later tests on the
    // shared context.
    Gl().glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

TEST_F(DeviceTest, NoCurrentContextIsAGraphicsError) {
    context->Context->doneCurrent();
    EXPECT_THROW(Device::ForCurrentContext(), GraphicsError);
}

TEST_F(DeviceTest, ContextDestroyedFirstLeavesWrappersHarmless) {
    // Make leaves this new context current, so the device belongs to it; destroying it first must
    // leave the device with no live names and make the wrapper's later Reset queue nothing.
    auto own = Testing::GlContext::Make();
    ASSERT_NE(own, nullptr);
    auto device = Device::ForCurrentContext();
    GlBuffer buffer = device->NewBuffer();
    own.reset();
    ASSERT_TRUE(context->MakeCurrent());
    EXPECT_EQ(device->LiveNames(), 0u);
    buffer.Reset();
    EXPECT_EQ(device->QueuedNames(), 0u);
}

} // namespace
} // namespace Tessarine::Win::Render
