/*
 * Parses a binary glTF container into a tree of scene nodes with meshes, materials and pictures.
 * Load checks the header, walks the chunks to find the JSON and binary data, parses the JSON with
 * Qt and hands both to a Loader. Loader::Run reads the top-level arrays in an order its methods
 * depend on, then builds nodes recursively from the chosen scene. Malformed or out-of-range input
 * is reported by throwing GlbError with a kind. Two counters, readsLeft and partsMade, bound the
 * work any file can request, and decoded pictures are cached by image index.
 */
#include "win/scene/Glb.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace Tessarine::Win::Scene {

namespace {

// These are little-endian tags that ReadU32 reads from the file header and from each chunk header;
// only the JSON and BIN tags choose which chunks are kept.
constexpr uint32_t Magic = 0x46546C67;     // "glTF"
constexpr uint32_t JsonChunk = 0x4E4F534A; // "JSON"
constexpr uint32_t BinChunk = 0x004E4942;  // "BIN\0"
// The file header is magic, version and total length at 4 bytes each, and a chunk header is a
// length then a type. SmallestFile is 12 + 8, the header plus one chunk header.
constexpr size_t HeaderSize = 12;
constexpr size_t ChunkHeaderSize = 8;
constexpr size_t SmallestFile = 20;

// These are glTF accessor componentType codes. UnsignedInt is accepted only for indices, and Float
// only for vertex attributes.
constexpr int Byte = 5120, UnsignedByte = 5121, Short = 5122, UnsignedShort = 5123, UnsignedInt = 5125,
              Float = 5126;
// This is the glTF mode for triangle lists and also the default when a primitive names no mode;
// primitives of any other mode are skipped.
constexpr int Triangles = 4;

// What one load may make, so that a small file cannot ask for work far beyond its size: meshes
// may read four numbers (components and indices) for each byte of the binary chunk, which reads
// even one-byte data four times over (and a small model a mebibyte of numbers whatever its size),
// and primitives, nodes and the parts of nodes whose mesh has several primitives may number 262,144
// together, thousands of times what a case model needs. Nodes that share a mesh of many
// primitives, and primitives that share one large accessor, otherwise multiply.
constexpr uint64_t ReadsPerBinaryByte = 4;
// Example: with a 1,000-byte binary chunk, readsLeft starts at 4 × 1,000 + 1,048,576 = 1,052,576
// numbers. A file with no binary chunk still gets the 1,048,576.
constexpr uint64_t ReadsAllowedAnyway = uint64_t(1) << 20;
// MakePart increments partsMade before comparing it, so the 262,145th primitive, node or part is
// the first to fail.
constexpr uint64_t MaxParts = uint64_t(1) << 18;

// Because these are [[noreturn]], a switch default can call them and leave its variable unset
// without the compiler expecting a value afterwards.
[[noreturn]] void Fail(GlbError::Kind kind, const std::string& message) {
    throw GlbError(kind, message);
}

[[noreturn]] void OutOfRange(const std::string& message) {
    Fail(GlbError::Kind::OutOfRange, message);
}

[[noreturn]] void BadJson(const std::string& message) {
    Fail(GlbError::Kind::Json, message);
}

// Reads little-endian regardless of host order. Each caller has already checked that at + 3 lies
// inside bytes, since span indexing does no checking.
uint32_t ReadU32(std::span<const uint8_t> bytes, size_t at) {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

// JSON members read to the rules of the subset: integers as 32-bit signed, numbers as 32-bit floats,
// and each value of the kind its member needs.
int ToInt(const QJsonValue& value, const char* what) {
    // Qt stores every JSON number as a double, so integers pass isDouble. Examples: 7.0 gives 7,
    // 2.5 fails the floor test and 3e9 fails the range test.
    if (!value.isDouble()) {
        BadJson(std::string("The model's \"") + what + "\" is not a number.");
    }
    const double d = value.toDouble();
    if (d != std::floor(d) || d < INT32_MIN || d > INT32_MAX) {
        BadJson(std::string("The model's \"") + what + "\" is not a 32-bit integer.");
    }
    return int(d);
}

float ToFloat(const QJsonValue& value, const char* what) {
    if (!value.isDouble()) {
        BadJson(std::string("The model's \"") + what + "\" is not a number.");
    }
    const double d = value.toDouble();
    // Rejects NaN, infinities and values such as 1e39 that would overflow a float. Tiny values
    // such as 1e-50 pass and round to zero.
    if (!std::isfinite(d) || std::abs(d) > FLT_MAX) {
        BadJson(std::string("The model's \"") + what + "\" does not fit a 32-bit float.");
    }
    return float(d);
}

bool ToBool(const QJsonValue& value, const char* what) {
    if (!value.isBool()) {
        BadJson(std::string("The model's \"") + what + "\" is not true or false.");
    }
    return value.toBool();
}

QString ToString(const QJsonValue& value, const char* what) {
    if (!value.isString()) {
        BadJson(std::string("The model's \"") + what + "\" is not a string.");
    }
    return value.toString();
}

QJsonObject ToObject(const QJsonValue& value, const char* what) {
    if (!value.isObject()) {
        BadJson(std::string("The model's \"") + what + "\" is not an object.");
    }
    return value.toObject();
}

QJsonArray ToArray(const QJsonValue& value, const char* what) {
    if (!value.isArray()) {
        BadJson(std::string("The model's \"") + what + "\" is not an array.");
    }
    return value.toArray();
}

// Only absence is caught here; a present member of the wrong kind is caught by the To* call that
// follows.
QJsonValue Required(const QJsonObject& object, const char* member) {
    const QJsonValue value = object.value(QLatin1String(member));
    if (value.isUndefined()) {
        BadJson(std::string("The model has no \"") + member + "\" where it needs one.");
    }
    return value;
}

// Only a missing member takes the fallback. A member that is present must be an integer, so null
// or a string fails instead of falling back.
int IntOr(const QJsonObject& object, const char* member, int fallback) {
    const QJsonValue value = object.value(QLatin1String(member));
    return value.isUndefined() ? fallback : ToInt(value, member);
}

// A JSON array of numbers, at least `needed` of them.
std::vector<float> Floats(const QJsonValue& value, const char* what, qsizetype needed) {
    const QJsonArray array = ToArray(value, what);
    // Extra numbers are kept rather than rejected, and callers that need exactly n read only the
    // first n.
    if (array.size() < needed) {
        OutOfRange(std::string("The model's \"") + what + "\" has too few numbers.");
    }
    std::vector<float> floats;
    floats.reserve(size_t(array.size()));
    for (const QJsonValue& v : array) {
        floats.push_back(ToFloat(v, what));
    }
    return floats;
}

// An element of a top-level array; an index outside it is an error naming what was looked up.
QJsonObject At(const QJsonArray& array, int index, const char* what) {
    // Because ReadArray turns a missing member into an empty array, a reference into an absent
    // top-level array also ends here as out of range.
    if (index < 0 || index >= array.size()) {
        OutOfRange(std::string("The model names ") + what + " " + std::to_string(index) +
                   ", which it does not have.");
    }
    return ToObject(array.at(index), what);
}

// Holds a buffer view's bytes, always inside the binary chunk, and its declared stride, which is 0
// when the view gives none.
struct View {
    std::span<const uint8_t> bytes;
    int stride;
};

// Holds one kept primitive of a mesh: its geometry, which nodes share, and its material index,
// which is -1 when it names none.
struct Primitive {
    std::shared_ptr<Scene::Mesh> mesh;
    int material;
};

class Loader {
public:
    // readsLeft is the load's whole budget of numbers read from the binary chunk; Read charges
    // against it and MakePart counts parts separately.
    Loader(std::span<const uint8_t> bin, const QJsonObject& root, const Glb::PictureDecoder& decoder)
        : bin(bin), root(root), decoder(decoder), readsLeft(ReadsPerBinaryByte * bin.size() + ReadsAllowedAnyway) {}

    Glb::Model Run() {
        // The order matters. ReadMaterial looks up textures and images, ReadPrimitive reads
        // bufferViews and accessors, and ReadNode needs materials, meshes and nodes, so each array
        // is loaded before the step that uses it.
        bufferViews = ReadArray("bufferViews");
        accessors = ReadArray("accessors");
        images = ReadArray("images");
        textures = ReadArray("textures");
        for (const QJsonValue& m : ReadArray("materials")) {
            materials.push_back(ReadMaterial(ToObject(m, "materials")));
        }
        for (const QJsonValue& m : ReadArray("meshes")) {
            meshes.push_back(ReadMesh(ToObject(m, "meshes")));
        }
        nodes = ReadArray("nodes");

        // Without a "scene" member the first scene is used. A file with no scenes array fails in
        // At, because the array is empty.
        const int sceneIndex = IntOr(root, "scene", 0);
        const QJsonArray scenes = root.contains(QLatin1String("scenes"))
                                      ? ToArray(root.value(QLatin1String("scenes")), "scenes")
                                      : QJsonArray();
        const QJsonObject scene = At(scenes, sceneIndex, "scene");
        const QJsonArray sceneNodes = ToArray(Required(scene, "nodes"), "nodes");
        std::vector<std::shared_ptr<Node>> roots;
        for (const QJsonValue& index : sceneNodes) {
            // Root nodes start at depth 1, so MaxNodeDepth counts levels including the roots.
            roots.push_back(ReadNode(ToInt(index, "nodes"), 1));
        }

        Glb::Model model;
        // A single root becomes the model's root directly. Zero or several roots are wrapped in a
        // node named Scene, so an empty scene gives an empty Scene node.
        if (roots.size() == 1) {
            model.Root = roots.front();
        } else {
            model.Root = std::make_shared<Node>("Scene");
            for (auto& node : roots) {
                model.Root->Add(node);
            }
        }
        // Only asset.extras is kept; the rest of asset is read only to check that it is an object.
        const QJsonValue asset = root.value(QLatin1String("asset"));
        if (!asset.isUndefined()) {
            const QJsonValue extras = ToObject(asset, "asset").value(QLatin1String("extras"));
            if (!extras.isUndefined()) {
                model.Extras = extras;
            }
        }
        return model;
    }

private:
    // A missing array reads as empty rather than failing; any later reference into it fails in At
    // instead.
    QJsonArray ReadArray(const char* name) const {
        const QJsonValue value = root.value(QLatin1String(name));
        return value.isUndefined() ? QJsonArray() : ToArray(value, name);
    }

    View ReadBufferView(int index) const {
        const QJsonObject view = At(bufferViews, index, "buffer view");
        // The values are widened to 64 bits so that offset + length, each at most INT32_MAX,
        // cannot overflow the check below.
        const int64_t offset = IntOr(view, "byteOffset", 0);
        const int64_t length = IntOr(view, "byteLength", 0);
        const int stride = IntOr(view, "byteStride", 0);
        if (offset < 0 || length < 0 || offset + length > int64_t(bin.size())) {
            OutOfRange("The model's buffer view " + std::to_string(index) +
                       " lies outside its binary chunk.");
        }
        if (stride < 0) {
            OutOfRange("The model's buffer view " + std::to_string(index) + " has a negative stride.");
        }
        // Both subspan arguments were checked above, so the view always lies inside bin.
        return {bin.subspan(size_t(offset), size_t(length)), stride};
    }

    // The accessor's bytes from its offset into its view, with its view's stride and its count.
    struct AccessorData {
        std::span<const uint8_t> bytes;
        int stride;
        int64_t count;
        int componentType;
        bool normalized;
    };

    AccessorData ReadAccessor(int index) const {
        const QJsonObject accessor = At(accessors, index, "accessor");
        // An accessor without a bufferView member reads view 0.
        const View view = ReadBufferView(IntOr(accessor, "bufferView", 0));
        const int64_t offset = IntOr(accessor, "byteOffset", 0);
        const int64_t count = IntOr(accessor, "count", 0);
        // An offset equal to the view's size is allowed and leaves an empty span; the readers then
        // check count against it.
        if (offset < 0 || offset > int64_t(view.bytes.size())) {
            OutOfRange("The model's accessor " + std::to_string(index) + " starts beyond its buffer view.");
        }
        if (count < 0) {
            OutOfRange("The model's accessor " + std::to_string(index) + " has a negative count.");
        }
        const QJsonValue normalized = accessor.value(QLatin1String("normalized"));
        // A missing componentType becomes 0, which both readers reject unless count is 0.
        return {view.bytes.subspan(size_t(offset)), view.stride, count, IntOr(accessor, "componentType", 0),
                normalized.isUndefined() ? false : ToBool(normalized, "normalized")};
    }

    std::vector<float> ReadAccessorFloats(int index, int components) {
        const AccessorData a = ReadAccessor(index);
        // An empty accessor returns before its component type is checked, so any type is accepted
        // when count is 0.
        if (a.count == 0) {
            return {};
        }
        int size;
        switch (a.componentType) {
        case Byte:
        case UnsignedByte:
            size = 1;
            break;
        case Short:
        case UnsignedShort:
            size = 2;
            break;
        case Float:
            size = 4;
            break;
        default:
            Fail(GlbError::Kind::InvalidData, "Unsupported component type.");
        }
        // A stride of 0 means the elements are packed tightly. For example, three floats take 12
        // bytes per element.
        const int64_t stride = a.stride != 0 ? a.stride : int64_t(components) * size;
        // The last element's last component must end inside the view; everything before it then does.
        const int64_t end = (a.count - 1) * stride + int64_t(components) * size;
        // Example: count 10, stride 16, three floats gives end = 9 × 16 + 12 = 156, which must not
        // exceed the span's size.
        if (end > int64_t(a.bytes.size())) {
            OutOfRange("The model's accessor " + std::to_string(index) + " reads past its buffer view.");
        }
        // The numbers are charged before the vector is allocated, so an oversized request fails
        // without allocating.
        Read(uint64_t(a.count) * uint64_t(components));
        std::vector<float> out(size_t(a.count) * size_t(components));
        for (int64_t i = 0; i < a.count; ++i) {
            for (int j = 0; j < components; ++j) {
                const uint8_t* p = a.bytes.data() + i * stride + int64_t(j) * size;
                float value;
                switch (a.componentType) {
                case Byte:
                    value = float(int8_t(p[0]));
                    // Signed values are normalised by 127, so -128 would give about -1.008; the
                    // max clamps it to -1. Short uses 32767 the same way.
                    if (a.normalized) {
                        value = std::max(value / 127.0f, -1.0f);
                    }
                    break;
                case UnsignedByte:
                    value = float(p[0]);
                    if (a.normalized) {
                        value /= 255.0f;
                    }
                    break;
                case Short:
                    // The two bytes are combined little-endian, and the cast through uint16_t to
                    // int16_t makes 0xFFFF read as -1.
                    value = float(int16_t(uint16_t(p[0] | p[1] << 8)));
                    if (a.normalized) {
                        value = std::max(value / 32767.0f, -1.0f);
                    }
                    break;
                case UnsignedShort:
                    value = float(uint16_t(p[0] | p[1] << 8));
                    if (a.normalized) {
                        value /= 65535.0f;
                    }
                    break;
                default:
                    // Float components are copied byte for byte, so they are taken in the host's
                    // byte order.
                    std::memcpy(&value, p, 4);
                    break;
                }
                out[size_t(i) * size_t(components) + size_t(j)] = value;
            }
        }
        return out;
    }

    std::vector<uint32_t> ReadIndices(int index) {
        const AccessorData a = ReadAccessor(index);
        if (a.count == 0) {
            return {};
        }
        int size;
        switch (a.componentType) {
        case UnsignedByte:
            size = 1;
            break;
        case UnsignedShort:
            size = 2;
            break;
        case UnsignedInt:
            size = 4;
            break;
        default:
            Fail(GlbError::Kind::InvalidData, "Unsupported index type.");
        }
        // Indices are packed tightly whatever stride their view declares.
        if (a.count * size > int64_t(a.bytes.size())) {
            OutOfRange("The model's index accessor " + std::to_string(index) +
                       " reads past its buffer view.");
        }
        // This charges one number per index. Since count × size was checked above, there is at
        // most one index per byte of the view.
        Read(uint64_t(a.count));
        std::vector<uint32_t> out(size_t(a.count));
        for (size_t i = 0; i < out.size(); ++i) {
            const uint8_t* p = a.bytes.data() + i * size_t(size);
            // For 4-byte indices, ReadU32 reads from the same span at i × 4, the same position
            // that p points to.
            out[i] = size == 1 ? p[0] : size == 2 ? uint32_t(p[0] | p[1] << 8) : ReadU32(a.bytes, i * 4);
        }
        return out;
    }

    std::shared_ptr<Texture> TextureAt(int index) {
        const QJsonObject texture = At(textures, index, "texture");
        // A texture without a source yields no picture, and the material keeps a null texture.
        const int source = IntOr(texture, "source", -1);
        if (source < 0) {
            return nullptr;
        }
        // The cache is keyed by image index, so textures that share an image share one Texture. A
        // picture that decoded to null is cached as null too.
        if (const auto cached = imageCache.find(source); cached != imageCache.end()) {
            return cached->second;
        }
        const QJsonObject image = At(images, source, "image");
        std::shared_ptr<Texture> result;
        if (image.contains(QLatin1String("bufferView"))) {
            const View view = ReadBufferView(ToInt(image.value(QLatin1String("bufferView")), "bufferView"));
            const std::vector<uint8_t> encoded(view.bytes.begin(), view.bytes.end());
            result = Decode(encoded);
        } else if (image.contains(QLatin1String("uri"))) {
            const QString uri = ToString(image.value(QLatin1String("uri")), "uri");
            const qsizetype marker = uri.indexOf(QLatin1String(";base64,"));
            // Only data URIs containing ";base64," are decoded; any other uri leaves result null,
            // and that null is cached.
            if (uri.startsWith(QLatin1String("data:")) && marker >= 0) {
                // marker + 8 skips the eight characters of ";base64," to reach the payload.
                const auto decoded = QByteArray::fromBase64Encoding(uri.mid(marker + 8).toLatin1(),
                                                                    QByteArray::AbortOnBase64DecodingErrors);
                if (!decoded) {
                    Fail(GlbError::Kind::Base64, "The model holds a picture whose base64 is malformed.");
                }
                const QByteArray& bytes = *decoded;
                result = Decode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                                         size_t(bytes.size())));
            }
        }
        imageCache.emplace(source, result);
        return result;
    }

