// The case's surfaces: GGX microfacets with Smith geometry and Schlick Fresnel under one sun with a
// 3 x 3 filtered shadow map, plus the soft light of a room (bright ceiling, warm horizon, darker
// floor). Colour stays linear throughout; the result is sRGB-encoded here, so the target is a plain
// 8-bit surface that the 2-D overlay can draw on afterwards.
//
// The program compiles this file once per entry point: the version line and "#define SurfaceVS",
// "#define ShadowVS", "#define SurfacePS", "#define CompositeVS" or "#define CompositePS" come first,
// with "#define MotionShadow" after SurfacePS for the cheaper surfaces of frames in motion. Matrices are stored row by row and
// multiply row vectors (v * M), as everywhere else in the program. Projections map depth to 0..1;
// the vertex stages widen that to OpenGL's -w..w clip range as they write gl_Position.

layout(std140, row_major) uniform Frame {
    mat4 ViewProjection;
    mat4 LightViewProjection;
    vec3 Eye;
    float Exposure;
    vec3 SunDirection;
    float SunStrength;
    vec3 SunColor;
    float RoomStrength;
    vec2 ShadowTexel;
    vec2 Pad0;
};

layout(std140, row_major) uniform Object {
    mat4 World;
    vec3 BaseColor;
    float Opacity;
    float Roughness;
    float Metallic;
    float Unlit;
    float Textured;
};

const float PI = 3.14159265;

// Depth 0..1 (near..far) to OpenGL clip space, so the depth buffer holds the same 0..1 values.
vec4 ToClip(vec4 position) {
    return vec4(position.xy, 2.0 * position.z - position.w, position.w);
}

#if defined(SurfaceVS)

layout(location = 0) in vec3 Position;
layout(location = 1) in vec3 Normal;
layout(location = 2) in vec2 Uv;

out vec3 WorldPosition;
out vec3 WorldNormal;
out vec2 TexCoord;
out vec4 LightPosition;

void main() {
    vec4 world = vec4(Position, 1.0) * World;
    gl_Position = ToClip(world * ViewProjection);
    WorldPosition = world.xyz;
    // Neither normalised nor corrected for non-uniform scale; the pixel stage normalises.
    WorldNormal = (vec4(Normal, 0.0) * World).xyz;
    TexCoord = Uv;
    LightPosition = world * LightViewProjection;
}

#elif defined(ShadowVS)

layout(location = 0) in vec3 Position;

void main() {
    gl_Position = ToClip((vec4(Position, 1.0) * World) * LightViewProjection);
}

#elif defined(SurfacePS)

uniform sampler2D Albedo;
uniform sampler2DShadow ShadowMap;

in vec3 WorldPosition;
in vec3 WorldNormal;
in vec2 TexCoord;
in vec4 LightPosition;

layout(location = 0) out vec4 Color;

// The room seen along d: white overhead, a warm band at the horizon, a darker floor below.
vec3 Room(vec3 d) {
    float v = 0.5 - asin(clamp(d.y, -1.0, 1.0)) / PI; // 0 up, 0.5 horizon, 1 down
    const vec3 white = vec3(1.0, 1.0, 1.0);
    const vec3 warm = vec3(0.693, 0.644, 0.539);  // sRGB #D9D2C2
    const vec3 dusk = vec3(0.275, 0.246, 0.195);  // sRGB #8F887A
    const vec3 floorColor = vec3(0.159, 0.144, 0.117); // sRGB #6F6A60
    if (v < 0.48) {
        return mix(white, warm, v / 0.48);
    }
    if (v < 0.52) {
        return mix(warm, dusk, (v - 0.48) / 0.04);
    }
    return mix(dusk, floorColor, (v - 0.52) / 0.48);
}

