/*
 * Builds a binary glTF 2.0 (GLB) file in memory. Mesh and Texture append raw bytes through View to
 * one shared binary buffer and record matching bufferView and accessor entries in JSON arrays.
 * Material, Node and AddChild grow the scene description. Each add-method returns the index of
 * what it appended, and those indices are how meshes name materials and nodes name meshes and
 * children. Write comes last: it joins everything into a JSON chunk and a binary chunk behind the
 * GLB header, with `root` as the single node of scene 0.
 */
#include "GltfWriter.h"

#include <QJsonDocument>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace Tessarine::ModelGen {

namespace {

// Authored millimetres times this give metres.
constexpr double PerMillimetre = 0.001;

// Little-endian, least significant byte first, as the GLB header is laid out.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(uint8_t(v >> shift));
    }
}

// The standard sRGB decoding curve on an 8-bit channel: 255 gives 1.0, and 128 gives about 0.216.
double LinearChannel(uint32_t c) {
    const double x = c / 255.0;
    return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
}

// JSON numbers of the floats actually stored, so that declared bounds match the data exactly.
QJsonArray FloatArray(std::initializer_list<float> values) {
    QJsonArray a;
    for (float v : values) {
        // The value is widened from float, so the printed number is exactly the value written into
        // the buffer.
        a.append(double(v));
    }
    return a;
}

} // namespace

QJsonArray Metres(const V3& mm) {
    return FloatArray(
        {float(mm.x * PerMillimetre), float(mm.y * PerMillimetre), float(mm.z * PerMillimetre)});
}

int GltfWriter::View(const void* data, size_t size, int target) {
    // Each view starts on a 4-byte boundary; zero bytes fill any gap left by the previous view,
    // such as a PNG of odd length.
    while (bin.size() % 4 != 0) {
        bin.push_back(0);
    }
    QJsonObject view{{"buffer", 0}, {"byteOffset", qint64(bin.size())}, {"byteLength", qint64(size)}};
    // A target of 0 leaves the field out, as for image data.
    if (target != 0) {
        view.insert("target", target);
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    bin.insert(bin.end(), bytes, bytes + size);
    views.append(view);
    return int(views.size() - 1);
}

int GltfWriter::Mesh(const MeshData& mesh, int material, bool withUvs) {
    constexpr int ArrayBuffer = 34962, ElementArrayBuffer = 34963;
    const size_t count = mesh.positions.size();
    std::vector<float> positions, normals, uvs;
    // Bounds start at the float extremes and shrink to the converted float positions. An empty
    // mesh keeps the extremes.
    float lo[3] = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                   std::numeric_limits<float>::max()};
    float hi[3] = {std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest(),
                   std::numeric_limits<float>::lowest()};
    for (size_t i = 0; i < count; ++i) {
        const V3& p = mesh.positions[i];
        const float xyz[3] = {float(p.x * PerMillimetre), float(p.y * PerMillimetre),
                              float(p.z * PerMillimetre)};
        for (int k = 0; k < 3; ++k) {
            positions.push_back(xyz[k]);
            lo[k] = std::min(lo[k], xyz[k]);
            hi[k] = std::max(hi[k], xyz[k]);
        }
        // Normals are rescaled to unit length here, whatever their length in the mesh.
        const V3 n = mesh.normals[i].Unit();
        normals.insert(normals.end(), {float(n.x), float(n.y), float(n.z)});
        // This reads mesh.uvs[i], so withUvs needs a uv for every position.
        if (withUvs) {
            uvs.insert(uvs.end(), {float(mesh.uvs[i].x), float(mesh.uvs[i].y)});
        }
    }
    // Appends one accessor spanning a whole view and returns its index.
    const auto accessor = [&](int view, qint64 n, int componentType, const char* type) {
        accessors.append(QJsonObject{
            {"bufferView", view}, {"count", n}, {"componentType", componentType}, {"type", type}});
        return int(accessors.size() - 1);
    };
    QJsonObject attributes;
    const int position =
        accessor(View(positions.data(), positions.size() * 4, ArrayBuffer), qint64(count), 5126, "VEC3");
    // QJsonArray hands out copies, so the accessor is read, given its min and max, and stored
    // back.
    QJsonObject bounded = accessors[position].toObject();
    bounded.insert("min", FloatArray({lo[0], lo[1], lo[2]}));
    bounded.insert("max", FloatArray({hi[0], hi[1], hi[2]}));
    accessors[position] = bounded;
    attributes.insert("POSITION", position);
    attributes.insert("NORMAL", accessor(View(normals.data(), normals.size() * 4, ArrayBuffer), qint64(count),
                                         5126, "VEC3"));
    if (withUvs) {
        attributes.insert("TEXCOORD_0", accessor(View(uvs.data(), uvs.size() * 4, ArrayBuffer), qint64(count),
                                                 5126, "VEC2"));
    }
    // Indices are narrowed to uint16_t below, so vertex counts above 65535 are refused rather than
    // wrapped.
    if (count > 65535) {
        throw std::runtime_error("a model mesh has too many vertices for 16-bit indices");
    }
    std::vector<uint16_t> indices(mesh.indices.begin(), mesh.indices.end());
    const int index = accessor(View(indices.data(), indices.size() * 2, ElementArrayBuffer),
                               qint64(indices.size()), 5123, "SCALAR");
    // One primitive per mesh. With no mode given, it draws triangles.
    meshes.append(QJsonObject{
        {"primitives",
         QJsonArray{QJsonObject{{"attributes", attributes}, {"indices", index}, {"material", material}}}}});
    return int(meshes.size() - 1);
}