    std::shared_ptr<Texture> Decode(std::span<const uint8_t> encoded) const {
        // Without a decoder every picture is null, and the model still loads without textures.
        return decoder ? decoder(encoded) : nullptr;
    }

    Material ReadMaterial(const QJsonObject& object) {
        Material material;
        // alphaMode must be a string when present, but only BLEND changes anything here.
        const bool blend =
            object.contains(QLatin1String("alphaMode")) &&
            ToString(object.value(QLatin1String("alphaMode")), "alphaMode") == QLatin1String("BLEND");
        if (object.contains(QLatin1String("pbrMetallicRoughness"))) {
            const QJsonObject pbr =
                ToObject(object.value(QLatin1String("pbrMetallicRoughness")), "pbrMetallicRoughness");
            const QJsonValue roughness = pbr.value(QLatin1String("roughnessFactor"));
            const QJsonValue metallic = pbr.value(QLatin1String("metallicFactor"));
            // A missing factor is set to 1, the glTF default for both roughness and metallic.
            material.Roughness = roughness.isUndefined() ? 1 : ToFloat(roughness, "roughnessFactor");
            material.Metallic = metallic.isUndefined() ? 1 : ToFloat(metallic, "metallicFactor");
            if (pbr.contains(QLatin1String("baseColorFactor"))) {
                // At least three numbers are required; the fourth is needed only when blending,
                // because opacity is read only then.
                const std::vector<float> factor =
                    Floats(pbr.value(QLatin1String("baseColorFactor")), "baseColorFactor", 3);
                material.BaseColor = {factor[0], factor[1], factor[2]};
                if (blend) {
                    if (factor.size() < 4) {
                        OutOfRange("The model's \"baseColorFactor\" has too few numbers.");
                    }
                    material.Opacity = factor[3];
                }
            }
            if (pbr.contains(QLatin1String("baseColorTexture"))) {
                const QJsonObject info =
                    ToObject(pbr.value(QLatin1String("baseColorTexture")), "baseColorTexture");
                material.BaseColorTexture = TextureAt(IntOr(info, "index", 0));
            }
        }
        // Every blended material goes to the transparent pass, even with an opaque factor.
        if (blend && material.Opacity >= 1) {
            // Example: a blended factor alpha of 1.0 or 1.5 becomes 0.999, while blended values
            // below 1 are kept as they are.
            material.Opacity = 0.999f;
        }
        const QJsonValue doubleSided = object.value(QLatin1String("doubleSided"));
        if (!doubleSided.isUndefined() && ToBool(doubleSided, "doubleSided")) {
            material.DoubleSided = true;
        }
        // Only the presence of the unlit extension is checked; its contents are not read.
        const QJsonValue extensions = object.value(QLatin1String("extensions"));
        if (!extensions.isUndefined() &&
            ToObject(extensions, "extensions").contains(QLatin1String("KHR_materials_unlit"))) {
            material.Unlit = true;
        }
        return material;
    }