// Fraction of the sun that reaches this point, 0..1. The shadow map was drawn by OpenGL, so its
// first row is the bottom of the sun's view: texture y grows with clip y.
float Shadow(vec4 lightPosition, vec3 n) {
    vec3 p = lightPosition.xyz / lightPosition.w;
    vec2 coordinate = vec2(p.x * 0.5 + 0.5, p.y * 0.5 + 0.5);
    if (coordinate.x < 0.0 || coordinate.x > 1.0 || coordinate.y < 0.0 || coordinate.y > 1.0 || p.z > 1.0) {
        return 1.0;
    }
    float bias = 0.0015 + 0.003 * (1.0 - clamp(dot(n, SunDirection), 0.0, 1.0));
#if defined(MotionShadow)
    // One filtered tap while the case moves: the nine taps below are most of a software
    // rasteriser's frame, and a shadow edge in motion looks no different without them.
    return texture(ShadowMap, vec3(coordinate, p.z - bias));
#endif
    float sum = 0.0;
    for (int y = -1; y <= 1; ++y) {
        for (int x = -1; x <= 1; ++x) {
            sum += texture(ShadowMap, vec3(coordinate + vec2(x, y) * ShadowTexel, p.z - bias));
        }
    }
    return sum / 9.0;
}

float DistributionGGX(float nh, float a) {
    float a2 = a * a;
    float d = nh * nh * (a2 - 1.0) + 1.0;
    return a2 / (PI * d * d);
}

float GeometrySmith(float nv, float nl, float roughness) {
    float k = (roughness + 1.0) * (roughness + 1.0) / 8.0;
    return (nv / (nv * (1.0 - k) + k)) * (nl / (nl * (1.0 - k) + k));
}

vec3 Encode(vec3 linear) {
    vec3 c = clamp(linear, 0.0, 1.0);
    vec3 low = c * 12.92;
    vec3 high = 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055;
    return mix(high, low, vec3(lessThanEqual(c, vec3(0.0031308))));
}

void main() {
    vec4 texel = Textured > 0.5 ? texture(Albedo, TexCoord) : vec4(1.0);
    vec3 albedo = BaseColor * texel.rgb;
    float alpha = Opacity * texel.a;
    if (Unlit > 0.5) {
        Color = vec4(Encode(albedo), alpha);
        return;
    }

    // A see-through, double-sided panel is lit from whichever side is seen.
    vec3 n = normalize(WorldNormal);
    if (!gl_FrontFacing) {
        n = -n;
    }
    vec3 v = normalize(Eye - WorldPosition);
    vec3 l = SunDirection;
    vec3 h = normalize(v + l);

    float nl = clamp(dot(n, l), 0.0, 1.0);
    float nv = max(dot(n, v), 0.001);
    float nh = clamp(dot(n, h), 0.0, 1.0);
    float vh = clamp(dot(v, h), 0.0, 1.0);

    float rough = clamp(Roughness, 0.05, 1.0);
    float a = rough * rough;

    vec3 f0 = mix(vec3(0.04), albedo, Metallic);
    vec3 fresnel = f0 + (1.0 - f0) * pow(1.0 - vh, 5.0);

    vec3 specular = DistributionGGX(nh, a) * GeometrySmith(nv, nl, rough) * fresnel / max(4.0 * nv * nl, 0.001);
    vec3 diffuse = (1.0 - fresnel) * (1.0 - Metallic) * albedo / PI;

    float shadow = Shadow(LightPosition, n);
    vec3 sun = (diffuse + specular) * SunColor * SunStrength * nl * shadow;

    vec3 roomDiffuse = (Room(n) * 0.7 + Room(vec3(0.0, 1.0, 0.0)) * 0.3) * albedo * (1.0 - Metallic);
    vec3 r = reflect(-v, n);
    vec3 roomF = f0 + (max(vec3(1.0 - rough), f0) - f0) * pow(1.0 - nv, 5.0);
    vec3 roomSpecular = mix(Room(r), Room(n) * 0.6 + 0.2, rough) * roomF;
    // Shadowed surfaces keep 55 % of the room light.
    vec3 room = (roomDiffuse + roomSpecular) * RoomStrength * mix(0.55, 1.0, shadow);

    Color = vec4(Encode((sun + room) * Exposure), alpha);
}

#elif defined(CompositeVS)

// The rectangles of the overlay that hold anything, as triangles in clip space.
layout(location = 0) in vec2 Corner;

void main() {
    gl_Position = vec4(Corner, 0.0, 1.0);
}

#elif defined(CompositePS)

// The 2-D overlay: premultiplied, already sRGB-encoded, rows from the top. Fetched pixel for pixel,
// so nothing is filtered.
uniform sampler2D Overlay;

layout(location = 0) out vec4 Color;

void main() {
    ivec2 size = textureSize(Overlay, 0);
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    Color = texelFetch(Overlay, ivec2(pixel.x, size.y - 1 - pixel.y), 0);
}

#endif
