// The renderer inside the window's widget: it draws into the QOpenGLWidget's own framebuffer,
// which Qt then shows the right way up.
#include "SceneFixture.h"

#include <QOpenGLWidget>

namespace Tessarine::Win::Render {
namespace {

using namespace Testing;

// A widget that creates its Renderer in initializeGL and draws root into Qt's framebuffer on each
// paint. Exceptions are caught into failure, so the test reports them instead of letting them
// escape Qt's callbacks.
class SceneWidget : public QOpenGLWidget {
public:
    explicit SceneWidget(std::shared_ptr<Node> root) : root(std::move(root)) {
        // The format must be set before Qt creates the widget's context.
        setFormat(Renderer::SurfaceFormat());
    }
    ~SceneWidget() override {
        // The renderer's GL objects are released with the widget's context current, then the
        // context is let go.
        makeCurrent();
        renderer.reset();
        doneCurrent();
    }

    std::unique_ptr<Renderer> renderer;
    std::string failure;

protected:
    void initializeGL() override {
        try {
            renderer = std::make_unique<Renderer>(PixelWidth(), PixelHeight());
        } catch (const std::exception& error) {
            failure = error.what();
        }
    }
    void resizeGL(int, int) override {
        if (renderer) {
            renderer->Resize(PixelWidth(), PixelHeight());
        }
    }
    void paintGL() override {
        if (!renderer) {
            return;
        }
        try {
            // Qt draws into its own framebuffer object, not 0; FrontCamera(30, …) shows ±30
            // vertically at the widget's aspect.
            renderer->Render(defaultFramebufferObject(), *root,
                             FrontCamera(30, float(width()) / float(height())), {}, {0, 0, 0});
        } catch (const std::exception& error) {
            failure = error.what();
        }
    }

private:
    // Device pixels: at a ratio of 2, a 200 × 150 widget has a 400 × 300 framebuffer.
    int PixelWidth() const { return int(width() * devicePixelRatioF()); }
    int PixelHeight() const { return int(height() * devicePixelRatioF()); }

    std::shared_ptr<Node> root;
};

TEST(WidgetTest, FrameLandsUprightInTheWidgetsFramebuffer) {
    // Without a context the test fails instead of skipping, so a missing GL setup cannot pass
    // unnoticed.
    if (!GlContext::Shared()) {
        GTEST_FAIL() << "no OpenGL 3.3 core context; run under scripts/session.sh";
    }
    auto root = std::make_shared<Node>("Root");
    root->Add(Quad("Top", 20, 10, Unlit({1, 0, 0}), {0, 15, 0}));
    root->Add(Quad("Bottom", 20, 10, Unlit({0, 0, 1}), {0, -15, 0}));
    SceneWidget widget(root);
    widget.resize(200, 150);
    // grabFramebuffer makes Qt run initializeGL and paintGL before reading back the image.
    const QImage image = widget.grabFramebuffer();
    ASSERT_TRUE(widget.failure.empty()) << widget.failure;
    ASSERT_TRUE(widget.renderer);
    ASSERT_FALSE(image.isNull());
    // ±30 mm fill the height: the quads' centres are a quarter of the height from the middle.
    const QColor top = image.pixelColor(image.width() / 2, image.height() / 4);
    const QColor bottom = image.pixelColor(image.width() / 2, 3 * image.height() / 4);
    // Unlit pure primaries must land at full channel value, with the other channel at 0.
    EXPECT_EQ(top.red(), 255);
    EXPECT_EQ(top.blue(), 0);
    EXPECT_EQ(bottom.blue(), 255);
    EXPECT_EQ(bottom.red(), 0);
}

} // namespace
} // namespace Tessarine::Win::Render
