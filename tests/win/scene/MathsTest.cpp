/*
 * Checks the scene maths against worked cases. Matrices act on row vectors: a point is multiplied
 * on the left, so in a product the left factor applies first and translation sits in the fourth
 * row. The cases cover the Compose order, quaternion products, agreement between quaternion and
 * matrix rotation, Decompose and Inverse, slerp, and the right-handed look-at and projection
 * matrices. Matrices are compared element by element within a tolerance. Quaternions are compared
 * by the size of their dot product, so a quaternion and its negation count as equal.
 */
#include "win/scene/Maths.h"

#include <gtest/gtest.h>
#include <numbers>

namespace Tessarine::Win::Scene {
namespace {

constexpr float Pi = std::numbers::pi_v<float>;

// Each component is compared on its own, so a failure names the axis that is off.
void ExpectNear(const Vec3& actual, const Vec3& expected, float tolerance = 1e-5f) {
    EXPECT_NEAR(actual.X, expected.X, tolerance);
    EXPECT_NEAR(actual.Y, expected.Y, tolerance);
    EXPECT_NEAR(actual.Z, expected.Z, tolerance);
}

void ExpectNear(const Mat4& actual, const Mat4& expected, float tolerance = 1e-5f) {
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(actual.M[i], expected.M[i], tolerance) << "element " << i;
    }
}

// q and −q are the same rotation.
void ExpectSameRotation(const Quat& actual, const Quat& expected, float tolerance = 1e-5f) {
    // For unit quaternions, |dot| is 1 only when both give the same rotation, whatever the sign.
    EXPECT_NEAR(std::abs(actual.Dot(expected)), 1.0f, tolerance)
        << actual.X << " " << actual.Y << " " << actual.Z << " " << actual.W;
}

TEST(Maths, LocalMatrixScalesThenRotatesThenTranslates) {
    struct Case {
        const char* rule;
        Vec3 scale;
        Quat rotation;
        Vec3 translation;
        Vec3 point;
        Vec3 expected;
    };
    // In "scale before rotation", (1, 0, 0) scales to (3, 0, 0), and a quarter turn about z then
    // gives (0, 3, 0); rotating first would give (0, 1, 0), which the x scale leaves alone. In
    // "all three", (1, 0, 0) scales to (2, 0, 0), a quarter turn about y sends it to (0, 0, −2),
    // and adding (0, 0, 5) gives (0, 0, 3).
    const Case cases[] = {
        {"scale before translation", {2, 2, 2}, {}, {1, 2, 3}, {1, 0, 0}, {3, 2, 3}},
        {"rotation before translation",
         {1, 1, 1},
         Quat::AxisAngle({0, 0, 1}, Pi / 2),
         {10, 0, 0},
         {1, 0, 0},
         {10, 1, 0}},
        {"scale before rotation", {3, 1, 1}, Quat::AxisAngle({0, 0, 1}, Pi / 2), {}, {1, 0, 0}, {0, 3, 0}},
        {"all three", {2, 1, 1}, Quat::AxisAngle({0, 1, 0}, Pi / 2), {0, 0, 5}, {1, 0, 0}, {0, 0, 3}},
        {"positive angle about x turns +y to +z",
         {1, 1, 1},
         Quat::AxisAngle({1, 0, 0}, Pi / 2),
         {},
         {0, 1, 0},
         {0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        const Mat4 m = Mat4::Compose(c.scale, c.rotation, c.translation);
        ExpectNear(m.TransformPoint(c.point), c.expected);
        // With row vectors, p × S × R × T scales first and translates last, so this product must
        // equal Compose.
        ExpectNear(m, Mat4::Scaling(c.scale) * Mat4::Rotation(c.rotation) * Mat4::Translation(c.translation));
        // Translation lives in the fourth row.
        EXPECT_EQ(m(3, 0), c.translation.X);
        EXPECT_EQ(m(3, 1), c.translation.Y);
        EXPECT_EQ(m(3, 2), c.translation.Z);
    }
}

TEST(Maths, QuaternionProductAppliesTheRightFactorFirst) {
    const Quat aboutX = Quat::AxisAngle({1, 0, 0}, Pi / 2);
    const Quat aboutZ = Quat::AxisAngle({0, 0, 1}, Pi / 2);
    struct Case {
        const char* rule;
        Quat a, b;
        Vec3 v, expected;
    };
    const Case cases[] = {
        // b = about z sends x to y; then a = about x sends y to z.
        {"x then z", aboutX, aboutZ, {1, 0, 0}, {0, 0, 1}},
        // b = about x leaves x alone; then a = about z sends x to y.
        {"z then x", aboutZ, aboutX, {1, 0, 0}, {0, 1, 0}},
        {"quarter turns add up", aboutZ, aboutZ, {1, 0, 0}, {-1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        // a × b applies b first, so rotating by the product must match rotating by b and then by
        // a.
        const Quat product = c.a * c.b;
        ExpectNear(product.Rotate(c.v), c.expected);
        ExpectNear(c.a.Rotate(c.b.Rotate(c.v)), c.expected);
        // In matrices the first rotation is the left factor: p × R(b) × R(a).
        ExpectNear(Mat4::Rotation(product), Mat4::Rotation(c.b) * Mat4::Rotation(c.a));
        ExpectNear(Mat4::Rotation(product).TransformPoint(c.v), c.expected);
    }
}

TEST(Maths, RotationMatrixAgreesWithRotatingAVector) {
    const Quat rotations[] = {
        Quat::AxisAngle({1, 2, 3}, 0.7f),
        Quat::AxisAngle({-1, 0.5f, 0}, 2.9f),
        Quat::AxisAngle({0, 1, 0}, Pi),
        Quat::AxisAngle({0, 0, 1}, -Pi / 3),
    };
    for (const Quat& q : rotations) {
        // The third vector is not of unit length and is off every axis, so the matrix must agree
        // with Rotate in general, not only on basis vectors.
        for (const Vec3& v : {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0.3f, -2, 5}}) {
            ExpectNear(Mat4::Rotation(q).TransformPoint(v), q.Rotate(v));
        }
        // The round trip through a matrix only has to recover the rotation, so the sign of the
        // quaternion may flip.
        ExpectSameRotation(Quat::FromRotationMatrix(Mat4::Rotation(q)), q);
    }
}

TEST(Maths, DecomposeRecoversComposedParts) {
    struct Case {
        const char* rule;
        Vec3 scale;
        Quat rotation;
        Vec3 translation;
    };
    // Each half turn has W equal to zero and a rotation matrix whose trace is −1, so the cases
    // exercise each axis in turn.
    const Case cases[] = {
        {"identity", {1, 1, 1}, {}, {}},
        {"uneven scale", {2, 0.5f, 7}, Quat::AxisAngle({1, 1, 0}, 1.2f), {1, -2, 3}},
        {"half turn about y", {1, 1, 1}, Quat::AxisAngle({0, 1, 0}, Pi), {0, 4, 0}},
        {"half turn about z", {3, 3, 3}, Quat::AxisAngle({0, 0, 1}, Pi), {}},
        {"half turn about x", {1, 2, 3}, Quat::AxisAngle({1, 0, 0}, Pi), {5, 5, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        const Decomposed d = Mat4::Compose(c.scale, c.rotation, c.translation).Decompose();
        EXPECT_TRUE(d.Ok);
        ExpectNear(d.Scale, c.scale);
        ExpectSameRotation(d.Rotation, c.rotation);
        ExpectNear(d.Translation, c.translation);
    }
    // A mirror comes back as a negative scale with a proper rotation that rebuilds the matrix.
    const Mat4 mirrored = Mat4::Compose({-2, 1, 1}, Quat::AxisAngle({0, 1, 0}, 0.4f), {1, 2, 3});
    const Decomposed d = mirrored.Decompose();
    EXPECT_LT(d.Scale.X, 0);
    ExpectNear(Mat4::Compose(d.Scale, d.Rotation, d.Translation), mirrored);
    // A zero scale leaves no rotation to recover, so Decompose must report failure.
    EXPECT_FALSE(Mat4::Scaling({0, 1, 1}).Decompose().Ok);
}

TEST(Maths, InverseUndoesAndSingularMatricesHaveNone) {
    const Mat4 m = Mat4::Compose({2, 3, 0.5f}, Quat::AxisAngle({1, 2, -1}, 0.9f), {10, -20, 30});
    const auto inverse = m.Inverse();
    ASSERT_TRUE(inverse);
    ExpectNear(m * *inverse, Mat4::Identity());
    // The looser tolerance allows for error growing through translations of up to 30 units.
    ExpectNear(inverse->TransformPoint(m.TransformPoint({1, 2, 3})), {1, 2, 3}, 1e-4f);
    // Rotation and translation leave the determinant at 1, so it is the product of the scales: 2 ×
    // 3 × 0.5 = 3.
    EXPECT_NEAR(m.Determinant(), 3.0f, 1e-5f);
    EXPECT_FALSE(Mat4::Scaling({1, 0, 1}).Inverse());
    Mat4 rankTwo = Mat4::Identity();
    // The second row is twice the first, so the determinant is zero even though no diagonal entry
    // is.
    rankTwo.M = {1, 2, 3, 0, 2, 4, 6, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_FALSE(rankTwo.Inverse());
}

TEST(Maths, SlerpFollowsTheShortArc) {
    const Quat a = Quat::Identity();
    const Quat quarter = Quat::AxisAngle({0, 1, 0}, Pi / 2);
    ExpectSameRotation(Quat::Slerp(a, quarter, 0), a);
    ExpectSameRotation(Quat::Slerp(a, quarter, 1), quarter);
    ExpectSameRotation(Quat::Slerp(a, quarter, 0.5f), Quat::AxisAngle({0, 1, 0}, Pi / 4));
    // −quarter is the same rotation: the way there is still a quarter turn, not three.
    const Quat negated{-quarter.X, -quarter.Y, -quarter.Z, -quarter.W};
    ExpectSameRotation(Quat::Slerp(a, negated, 0.5f), Quat::AxisAngle({0, 1, 0}, Pi / 4));
    // Nearly parallel: linear weights, no division by a vanishing sine.
    const Quat tiny = Quat::AxisAngle({0, 1, 0}, 1e-4f);
    const Quat mid = Quat::Slerp(a, tiny, 0.5f);
    EXPECT_TRUE(std::isfinite(mid.W));
    ExpectSameRotation(mid, Quat::AxisAngle({0, 1, 0}, 5e-5f));
}

TEST(Maths, LookAtAndProjectionsFollowTheDirect3DConventions) {
    // Arbitrary, non-axis-aligned positions, so all three view axes are exercised.
    const Vec3 eye{-164, 258, 409}, target{6, 28, 34};
    const Mat4 view = Mat4::LookAtRH(eye, target, {0, 1, 0});
    ExpectNear(view.TransformPoint(eye), {0, 0, 0}, 1e-3f);
    // Right-handed: the target lies straight ahead down −z.
    const float distance = (target - eye).Length();
    ExpectNear(view.TransformPoint(target), {0, 0, -distance}, 1e-3f);
    // World up stays up on screen.
    EXPECT_GT(view.TransformVector({0, 1, 0}).Y, 0);

    const Mat4 projection = Mat4::PerspectiveFovRH(Pi / 6, 1.6f, 10, 4000);
    // Depth follows Direct3D's 0 to 1 range: the near plane at −10 maps to 0 and the far plane at
    // −4000 maps to 1.
    ExpectNear(projection.TransformPointProjective({0, 0, -10}), {0, 0, 0});
    ExpectNear(projection.TransformPointProjective({0, 0, -4000}), {0, 0, 1});
    // The top of the 30° field of view at depth 100 reaches the top of the screen.
    EXPECT_NEAR(projection.TransformPointProjective({0, 100 * std::tan(Pi / 12), -100}).Y, 1, 1e-5f);
    // The aspect ratio of 1.6 widens the horizontal half-extent at depth 100 to 160 × tan(π/12).
    EXPECT_NEAR(projection.TransformPointProjective({160 * std::tan(Pi / 12), 0, -100}).X, 1, 1e-5f);

    const Mat4 light = Mat4::OrthographicRH(660, 660, 1, 1800);
    // For a width of 660, the x scale is 2 / 660 = 1 / 330; the height works the same way.
    EXPECT_FLOAT_EQ(light(0, 0), 1.0f / 330);
    EXPECT_FLOAT_EQ(light(1, 1), 1.0f / 330);
    // Depth scales by 1 / (near − far), and the fourth row adds near / (near − far), which is the
    // same value here because near is 1.
    EXPECT_FLOAT_EQ(light(2, 2), 1.0f / (1 - 1800));
    EXPECT_FLOAT_EQ(light(3, 2), 1.0f / (1 - 1800));
    EXPECT_FLOAT_EQ(light(3, 3), 1.0f);
    // At z = −1800, depth is (−1800 + 1) / (1 − 1800) = 1; x and y reach the edges at ±330, half
    // the 660 width.
    ExpectNear(light.TransformPoint({330, -330, -1800}), {1, -1, 1});
}

} // namespace
} // namespace Tessarine::Win::Scene