int GltfWriter::Texture(const std::vector<uint8_t>& png) {
    // The PNG bytes go into the binary chunk with no target. Every texture uses sampler 0, which
    // Write adds only when a texture exists.
    const int view = View(png.data(), png.size(), 0);
    images.append(QJsonObject{{"bufferView", view}, {"mimeType", "image/png"}});
    textures.append(QJsonObject{{"source", int(images.size() - 1)}, {"sampler", 0}});
    return int(textures.size() - 1);
}

int GltfWriter::Material(const QJsonObject& material) {
    materials.append(material);
    return int(materials.size() - 1);
}

// Unpacks 0xRRGGBB: red from bits 16–23, green from 8–15 and blue from 0–7. Alpha is always 1, and
// roughness and metallic pass through float like the other numbers.
QJsonObject GltfWriter::Plain(const char* name, uint32_t rgb, double roughness, double metallic) {
    return QJsonObject{
        {"name", name},
        {"pbrMetallicRoughness",
         QJsonObject{{"baseColorFactor", FloatArray({float(LinearChannel((rgb >> 16) & 0xFF)),
                                                     float(LinearChannel((rgb >> 8) & 0xFF)),
                                                     float(LinearChannel(rgb & 0xFF)), 1.0f})},
                     {"roughnessFactor", double(float(roughness))},
                     {"metallicFactor", double(float(metallic))}}},
    };
}

int GltfWriter::Node(const QJsonObject& node) {
    nodes.append(node);
    return int(nodes.size() - 1);
}

void GltfWriter::AddChild(int parent, int child) {
    // The same read-modify-write as for accessors; the first call creates the children array.
    QJsonObject node = nodes[parent].toObject();
    QJsonArray children = node.value("children").toArray();
    children.append(child);
    node.insert("children", children);
    nodes[parent] = node;
}

void GltfWriter::UseExtension(const char* name) {
    // Each name is listed once, however often it is requested.
    if (!extensions.contains(QString::fromLatin1(name))) {
        extensions.append(QString::fromLatin1(name));
    }
}

std::vector<uint8_t> GltfWriter::Write(int root, const QJsonObject& extras) const {
    // Works on a copy, so Write stays const and can be called again. The copy is zero-padded to a
    // multiple of 4 for the binary chunk.
    std::vector<uint8_t> binary = bin;
    while (binary.size() % 4 != 0) {
        binary.push_back(0);
    }
    // The buffer has no uri, so it refers to the GLB binary chunk that follows.
    QJsonObject json{
        {"asset", QJsonObject{{"version", "2.0"}, {"generator", "Tessarine modelgen"}, {"extras", extras}}},
        {"scene", 0},
        {"scenes", QJsonArray{QJsonObject{{"nodes", QJsonArray{root}}}}},
        {"nodes", nodes},
        {"meshes", meshes},
        {"materials", materials},
        {"accessors", accessors},
        {"bufferViews", views},
        {"buffers", QJsonArray{QJsonObject{{"byteLength", qint64(binary.size())}}}},
    };
    if (!textures.isEmpty()) {
        json.insert("textures", textures);
        json.insert("images", images);
        // Linear filtering with mipmaps, repeating.
        json.insert("samplers", QJsonArray{QJsonObject{{"magFilter", 9729}, {"minFilter", 9987}}});
    }
    if (!extensions.isEmpty()) {
        json.insert("extensionsUsed", extensions);
    }
    QByteArray text = QJsonDocument(json).toJson(QJsonDocument::Compact);
    // The JSON chunk is padded with spaces, which JSON parsers skip, so the binary chunk stays
    // 4-byte aligned.
    while (text.size() % 4 != 0) {
        text.append(' ');
    }
    std::vector<uint8_t> out{'g', 'l', 'T', 'F'};
    PutU32(out, 2);
    // The total length counts the 12-byte header and both 8-byte chunk headers: 100 bytes of JSON
    // and 64 of binary make 192.
    PutU32(out, uint32_t(12 + 8 + text.size() + 8 + binary.size()));
    PutU32(out, uint32_t(text.size()));
    // Chunk type word of the JSON chunk; its text follows directly.
    PutU32(out, 0x4E4F534A);
    out.insert(out.end(), text.begin(), text.end());
    PutU32(out, uint32_t(binary.size()));
    // Chunk type word of the binary chunk.
    PutU32(out, 0x004E4942);
    out.insert(out.end(), binary.begin(), binary.end());
    return out;
}

} // namespace Tessarine::ModelGen
