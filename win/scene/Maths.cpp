/*
 * Implements the vector, quaternion and matrix operations in the row-vector convention, where a
 * point is multiplied as p × M and a product of matrices applies left to right. Local transforms
 * are built as Scaling × Rotation × Translation. Inverse and Determinant share one
 * double-precision Gauss–Jordan elimination. Decompose reverses Compose by reading the translation
 * row and the row lengths, then passes the rest to FromRotationMatrix.
 */
#include "win/scene/Maths.h"

#include <utility>

namespace Tessarine::Win::Scene {

Vec3 Vec3::Normalized() const {
    const float length = Length();
    // A zero or NaN length fails the test, so the result is the zero vector rather than a division
    // by zero.
    return length > 0 ? *this * (1 / length) : Vec3{};
}

Quat Quat::AxisAngle(const Vec3& axis, float angle) {
    const Vec3 unit = axis.Normalized();
    // A quaternion turns a vector by twice its own angle, hence the half angle; a quarter turn
    // (π/2) gives s = sin(π/4) ≈ 0.707 and w ≈ 0.707.
    const float s = std::sin(angle / 2);
    return {unit.X * s, unit.Y * s, unit.Z * s, std::cos(angle / 2)};
}

Quat Quat::FromRotationMatrix(const Mat4& m) {
    // In the row-vector form m01 − m10 = 4zw, m20 − m02 = 4yw, m12 − m21 = 4xw; the branch on the
    // largest diagonal term keeps the divisor away from zero.
    const float trace = m(0, 0) + m(1, 1) + m(2, 2);
    Quat q;
    if (trace > 0) {
        // With a positive trace, w = sqrt(trace + 1) / 2, so s is 4w; the identity has trace 3, s
        // = 4 and q = (0, 0, 0, 1).
        const float s = std::sqrt(trace + 1) * 2;
        q = {(m(1, 2) - m(2, 1)) / s, (m(2, 0) - m(0, 2)) / s, (m(0, 1) - m(1, 0)) / s, s / 4};
    } else if (m(0, 0) > m(1, 1) && m(0, 0) > m(2, 2)) {
        // Here x is the largest component: s is 4x, and the other components are off-diagonal sums
        // or differences divided by s.
        const float s = std::sqrt(1 + m(0, 0) - m(1, 1) - m(2, 2)) * 2;
        q = {s / 4, (m(0, 1) + m(1, 0)) / s, (m(0, 2) + m(2, 0)) / s, (m(1, 2) - m(2, 1)) / s};
    } else if (m(1, 1) > m(2, 2)) {
        const float s = std::sqrt(1 + m(1, 1) - m(0, 0) - m(2, 2)) * 2;
        q = {(m(0, 1) + m(1, 0)) / s, s / 4, (m(1, 2) + m(2, 1)) / s, (m(2, 0) - m(0, 2)) / s};
    } else {
        const float s = std::sqrt(1 + m(2, 2) - m(0, 0) - m(1, 1)) * 2;
        q = {(m(0, 2) + m(2, 0)) / s, (m(1, 2) + m(2, 1)) / s, s / 4, (m(0, 1) - m(1, 0)) / s};
    }
    // Normalising absorbs the error of an upper 3 × 3 that is only approximately orthonormal.
    return q.Normalized();
}

Quat Quat::operator*(const Quat& b) const {
    return {
        W * b.X + X * b.W + Y * b.Z - Z * b.Y,
        W * b.Y - X * b.Z + Y * b.W + Z * b.X,
        W * b.Z + X * b.Y - Y * b.X + Z * b.W,
        W * b.W - X * b.X - Y * b.Y - Z * b.Z,
    };
}

Quat Quat::Normalized() const {
    const float length = Length();
    // The negated test also catches a NaN length, which returns the identity instead of spreading
    // NaNs.
    if (!(length > 0)) {
        return {};
    }
    return {X / length, Y / length, Z / length, W / length};
}

Vec3 Quat::Rotate(const Vec3& v) const {
    // This is the expanded form of q v q*: v + 2w(u × v) + u × 2(u × v). It holds only for a unit
    // quaternion.
    const Vec3 u{X, Y, Z};
    const Vec3 t = u.Cross(v) * 2;
    return v + t * W + u.Cross(t);
}

Quat Quat::Slerp(const Quat& a, const Quat& b, float t) {
    constexpr float parallel = 1e-6f;
    float cosine = a.Dot(b);
    float sign = 1;
    if (cosine < 0) {
        // q and −q are the same rotation; taking the nearer one follows the shorter arc.
        cosine = -cosine;
        sign = -1;
    }
    float wa, wb;
    // Near-parallel inputs fall back to linear weights, and the result is not renormalised.
    if (cosine > 1 - parallel) {
        wa = 1 - t;
        wb = t * sign;
    } else {
        const float angle = std::acos(cosine);
        const float inverseSine = 1 / std::sin(angle);
        wa = std::sin((1 - t) * angle) * inverseSine;
        wb = std::sin(t * angle) * inverseSine * sign;
    }
    // The sign folded into wb blends towards −b when the dot product was negative.
    return {wa * a.X + wb * b.X, wa * a.Y + wb * b.Y, wa * a.Z + wb * b.Z, wa * a.W + wb * b.W};
}

Mat4 Mat4::Scaling(const Vec3& s) {
    Mat4 m;
    m(0, 0) = s.X;
    m(1, 1) = s.Y;
    m(2, 2) = s.Z;
    return m;
}

Mat4 Mat4::Translation(const Vec3& t) {
    Mat4 m;
    // A point (x, y, z, 1) multiplied on the left picks up row 3, so the translation lives there.
    m(3, 0) = t.X;
    m(3, 1) = t.Y;
    m(3, 2) = t.Z;
    return m;
}

Mat4 Mat4::Rotation(const Quat& q) {
    const float xx = q.X * q.X, yy = q.Y * q.Y, zz = q.Z * q.Z;
    const float xy = q.X * q.Y, xz = q.X * q.Z, yz = q.Y * q.Z;
    const float wx = q.W * q.X, wy = q.W * q.Y, wz = q.W * q.Z;
    Mat4 m;
    // Each row is the image of an axis; the first row is where q.Rotate sends (1, 0, 0).
    m.M = {1 - 2 * (yy + zz),
           2 * (xy + wz),
           2 * (xz - wy),
           0, //
           2 * (xy - wz),
           1 - 2 * (xx + zz),
           2 * (yz + wx),
           0, //
           2 * (xz + wy),
           2 * (yz - wx),
           1 - 2 * (xx + yy),
           0, //
           0,
           0,
           0,
           1};
    return m;
}

Mat4 Mat4::Compose(const Vec3& scale, const Quat& rotation, const Vec3& translation) {
    // With row vectors, p × S × R × T scales, then rotates, then moves. With scale 2, no rotation
    // and translation (1, 0, 0), the point (1, 0, 0) goes to (3, 0, 0).
    return Scaling(scale) * Rotation(rotation) * Translation(translation);
}

Mat4 Mat4::LookAtRH(const Vec3& eye, const Vec3& target, const Vec3& up) {
    // The camera z axis points from the target back to the eye, so the view direction is −z. The
    // axes are written as columns, which is the transpose and therefore the inverse of the
    // camera's rotation.
    const Vec3 zAxis = (eye - target).Normalized();
    const Vec3 xAxis = up.Cross(zAxis).Normalized();
    const Vec3 yAxis = zAxis.Cross(xAxis);
    Mat4 m;
    m.M = {xAxis.X,         yAxis.X,         zAxis.X,         0, //
           xAxis.Y,         yAxis.Y,         zAxis.Y,         0, //
           xAxis.Z,         yAxis.Z,         zAxis.Z,         0, //
           -xAxis.Dot(eye), -yAxis.Dot(eye), -zAxis.Dot(eye), 1};
    return m;
}

Mat4 Mat4::PerspectiveFovRH(float fieldOfViewY, float aspect, float nearPlane, float farPlane) {
    const float yScale = 1 / std::tan(fieldOfViewY / 2);
    const float xScale = yScale / aspect;
    // This maps view z = −n to depth 0 and z = −f to depth 1 after dividing by w = −z. With n = 1
    // and f = 10, depth ≈ −1.111; at z = −1, clip z = 1.111 − 1.111 = 0 and w = 1.
    const float depth = farPlane / (nearPlane - farPlane);
    Mat4 m;
    m.M = {xScale, 0,      0,
           0, //
           0,      yScale, 0,
           0, //
           0,      0,      depth,
           -1, //
           0,      0,      nearPlane * depth,
           0};
    return m;
}

Mat4 Mat4::OrthographicRH(float width, float height, float nearPlane, float farPlane) {
    // 1 / (n − f) maps z = −n to 0 and z = −f to 1 while w stays 1, so no divide is needed.
    const float depth = 1 / (nearPlane - farPlane);
    Mat4 m;
    m.M = {2 / width, 0,          0,
           0, //
           0,         2 / height, 0,
           0, //
           0,         0,          depth,
           0, //
           0,         0,          nearPlane * depth,
           1};
    return m;
}

Mat4 Mat4::operator*(const Mat4& o) const {
    Mat4 r;
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) {
                // Row of this times column of o, so in p × (A × B) A acts first.
                sum += (*this)(row, k) * o(k, column);
            }
            r(row, column) = sum;
        }
    }
    return r;
}

