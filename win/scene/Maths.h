#pragma once
// The 3-D maths of the scene, in one convention everywhere: vectors are rows and matrices multiply
// on the right (p × M), a matrix keeps its translation in the fourth row, rotations are unit
// quaternions (x, y, z, w) and a ⊗ b applies b first. Matrices reach the shaders as they are stored
// (row-major, multiplied v * M), so nothing here is ever transposed on the way to the GPU.

#include <array>
#include <cmath>
#include <optional>

namespace Tessarine::Win::Scene {

struct Vec2 {
    float X = 0, Y = 0;

    friend bool operator==(const Vec2&, const Vec2&) = default;
};

struct Vec3 {
    float X = 0, Y = 0, Z = 0;

    friend bool operator==(const Vec3&, const Vec3&) = default;
    Vec3 operator+(const Vec3& o) const { return {X + o.X, Y + o.Y, Z + o.Z}; }
    Vec3 operator-(const Vec3& o) const { return {X - o.X, Y - o.Y, Z - o.Z}; }
    Vec3 operator-() const { return {-X, -Y, -Z}; }
    Vec3 operator*(float s) const { return {X * s, Y * s, Z * s}; }
    Vec3& operator+=(const Vec3& o) { return *this = *this + o; }

    float Dot(const Vec3& o) const { return X * o.X + Y * o.Y + Z * o.Z; }
    Vec3 Cross(const Vec3& o) const { return {Y * o.Z - Z * o.Y, Z * o.X - X * o.Z, X * o.Y - Y * o.X}; }
    float LengthSquared() const { return Dot(*this); }
    float Length() const { return std::sqrt(LengthSquared()); }
    // A zero vector stays zero rather than becoming NaN.
    Vec3 Normalized() const;
};

// Vertex arrays are uploaded as they are, so a vector must be exactly its floats.
static_assert(sizeof(Vec2) == 8 && sizeof(Vec3) == 12);

struct Quat {
    float X = 0, Y = 0, Z = 0, W = 1;

    friend bool operator==(const Quat&, const Quat&) = default;

    static Quat Identity() { return {}; }
    // The rotation by angle radians about the axis: (axis × sin(angle/2), cos(angle/2)); the axis is
    // normalised first. A positive angle about x turns +y towards +z.
    static Quat AxisAngle(const Vec3& axis, float angle);
    // The rotation part of a matrix whose upper 3 × 3 is a pure rotation.
    static Quat FromRotationMatrix(const struct Mat4& m);

    // Hamilton product: applying a ⊗ b to a vector applies b first, then a.
    Quat operator*(const Quat& b) const;
    float Dot(const Quat& o) const { return X * o.X + Y * o.Y + Z * o.Z + W * o.W; }
    Quat Conjugate() const { return {-X, -Y, -Z, W}; }
    float Length() const { return std::sqrt(Dot(*this)); }
    Quat Normalized() const;
    Vec3 Rotate(const Vec3& v) const;

    // Spherical interpolation along the shortest arc; when the two are within 1e-6 of parallel the
    // weights are linear (1 − t, t), as the sine of the angle between them is then too small to
    // divide by.
    static Quat Slerp(const Quat& a, const Quat& b, float t);
};

// Scale, rotation and translation recovered from a matrix.
struct Decomposed {
    Vec3 Scale{1, 1, 1};
    Quat Rotation;
    Vec3 Translation;
    // False when an axis has zero length (the rotation is then identity).
    bool Ok = true;
};

struct Mat4 {
    // Row-major: element (row r, column c) is M[r * 4 + c]; the translation is M[12], M[13], M[14].
    std::array<float, 16> M{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    friend bool operator==(const Mat4&, const Mat4&) = default;

    float operator()(int row, int column) const { return M[row * 4 + column]; }
    float& operator()(int row, int column) { return M[row * 4 + column]; }

    static Mat4 Identity() { return {}; }
    static Mat4 Scaling(const Vec3& s);
    static Mat4 Translation(const Vec3& t);
    // The standard unit-quaternion rotation in the row-vector convention: p × Rotation(q) equals
    // q.Rotate(p).
    static Mat4 Rotation(const Quat& q);
    // S × R × T: scale first, then rotate, then move; a node's local matrix.
    static Mat4 Compose(const Vec3& scale, const Quat& rotation, const Vec3& translation);

    // Right-handed view matrix looking from eye at target: the camera looks down its own −z.
    static Mat4 LookAtRH(const Vec3& eye, const Vec3& target, const Vec3& up);
    // Right-handed perspective projection onto clip depth 0 (near) to 1 (far), Direct3D style.
    static Mat4 PerspectiveFovRH(float fieldOfViewY, float aspect, float nearPlane, float farPlane);
    // Right-handed orthographic projection of the given width and height, depth 0 (near) to 1 (far).
    static Mat4 OrthographicRH(float width, float height, float nearPlane, float farPlane);

    // This × o: applying the result is applying this matrix first, then o.
    Mat4 operator*(const Mat4& o) const;
    Vec3 TransformPoint(const Vec3& p) const;
    // Direction: ignores the translation.
    Vec3 TransformVector(const Vec3& v) const;
    // Divides by w, for points through a projection.
    Vec3 TransformPointProjective(const Vec3& p) const;

    std::optional<Mat4> Inverse() const;
    Mat4 Transposed() const;
    float Determinant() const;
    Decomposed Decompose() const;
};

} // namespace Tessarine::Win::Scene