    // A negative index, as stored for a primitive with no material, gives a default Material; an
    // index past the list fails.
    Material MaterialAt(int index) const {
        if (index < 0) {
            return Material();
        }
        if (size_t(index) >= materials.size()) {
            OutOfRange("The model names material " + std::to_string(index) + ", which it does not have.");
        }
        return materials[size_t(index)];
    }

    std::vector<Primitive> ReadMesh(const QJsonObject& mesh) {
        std::vector<Primitive> primitives;
        for (const QJsonValue& p : ToArray(Required(mesh, "primitives"), "primitives")) {
            // Primitives that are not triangle lists come back empty and are dropped, so a mesh
            // may end up with no primitives at all.
            if (auto primitive = ReadPrimitive(ToObject(p, "primitives"))) {
                primitives.push_back(std::move(*primitive));
            }
        }
        return primitives;
    }

    // The caller guarantees that floats holds at least 3 × count values.
    static std::vector<Vec3> Vectors3(const std::vector<float>& floats, size_t count) {
        std::vector<Vec3> out(count);
        for (size_t i = 0; i < count; ++i) {
            out[i] = {floats[3 * i], floats[3 * i + 1], floats[3 * i + 2]};
        }
        return out;
    }

    std::optional<Primitive> ReadPrimitive(const QJsonObject& primitive) {
        // The part is counted before the mode check, so skipped primitives still use up the part
        // budget.
        MakePart();
        if (IntOr(primitive, "mode", Triangles) != Triangles) {
            return std::nullopt;
        }
        const QJsonObject attributes = ToObject(Required(primitive, "attributes"), "attributes");
        const std::vector<float> positionFloats =
            ReadAccessorFloats(ToInt(Required(attributes, "POSITION"), "POSITION"), 3);
        // A position accessor with count 0 gives no vertices, and any indices then fail the range
        // check below.
        const size_t count = positionFloats.size() / 3;
        std::vector<Vec3> positions = Vectors3(positionFloats, count);

        std::vector<uint32_t> indices;
        if (primitive.contains(QLatin1String("indices"))) {
            indices = ReadIndices(ToInt(primitive.value(QLatin1String("indices")), "indices"));
            for (const uint32_t index : indices) {
                if (index >= count) {
                    OutOfRange("The model's mesh names vertex " + std::to_string(index) +
                               ", which it does not have.");
                }
            }
        } else {
            // A primitive without indices gets the list 0, 1, …, count − 1, which is charged as
            // count reads.
            Read(count);
            indices.resize(count);
            for (size_t i = 0; i < count; ++i) {
                indices[i] = uint32_t(i);
            }
        }

        std::vector<Vec3> normals;
        if (attributes.contains(QLatin1String("NORMAL"))) {
            const std::vector<float> floats =
                ReadAccessorFloats(ToInt(attributes.value(QLatin1String("NORMAL")), "NORMAL"), 3);
            // Normals beyond the position count are ignored, but fewer normals than positions is
            // an error.
            if (floats.size() / 3 < count) {
                OutOfRange("The model's mesh has fewer normals than positions.");
            }
            normals = Vectors3(floats, count);
        } else {
            // Normals are computed from the indices already range-checked above, although
            // SmoothNormals checks them again itself.
            normals = SmoothNormals(positions, indices);
        }

        std::optional<std::vector<Vec2>> uvs;
        if (attributes.contains(QLatin1String("TEXCOORD_0"))) {
            const std::vector<float> floats =
                ReadAccessorFloats(ToInt(attributes.value(QLatin1String("TEXCOORD_0")), "TEXCOORD_0"), 2);
            if (floats.size() / 2 < count) {
                OutOfRange("The model's mesh has fewer texture coordinates than positions.");
            }
            uvs.emplace(count);
            for (size_t i = 0; i < count; ++i) {
                (*uvs)[i] = {floats[2 * i], floats[2 * i + 1]};
            }
        }
        // The material index is stored as read here; ReadNode resolves it against materials when a
        // node uses the mesh.
        return Primitive{std::make_shared<Scene::Mesh>(std::move(positions), std::move(normals),
                                                       std::move(uvs), std::move(indices)),
                         IntOr(primitive, "material", -1)};
    }