Vec3 Mat4::TransformPoint(const Vec3& p) const {
    return {p.X * M[0] + p.Y * M[4] + p.Z * M[8] + M[12], p.X * M[1] + p.Y * M[5] + p.Z * M[9] + M[13],
            p.X * M[2] + p.Y * M[6] + p.Z * M[10] + M[14]};
}

Vec3 Mat4::TransformVector(const Vec3& v) const {
    return {v.X * M[0] + v.Y * M[4] + v.Z * M[8], v.X * M[1] + v.Y * M[5] + v.Z * M[9],
            v.X * M[2] + v.Y * M[6] + v.Z * M[10]};
}

Vec3 Mat4::TransformPointProjective(const Vec3& p) const {
    const Vec3 r = TransformPoint(p);
    // w is the dot product with the fourth column; PerspectiveFovRH sets that column to (0, 0, −1,
    // 0), so w = −z.
    const float w = p.X * M[3] + p.Y * M[7] + p.Z * M[11] + M[15];
    return r * (1 / w);
}

Mat4 Mat4::Transposed() const {
    Mat4 t;
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            t(column, row) = (*this)(row, column);
        }
    }
    return t;
}

namespace {

// Gauss–Jordan elimination with partial pivoting in double precision; returns the determinant and
// leaves the inverse in `inverse` when the determinant is not zero.
double Eliminate(const Mat4& m, std::array<double, 16>& inverse) {
    std::array<double, 16> a;
    for (int i = 0; i < 16; ++i) {
        a[i] = m.M[i];
        // i % 5 == 0 picks indices 0, 5, 10 and 15, the diagonal, so inverse starts as the
        // identity.
        inverse[i] = (i % 5 == 0) ? 1 : 0;
    }
    double determinant = 1;
    for (int column = 0; column < 4; ++column) {
        int pivot = column;
        for (int row = column + 1; row < 4; ++row) {
            // Partial pivoting takes the largest magnitude in the column to limit rounding error.
            if (std::abs(a[row * 4 + column]) > std::abs(a[pivot * 4 + column])) {
                pivot = row;
            }
        }
        const double value = a[pivot * 4 + column];
        // An exactly zero pivot means the matrix is singular; 0 is returned and inverse is left
        // part-way through.
        if (value == 0) {
            return 0;
        }
        if (pivot != column) {
            for (int k = 0; k < 4; ++k) {
                std::swap(a[pivot * 4 + k], a[column * 4 + k]);
                std::swap(inverse[pivot * 4 + k], inverse[column * 4 + k]);
            }
            // Each row swap flips the determinant's sign, and multiplying by each pivot builds up
            // its magnitude.
            determinant = -determinant;
        }
        determinant *= value;
        for (int k = 0; k < 4; ++k) {
            a[column * 4 + k] /= value;
            inverse[column * 4 + k] /= value;
        }
        for (int row = 0; row < 4; ++row) {
            if (row == column) {
                continue;
            }
            const double factor = a[row * 4 + column];
            for (int k = 0; k < 4; ++k) {
                a[row * 4 + k] -= factor * a[column * 4 + k];
                inverse[row * 4 + k] -= factor * inverse[column * 4 + k];
            }
        }
    }
    return determinant;
}

} // namespace

