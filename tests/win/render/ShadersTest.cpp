/*
 * Tests how shaders are built: the shared source is read from resources, CompileStage compiles its
 * entry points into stages and LinkProgram links them. The driver's reflection of the linked
 * Surface program is then compared with the C++ constant structs. Failure paths are covered too:
 * compile and link errors arrive as GraphicsError carrying the driver's log, and a missing
 * resource raises std::logic_error naming it. Every fixture test needs the shared context that
 * GlTest sets up.
 */
#include "win/render/Shaders.h"

#include "GlContext.h"
#include "win/render/Pipeline.h"

#include <QOpenGLFunctions_3_3_Core>
#include <cstddef>

namespace Tessarine::Win::Render {
namespace {

using Testing::GlTest;

class ShadersTest : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        // The device is taken after GlTest::SetUp, because it binds to the context that call has
        // made current.
        device = Device::ForCurrentContext();
        source = ReadResource(ShaderSourceName);
    }

    // Both stages come from one source text, the entry-point name choosing which function each
    // stage compiles.
    GlProgram Surface() {
        GlShader vertex = CompileStage(*device, GL_VERTEX_SHADER, source, SurfaceVS, ShaderSourceName);
        GlShader pixel = CompileStage(*device, GL_FRAGMENT_SHADER, source, SurfacePS, ShaderSourceName);
        return LinkProgram(*device, {&vertex, &pixel}, "Surface");
    }

    std::shared_ptr<Device> device;
    std::string source;
};

TEST_F(ShadersTest, EveryEntryPointCompilesAndLinks) {
    EXPECT_TRUE(Surface());
    // The shadow stage is a vertex stage from the same shared source.
    GlShader shadow = CompileStage(*device, GL_VERTEX_SHADER, source, ShadowVS, ShaderSourceName);
    // The shadow pass writes depth only: a program without a fragment stage.
    EXPECT_TRUE(LinkProgram(*device, {&shadow}, "Shadow"));
}