    // Area-weighted: each triangle adds its unnormalised cross product to its three corners.
    static std::vector<Vec3> SmoothNormals(const std::vector<Vec3>& positions,
                                           const std::vector<uint32_t>& indices) {
        std::vector<Vec3> normals(positions.size());
        // The condition t + 2 < size drops one or two trailing indices that cannot form a
        // triangle.
        for (size_t t = 0; t + 2 < indices.size(); t += 3) {
            const uint32_t a = indices[t], b = indices[t + 1], c = indices[t + 2];
            if (a >= positions.size() || b >= positions.size() || c >= positions.size()) {
                OutOfRange("The model's mesh names a vertex it does not have.");
            }
            const Vec3 n = (positions[b] - positions[a]).Cross(positions[c] - positions[a]);
            normals[a] += n;
            normals[b] += n;
            normals[c] += n;
        }
        for (Vec3& n : normals) {
            // Vertices touched by no triangle, or only by degenerate ones, get the up vector (0,
            // 1, 0) instead of normalising a zero vector.
            n = n == Vec3{} ? Vec3{0, 1, 0} : n.Normalized();
        }
        return normals;
    }

    std::shared_ptr<Node> ReadNode(int index, int depth) {
        // Depth is checked first, so an over-deep chain fails before any more of it is read.
        if (depth > Glb::MaxNodeDepth) {
            OutOfRange("The model's nodes are nested more than " + std::to_string(Glb::MaxNodeDepth) +
                       " deep.");
        }
        const QJsonObject object = At(nodes, index, "node");
        MakePart();
        // glTF nodes form a forest: a node met a second time means a cycle or a shared child.
        if (!visited.insert(index).second) {
            OutOfRange("The model's node " + std::to_string(index) + " is reached twice.");
        }
        const QJsonValue name = object.value(QLatin1String("name"));
        auto node =
            std::make_shared<Node>(name.isUndefined() ? std::string() : ToString(name, "name").toStdString());

        if (object.contains(QLatin1String("matrix"))) {
            // glTF stores the matrix by columns for column vectors, which read in order are the rows
            // of the same transform for row vectors.
            const std::vector<float> numbers = Floats(object.value(QLatin1String("matrix")), "matrix", 16);
            Mat4 m;
            std::copy(numbers.begin(), numbers.begin() + 16, m.M.begin());
            // The decomposed parts are set first, so a translation, rotation or scale member below
            // overrides the matching part.
            const Decomposed d = m.Decompose();
            node->Scale = d.Scale;
            node->Rotation = d.Rotation;
            node->Translation = d.Translation;
        }
        if (object.contains(QLatin1String("translation"))) {
            const auto t = Floats(object.value(QLatin1String("translation")), "translation", 3);
            node->Translation = {t[0], t[1], t[2]};
        }
        if (object.contains(QLatin1String("rotation"))) {
            const auto r = Floats(object.value(QLatin1String("rotation")), "rotation", 4);
            node->Rotation = {r[0], r[1], r[2], r[3]};
        }
        if (object.contains(QLatin1String("scale"))) {
            const auto s = Floats(object.value(QLatin1String("scale")), "scale", 3);
            node->Scale = {s[0], s[1], s[2]};
        }

        if (object.contains(QLatin1String("mesh"))) {
            const int meshIndex = ToInt(object.value(QLatin1String("mesh")), "mesh");
            if (meshIndex < 0 || size_t(meshIndex) >= meshes.size()) {
                OutOfRange("The model names mesh " + std::to_string(meshIndex) + ", which it does not have.");
            }
            const std::vector<Primitive>& primitives = meshes[size_t(meshIndex)];
            // A mesh with one primitive goes on the node itself. Otherwise each primitive becomes
            // a child with the node's name, and a mesh with no kept primitives adds nothing.
            if (primitives.size() == 1) {
                node->Mesh = primitives[0].mesh;
                node->Material = MaterialAt(primitives[0].material);
            } else {
                for (const Primitive& primitive : primitives) {
                    // Each child counts as a part, so every node that shares a mesh of many
                    // primitives pays for its own copies.
                    MakePart();
                    auto part = std::make_shared<Node>(node->Name);
                    part->Mesh = primitive.mesh;
                    part->Material = MaterialAt(primitive.material);
                    node->Add(std::move(part));
                }
            }
        }
        if (object.contains(QLatin1String("extras"))) {
            node->Extras = object.value(QLatin1String("extras"));
        }
        if (object.contains(QLatin1String("children"))) {
            for (const QJsonValue& child : ToArray(object.value(QLatin1String("children")), "children")) {
                // Children are read in array order, one level deeper. A child index already read
                // fails the visited check.
                node->Add(ReadNode(ToInt(child, "children"), depth + 1));
            }
        }
        return node;
    }