float Mat4::Determinant() const {
    std::array<double, 16> unused;
    return static_cast<float>(Eliminate(*this, unused));
}

std::optional<Mat4> Mat4::Inverse() const {
    std::array<double, 16> inverse;
    const double determinant = Eliminate(*this, inverse);
    // Non-finite values are refused as well, because a tiny determinant can make entries overflow
    // when cast to float.
    if (determinant == 0 || !std::isfinite(determinant)) {
        return std::nullopt;
    }
    Mat4 r;
    for (int i = 0; i < 16; ++i) {
        r.M[i] = static_cast<float>(inverse[i]);
        if (!std::isfinite(r.M[i])) {
            return std::nullopt;
        }
    }
    return r;
}

Decomposed Mat4::Decompose() const {
    Decomposed d;
    // The upper 3 × 3 rows are taken to be scaled, rotated axes, with no shear.
    d.Translation = {M[12], M[13], M[14]};
    Vec3 rows[3] = {{M[0], M[1], M[2]}, {M[4], M[5], M[6]}, {M[8], M[9], M[10]}};
    // Each scale is a row length and so is non-negative until the mirror test below.
    d.Scale = {rows[0].Length(), rows[1].Length(), rows[2].Length()};
    // A mirrored matrix has a negative determinant; the mirror is carried by the x scale so that
    // what remains is a proper rotation.
    if (rows[0].Cross(rows[1]).Dot(rows[2]) < 0) {
        d.Scale.X = -d.Scale.X;
    }
    if (d.Scale.X == 0 || d.Scale.Y == 0 || d.Scale.Z == 0) {
        d.Ok = false;
        return d;
    }
    Mat4 rotation;
    const float scale[3] = {d.Scale.X, d.Scale.Y, d.Scale.Z};
    for (int row = 0; row < 3; ++row) {
        // Dividing by the signed scale flips row 0 of a mirrored matrix, which leaves a proper
        // rotation with determinant +1.
        const Vec3 axis = rows[row] * (1 / scale[row]);
        rotation(row, 0) = axis.X;
        rotation(row, 1) = axis.Y;
        rotation(row, 2) = axis.Z;
    }
    d.Rotation = Quat::FromRotationMatrix(rotation);
    return d;
}

} // namespace Tessarine::Win::Scene