// The C++ structs are copied into the uniform blocks byte for byte, so the driver's std140 layout
// must put every member where the struct has it.
TEST_F(ShadersTest, UniformBlocksMatchTheStructsByteForByte) {
    GlProgram program = Surface();
    // Matrix marks members whose layout must also be row-major.
    struct Member {
        const char* Name;
        size_t Offset;
        bool Matrix;
    };
    struct Block {
        const char* Name;
        size_t Size;
        std::vector<Member> Members;
    };
    // Sizes and offsets come from sizeof and offsetof, so the expectations follow the structs; a
    // new struct member is checked only once it has a row here.
    const Block blocks[] = {
        {"Frame",
         sizeof(FrameConstants),
         {{"ViewProjection", offsetof(FrameConstants, ViewProjection), true},
          {"LightViewProjection", offsetof(FrameConstants, LightViewProjection), true},
          {"Eye", offsetof(FrameConstants, Eye), false},
          {"Exposure", offsetof(FrameConstants, Exposure), false},
          {"SunDirection", offsetof(FrameConstants, SunDirection), false},
          {"SunStrength", offsetof(FrameConstants, SunStrength), false},
          {"SunColor", offsetof(FrameConstants, SunColor), false},
          {"RoomStrength", offsetof(FrameConstants, RoomStrength), false},
          {"ShadowTexel", offsetof(FrameConstants, ShadowTexel), false}}},
        {"Object",
         sizeof(ObjectConstants),
         {{"World", offsetof(ObjectConstants, World), true},
          {"BaseColor", offsetof(ObjectConstants, BaseColor), false},
          {"Opacity", offsetof(ObjectConstants, Opacity), false},
          {"Roughness", offsetof(ObjectConstants, Roughness), false},
          {"Metallic", offsetof(ObjectConstants, Metallic), false},
          {"Unlit", offsetof(ObjectConstants, Unlit), false},
          {"Textured", offsetof(ObjectConstants, Textured), false}}},
    };
    for (const Block& block : blocks) {
        SCOPED_TRACE(block.Name);
        // ASSERT_NE ends the whole test if a block is missing from the program.
        const GLuint index = Gl().glGetUniformBlockIndex(program.Get(), block.Name);
        ASSERT_NE(index, GL_INVALID_INDEX);
        GLint size = 0;
        Gl().glGetActiveUniformBlockiv(program.Get(), index, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
        // The block's size must equal the struct's, so the copied struct fills it exactly.
        EXPECT_EQ(size_t(size), block.Size);
        for (const Member& member : block.Members) {
            SCOPED_TRACE(member.Name);
            GLuint uniform = GL_INVALID_INDEX;
            Gl().glGetUniformIndices(program.Get(), 1, &member.Name, &uniform);
            // The compiler may drop a member that no stage reads; the rest must sit in place.
            if (uniform == GL_INVALID_INDEX) {
                continue;
            }
            // Starting at -1 makes an unanswered query fail the comparison instead of passing as
            // offset 0.
            GLint offset = -1, rowMajor = -1, inBlock = -1;
            Gl().glGetActiveUniformsiv(program.Get(), 1, &uniform, GL_UNIFORM_OFFSET, &offset);
            Gl().glGetActiveUniformsiv(program.Get(), 1, &uniform, GL_UNIFORM_IS_ROW_MAJOR, &rowMajor);
            Gl().glGetActiveUniformsiv(program.Get(), 1, &uniform, GL_UNIFORM_BLOCK_INDEX, &inBlock);
            EXPECT_EQ(size_t(offset), member.Offset);
            // The member must belong to this block, not to a same-named uniform elsewhere.
            EXPECT_EQ(GLuint(inBlock), index);
            if (member.Matrix) {
                // Matrix bytes are copied as the struct holds them; a column-major member would
                // read them transposed.
                EXPECT_EQ(rowMajor, 1);
            }
        }
    }
}

TEST_F(ShadersTest, CompileFailureCarriesTheDriversLog) {
    // The body uses a name that was never declared, so the driver's log is expected to mention it.
    const std::string broken = "void main() {\n"
                               "    gl_Position = vec4(0.0);\n"
                               "    undeclared = 1.0;\n"
                               "}\n";
    try {
        CompileStage(*device, GL_VERTEX_SHADER, broken, "BrokenVS", "Broken.glsl");
        FAIL() << "no error raised";
    } catch (const GraphicsError& error) {
        EXPECT_NE(error.Log().find("undeclared"), std::string::npos) << error.Log();
        // what() must name the entry point and include the whole log, so one message carries both.
        EXPECT_NE(std::string(error.what()).find("BrokenVS"), std::string::npos);
        EXPECT_NE(std::string(error.what()).find(error.Log()), std::string::npos);
    }
}

TEST_F(ShadersTest, LinkFailureCarriesTheDriversLog) {
    // The stages disagree on the type of the value passed between them.
    const std::string vertexSource =
        "out float Shade;\nvoid main() { Shade = 1.0; gl_Position = vec4(0.0); }\n";
    // Each stage compiles on its own; the float/vec3 mismatch only shows when they are linked.
    const std::string pixelSource =
        "in vec3 Shade;\nout vec4 Color;\nvoid main() { Color = vec4(Shade, 1.0); }\n";
    GlShader vertex = CompileStage(*device, GL_VERTEX_SHADER, vertexSource, "VS", "Link.glsl");
    GlShader pixel = CompileStage(*device, GL_FRAGMENT_SHADER, pixelSource, "PS", "Link.glsl");
    try {
        LinkProgram(*device, {&vertex, &pixel}, "Mismatched");
        FAIL() << "no error raised";
    } catch (const GraphicsError& error) {
        // The link log's wording is the driver's own, so only its presence and the program name in
        // what() are checked.
        EXPECT_FALSE(error.Log().empty());
        EXPECT_NE(std::string(error.what()).find("Mismatched"), std::string::npos);
    }
}

// A plain TEST: reading a resource needs no GL context.
TEST(ShaderResourceTest, MissingResourceIsALogicErrorNamingIt) {
    try {
        ReadResource("Nothing.glsl");
        FAIL() << "no error raised";
    } catch (const std::logic_error& error) {
        // The message is exactly the missing name, nothing more.
        EXPECT_STREQ(error.what(), "Nothing.glsl");
    }
    // The real resource is found and holds the SurfacePS entry point.
    EXPECT_NE(ReadResource(ShaderSourceName).find("SurfacePS"), std::string::npos);
}

} // namespace
} // namespace Tessarine::Win::Render