    // Counts numbers read from the binary chunk against what the load may read.
    void Read(uint64_t numbers) {
        // The request is compared before subtracting, so the unsigned counter never wraps below
        // zero.
        if (numbers > readsLeft) {
            OutOfRange("The model's meshes read more than four numbers for each byte of its binary data.");
        }
        readsLeft -= numbers;
    }

    void MakePart() {
        if (++partsMade > MaxParts) {
            OutOfRange("The model has more than 262,144 primitives, nodes and mesh parts.");
        }
    }

    // bin is an empty span when the file has no BIN chunk.
    std::span<const uint8_t> bin;
    // These refer to objects owned by Load's frame, so a Loader must not outlive the call that
    // creates it.
    const QJsonObject& root;
    const Glb::PictureDecoder& decoder;
    QJsonArray bufferViews, accessors, images, textures, nodes;
    std::vector<Material> materials;
    std::vector<std::vector<Primitive>> meshes;
    std::unordered_map<int, std::shared_ptr<Texture>> imageCache;
    // Holds the index of every node read so far, across all the scene's roots.
    std::unordered_set<int> visited;
    uint64_t readsLeft;
    uint64_t partsMade = 0;
};

} // namespace

Glb::Model Glb::Load(std::span<const uint8_t> bytes, const PictureDecoder& decoder) {
    // Below 20 bytes the file cannot hold even one chunk header after its 12-byte header.
    if (bytes.size() < SmallestFile || ReadU32(bytes, 0) != Magic) {
        Fail(GlbError::Kind::InvalidData, "Not a glb file.");
    }
    // The version and total length are not checked; the chunks say what the file holds.
    std::optional<std::span<const uint8_t>> json;
    std::span<const uint8_t> bin;
    size_t at = HeaderSize;
    // Chunks are read while a full chunk header remains; fewer trailing bytes are ignored, and
    // unknown chunk types are stepped over.
    while (bytes.size() - at >= ChunkHeaderSize) {
        const uint64_t length = ReadU32(bytes, at);
        const uint32_t type = ReadU32(bytes, at + 4);
        at += ChunkHeaderSize;
        // Comparing against the bytes left, rather than adding at + length, keeps a length near
        // 2^32 from wrapping.
        if (length > bytes.size() - at) {
            OutOfRange("The model's chunk runs past the end of the file.");
        }
        const auto data = bytes.subspan(at, size_t(length));
        if (type == JsonChunk) {
            // A later chunk of the same type replaces an earlier one.
            json = data;
        } else if (type == BinChunk) {
            bin = data;
        }
        at += size_t(length);
    }
    if (!json) {
        BadJson("The model has no JSON chunk.");
    }
    QJsonParseError error{};
    // fromRawData wraps the chunk's bytes without copying them; the wrapper lives only for the
    // duration of this parse.
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray::fromRawData(reinterpret_cast<const char*>(json->data()), qsizetype(json->size())),
        &error);
    if (error.error != QJsonParseError::NoError) {
        BadJson("The model's JSON is malformed (" + error.errorString().toStdString() + " at offset " +
                std::to_string(error.offset) + ").");
    }
    if (!document.isObject()) {
        BadJson("The model's JSON is not an object.");
    }
    const QJsonObject root = document.object();
    // The temporary Loader lives only through Run, while root and decoder are still in scope.
    return Loader(bin, root, decoder).Run();
}

} // namespace Tessarine::Win::Scene
