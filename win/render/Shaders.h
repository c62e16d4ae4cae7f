#pragma once
// Compiling and linking GLSL with the driver's own compiler. A failure raises GraphicsError whose
// log is the driver's text, which names the line of the fault.

#include "win/render/Device.h"

#include <string>
#include <string_view>

namespace Tessarine::Win::Render {

// The resource the surfaces are drawn with, and its entry points.
inline constexpr const char* ShaderSourceName = "Shaders.glsl";
inline constexpr const char* SurfaceVS = "SurfaceVS";
inline constexpr const char* ShadowVS = "ShadowVS";
inline constexpr const char* SurfacePS = "SurfacePS";
inline constexpr const char* CompositeVS = "CompositeVS";
inline constexpr const char* CompositePS = "CompositePS";
// Defined beside SurfacePS for the surfaces of frames in motion.
inline constexpr const char* MotionShadow = "MotionShadow";

// A resource carried inside the program, read as UTF-8 text (a byte-order mark is dropped).
// Throws std::logic_error whose message is the name when the program has no such resource.
std::string ReadResource(std::string_view name);

// Compiles one entry point of a source file: the source follows "#version 330 core", "#define
// <entry>" and, when given, "#define <variant>", as separate strings, so the driver's line numbers
// are the file's own.
GlShader CompileStage(Device& device, GLenum stage, const std::string& source, std::string_view entry,
                      std::string_view sourceName, std::string_view variant = {});

// Links the stages into a program; the stages may be deleted afterwards.
GlProgram LinkProgram(Device& device, std::initializer_list<const GlShader*> stages, std::string_view name);

} // namespace Tessarine::Win::Render
