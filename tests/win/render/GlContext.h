#pragma once
// One OpenGL 3.3 core context on an off-screen surface for the whole test program, made current
// for each test. Tests that need it derive from GlTest.

#include <QCoreApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLVersionFunctionsFactory>
#include <QSurfaceFormat>
#include <gtest/gtest.h>
#include <memory>

namespace Tessarine::Win::Render::Testing {

inline QSurfaceFormat CoreFormat() {
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    return format;
}

struct GlContext {
    std::unique_ptr<QOpenGLContext> Context;
    std::unique_ptr<QOffscreenSurface> Surface;

    // Null when the machine has no OpenGL 3.3 core (run the tests under scripts/session.sh).
    static GlContext* Shared() {
        static std::unique_ptr<GlContext> shared;
        static bool tried = false;
        if (!tried) {
            tried = true;
            shared = Make();
            // The context must go while the application (and its X connection) still exists.
            qAddPostRoutine([] { shared.reset(); });
        }
        return shared.get();
    }

    static std::unique_ptr<GlContext> Make() {
        auto made = std::make_unique<GlContext>();
        made->Context = std::make_unique<QOpenGLContext>();
        made->Context->setFormat(CoreFormat());
        if (!made->Context->create()) {
            return nullptr;
        }
        const QSurfaceFormat format = made->Context->format();
        if (format.profile() != QSurfaceFormat::CoreProfile || format.version() < qMakePair(3, 3)) {
            return nullptr;
        }
        made->Surface = std::make_unique<QOffscreenSurface>();
        made->Surface->setFormat(format);
        made->Surface->create();
        if (!made->Context->makeCurrent(made->Surface.get())) {
            return nullptr;
        }
        return made;
    }

    bool MakeCurrent() { return Context->makeCurrent(Surface.get()); }
    QOpenGLFunctions_3_3_Core& Gl() {
        return *QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(Context.get());
    }
};

class GlTest : public ::testing::Test {
protected:
    void SetUp() override {
        context = GlContext::Shared();
        ASSERT_NE(context, nullptr) << "no OpenGL 3.3 core context; run under scripts/session.sh";
        ASSERT_TRUE(context->MakeCurrent());
    }

    QOpenGLFunctions_3_3_Core& Gl() { return context->Gl(); }

    GlContext* context = nullptr;
};

} // namespace Tessarine::Win::Render::Testing
