/*
 * Exercises Glb::Load by building binary glTF files in memory and checking either the GlbError it
 * throws or the scene it returns. With edits one member of a JSON tree by a slash path. Numbers,
 * View and Accessor build small JSON pieces. Triangle holds a baseline one-triangle model that
 * most cases copy and change. Chain and PngBytes build deeper or picture-bearing inputs. MakeGlb,
 * GlbContainer and BinWriter from the support builder pack JSON and binary chunks into a file.
 * Most tests are tables of named cases, with SCOPED_TRACE tagging each failure with the rule it
 * covers.
 */
#include "win/scene/Glb.h"

#include "support/GlbBuilder.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <functional>
#include <gtest/gtest.h>

namespace Tessarine::Win::Scene {
namespace {

using namespace Tessarine::Testing;

// Returns `node` with the member at `path` ("meshes/0/primitives/0/mode") replaced by value, or
// removed when the value is undefined.
QJsonValue With(const QJsonValue& node, QStringList path, const QJsonValue& value) {
    // When the path is used up, the value itself replaces the node. An undefined value travels
    // back up so that the enclosing object drops the key.
    if (path.isEmpty()) {
        return value;
    }
    // The path is taken by value, so consuming its first key leaves the caller's list untouched.
    const QString key = path.takeFirst();
    if (node.isArray()) {
        QJsonArray array = node.toArray();
        // An array key is read as an index. QString::toInt gives 0 for a key that is not a number.
        const int i = key.toInt();
        // For an index past the end, the recursion starts from an undefined value, so deeper keys
        // build a fresh object. An index at or beyond the size appends exactly one element, so
        // callers grow arrays one slot at a time and in order, as "bufferViews/3" does on a
        // three-view array.
        const QJsonValue replaced = With(i < array.size() ? array.at(i) : QJsonValue(), path, value);
        if (i < array.size()) {
            array[i] = replaced;
        } else {
            array.append(replaced);
        }
        return array;
    }
    // Anything that is not an array is treated as an object. toObject on an absent member yields
    // an empty object, so a path such as "materials/0/pbrMetallicRoughness/baseColorTexture/index"
    // creates each missing level on the way down.
    QJsonObject object = node.toObject();
    const QJsonValue replaced = With(object.value(key), path, value);
    // Removal only happens for object members. The array branch always stores or appends the
    // replacement.
    if (replaced.isUndefined()) {
        object.remove(key);
    } else {
        object.insert(key, replaced);
    }
    return object;
}

// Convenience form taking a Latin-1 path split on '/', for example "meshes/0/primitives/0/mode".
QJsonObject With(const QJsonObject& root, const char* path, const QJsonValue& value) {
    return With(QJsonValue(root), QString::fromLatin1(path).split('/'), value).toObject();
}

// Builds a JSON array of numbers for factors, transforms and matrices.
QJsonArray Numbers(std::initializer_list<double> values) {
    QJsonArray a;
    for (double v : values) {
        a.append(v);
    }
    return a;
}

// A buffer view into buffer 0, with no stride unless a caller adds one.
QJsonObject View(qint64 offset, qint64 length) {
    return QJsonObject{{"buffer", 0}, {"byteOffset", offset}, {"byteLength", length}};
}

// An accessor with no byteOffset, so it starts at the start of its view. componentType takes
// glTF's numeric codes, and the cases use them as 5126 for float and 5123 for unsigned short.
QJsonObject Accessor(int view, int count, int componentType, const char* type) {
    return QJsonObject{
        {"bufferView", view}, {"count", count}, {"componentType", componentType}, {"type", type}};
}

// One triangle in node "Tri": positions, normals and 16-bit indices, material 0.
struct Triangle {
    // Binary chunk contents. Its byte offsets are what the views in json point at.
    BinWriter bin;
    // glTF JSON for the triangle. Cases copy it through With rather than edit it.
    QJsonObject json;

    // Byte layout: nine position floats fill bytes 0 to 35, nine normal floats fill 36 to 71, and
    // three 16-bit indices fill 72 to 77. The views repeat these offsets, and the buffer length is
    // taken from what the writer actually holds.
    Triangle() {
        bin.Floats({0, 0, 0, 1, 0, 0, 0, 1, 0});
        bin.Floats({0, 0, 1, 0, 0, 1, 0, 0, 1});
        bin.U16({0, 1, 2});
        json = QJsonObject{
            {"asset", QJsonObject{{"version", "2.0"}}},
            {"buffers", QJsonArray{QJsonObject{{"byteLength", qint64(bin.bytes.size())}}}},
            {"bufferViews", QJsonArray{View(0, 36), View(36, 36), View(72, 6)}},
            {"accessors", QJsonArray{Accessor(0, 3, 5126, "VEC3"), Accessor(1, 3, 5126, "VEC3"),
                                     Accessor(2, 3, 5123, "SCALAR")}},
            {"materials", QJsonArray{QJsonObject{{"name", "Plain"}}}},
            {"meshes", QJsonArray{QJsonObject{
                           {"primitives", QJsonArray{QJsonObject{
                                              {"attributes", QJsonObject{{"POSITION", 0}, {"NORMAL", 1}}},
                                              {"indices", 2},
                                              {"material", 0}}}}}}},
            {"nodes", QJsonArray{QJsonObject{{"name", "Tri"}, {"mesh", 0}}}},
            {"scenes", QJsonArray{QJsonObject{{"nodes", QJsonArray{0}}}}},
            {"scene", 0},
        };
    }

    // Packs the JSON and the binary chunk into a complete GLB file.
    std::vector<uint8_t> File() const { return MakeGlb(json, bin.bytes); }
};

// A chain of `depth` nodes, each the only child of the one before.
QJsonObject Chain(int depth) {
    // Node i is named after its number and lists node i + 1 as its only child, so Chain(64) ends
    // with a node named "63". The scene roots the chain at node 0. There are no meshes or buffers.
    QJsonArray nodes;
    for (int i = 0; i < depth; ++i) {
        QJsonObject node{{"name", QString::number(i)}};
        if (i + 1 < depth) {
            node.insert("children", QJsonArray{i + 1});
        }
        nodes.append(node);
    }
    return QJsonObject{{"nodes", nodes}, {"scenes", QJsonArray{QJsonObject{{"nodes", QJsonArray{0}}}}}};
}

// Encodes a 2×1 picture filled with one colour as PNG bytes, through an in-memory QBuffer.
std::vector<uint8_t> PngBytes(QRgb colour) {
    QImage image(2, 1, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Loads with the library's own picture decoder. The texture test passes its own decoder to
// Glb::Load instead.
Glb::Model Load(const std::vector<uint8_t>& file) {
    return Glb::Load(file, Texture::Decode);
}

// Every case must make Load throw a GlbError of the listed kind. A case with a message also checks
// the exact sentence from what().
TEST(Glb, MalformedFilesFailWithTheirError) {
    using Kind = GlbError::Kind;
    // Shared read-only by the case lambdas, which capture it by reference and copy its JSON or
    // bytes before changing anything.
    const Triangle t;
    struct Case {
        const char* rule;
        std::function<std::vector<uint8_t>()> file;
        Kind kind;
        const char* message; // the whole sentence, or empty to check only the kind
    };
    const Case cases[] = {
        {"19 bytes",
         [] {
             // Nineteen bytes is shorter than a 12-byte GLB header plus one 8-byte chunk header,
             // and the length field agrees with that size.
             return std::vector<uint8_t>{'g', 'l', 'T', 'F', 2, 0, 0, 0, 19, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
         },
         Kind::InvalidData, "Not a glb file."},
        {"wrong magic",
         [&] {
             auto f = t.File();
             // Turns the lower-case 'g' that opens the magic into upper case.
             f[0] = 'G';
             return f;
         },
         Kind::InvalidData, "Not a glb file."},
        {"chunk past the end",
         [&] {
             auto f = t.File();
             // Dropping one byte leaves the final chunk's declared length longer than the bytes
             // that remain.
             f.resize(f.size() - 1);
             return f;
         },
         Kind::OutOfRange, "The model's chunk runs past the end of the file."},
        {"chunk length near 4 GiB",
         [&] {
             auto f = t.File();
             // Bytes 12 to 15 follow the 12-byte header and hold the first chunk's length. Setting
             // them to 0xFFFFFFFF checks that adding the length to the offset cannot wrap round
             // and pass.
             f[12] = f[13] = f[14] = f[15] = 0xFF;
             return f;
         },
         Kind::OutOfRange, ""},
        {"no JSON chunk",
         [&] {
             // Holds a BIN chunk and an unknown chunk type but no JSON chunk.
             return GlbContainer({{GlbBinChunk, t.bin.bytes}, {0x12345678, {1, 2, 3, 4}}});
         },
         Kind::Json, "The model has no JSON chunk."},
        {"malformed JSON",
         [] {
             // The text is {"a":}, which has a key but no value.
             return GlbContainer({{GlbJsonChunk, {'{', '"', 'a', '"', ':', '}'}}});
         },
         Kind::Json, ""},
        {"JSON that is not an object",
         [] {
             // Valid JSON, but an array rather than an object at the top.
             return GlbContainer({{GlbJsonChunk, {'[', '1', ']'}}});
         },
         Kind::Json, "The model's JSON is not an object."},
        {"view beyond the binary chunk",
         [&] { return MakeGlb(With(t.json, "bufferViews/2/byteLength", 7), t.bin.bytes); }, Kind::OutOfRange,
         "The model's buffer view 2 lies outside its binary chunk."},
        {"view with a negative offset",
         [&] { return MakeGlb(With(t.json, "bufferViews/0/byteOffset", -4), t.bin.bytes); }, Kind::OutOfRange,
         ""},
        {"view offset and length that overflow 32 bits",
         [&] {
             // 2147483647 plus 2147483647 goes past the 32-bit signed range, so the range check
             // must not overflow while adding offset and length.
             auto j = With(t.json, "bufferViews/0/byteOffset", 2147483647);
             return MakeGlb(With(j, "bufferViews/0/byteLength", 2147483647), t.bin.bytes);
         },
         Kind::OutOfRange, ""},
        {"no BIN chunk at all", [&] { return MakeGlb(t.json); }, Kind::OutOfRange, ""},
        {"accessor offset beyond its view",
         [&] { return MakeGlb(With(t.json, "accessors/0/byteOffset", 37), t.bin.bytes); }, Kind::OutOfRange,
         "The model's accessor 0 starts beyond its buffer view."},
        {"accessor reading past its view",
         [&] { return MakeGlb(With(t.json, "accessors/0/count", 4), t.bin.bytes); }, Kind::OutOfRange,
         "The model's accessor 0 reads past its buffer view."},
        {"accessor count near 2^31 refused before allocating",
         [&] { return MakeGlb(With(t.json, "accessors/0/count", 2147483647), t.bin.bytes); },
         Kind::OutOfRange, ""},
        {"negative count", [&] { return MakeGlb(With(t.json, "accessors/0/count", -1), t.bin.bytes); },
         Kind::OutOfRange, ""},
        {"stride that walks off the view",
         [&] { return MakeGlb(With(t.json, "bufferViews/0/byteStride", 16), t.bin.bytes); }, Kind::OutOfRange,
         ""},
        {"index accessor past its view",
         [&] { return MakeGlb(With(t.json, "accessors/2/count", 4), t.bin.bytes); }, Kind::OutOfRange,
         "The model's index accessor 2 reads past its buffer view."},
        {"unsigned int positions",
         [&] { return MakeGlb(With(t.json, "accessors/0/componentType", 5125), t.bin.bytes); },
         Kind::InvalidData, "Unsupported component type."},
        {"float indices",
         [&] { return MakeGlb(With(t.json, "accessors/2/componentType", 5126), t.bin.bytes); },
         Kind::InvalidData, "Unsupported index type."},
        {"index beyond the vertices",
         [&] {
             // Copies the writer so the shared triangle's bytes stay intact for later cases.
             auto b = t.bin;
             // Byte 76 is the low byte of the third index (72 + 2 × 2), so the indices become 0,
             // 1, 3 in a mesh with only three vertices.
             b.bytes[76] = 3;
             return MakeGlb(t.json, b.bytes);
         },
         Kind::OutOfRange, "The model's mesh names vertex 3, which it does not have."},
        {"missing accessor",
         [&] { return MakeGlb(With(t.json, "meshes/0/primitives/0/attributes/NORMAL", 9), t.bin.bytes); },
         Kind::OutOfRange, "The model names accessor 9, which it does not have."},
        {"missing buffer view",
         [&] { return MakeGlb(With(t.json, "accessors/1/bufferView", 5), t.bin.bytes); }, Kind::OutOfRange,
         ""},
        {"fewer normals than positions",
         [&] { return MakeGlb(With(t.json, "accessors/1/count", 2), t.bin.bytes); }, Kind::OutOfRange,
         "The model's mesh has fewer normals than positions."},
        {"missing material",
         [&] { return MakeGlb(With(t.json, "meshes/0/primitives/0/material", 1), t.bin.bytes); },
         Kind::OutOfRange, "The model names material 1, which it does not have."},
        {"missing mesh", [&] { return MakeGlb(With(t.json, "nodes/0/mesh", 1), t.bin.bytes); },
         Kind::OutOfRange, ""},
        {"missing node", [&] { return MakeGlb(With(t.json, "scenes/0/nodes/0", 3), t.bin.bytes); },
         Kind::OutOfRange, "The model names node 3, which it does not have."},
        {"missing scene", [&] { return MakeGlb(With(t.json, "scene", 1), t.bin.bytes); }, Kind::OutOfRange,
         "The model names scene 1, which it does not have."},
        {"no scenes array",
         [&] { return MakeGlb(With(t.json, "scenes", QJsonValue::Undefined), t.bin.bytes); },
         Kind::OutOfRange, ""},
        {"a scene without nodes",
         [&] { return MakeGlb(With(t.json, "scenes/0/nodes", QJsonValue::Undefined), t.bin.bytes); },
         Kind::Json, ""},
        {"missing texture",
         [&] {
             // The material names texture 0, but the model has no "textures" array.
             return MakeGlb(With(t.json, "materials/0/pbrMetallicRoughness/baseColorTexture/index", 0),
                            t.bin.bytes);
         },
         Kind::OutOfRange, "The model names texture 0, which it does not have."},
        {"a node that is its own child",
         [&] { return MakeGlb(With(t.json, "nodes/0/children", QJsonArray{0}), t.bin.bytes); },
         Kind::OutOfRange, "The model's node 0 is reached twice."},
        {"a node under two parents",
         [&] {
             // Listing node 0 twice as a scene root reaches the same node twice, which is refused
             // just as a self-parented node is.
             return MakeGlb(With(t.json, "scenes/0/nodes", QJsonArray{0, 0}), t.bin.bytes);
         },
         Kind::OutOfRange, "The model's node 0 is reached twice."},
        {"nodes 65 deep", [] { return MakeGlb(Chain(65)); }, Kind::OutOfRange,
         "The model's nodes are nested more than 64 deep."},
        {"too few base colour numbers",
         [&] {
             // Two numbers where the colour needs more.
             return MakeGlb(With(t.json, "materials/0/pbrMetallicRoughness/baseColorFactor", Numbers({1, 1})),
                            t.bin.bytes);
         },
         Kind::OutOfRange, "The model's \"baseColorFactor\" has too few numbers."},
        {"blending without an alpha factor",
         [&] {
             // Three numbers pass as a colour, but BLEND also needs the fourth, alpha, number.
             auto j = With(t.json, "materials/0/pbrMetallicRoughness/baseColorFactor", Numbers({1, 1, 1}));
             return MakeGlb(With(j, "materials/0/alphaMode", "BLEND"), t.bin.bytes);
         },
         Kind::OutOfRange, ""},
        {"short translation",
         [&] {
             // Translation needs three numbers, rotation four and the matrix sixteen. Each case
             // here gives fewer.
             return MakeGlb(With(t.json, "nodes/0/translation", Numbers({1, 2})), t.bin.bytes);
         },
         Kind::OutOfRange, ""},
        {"short rotation",
         [&] {
             return MakeGlb(With(t.json, "nodes/0/rotation", Numbers({0, 0, 1})), t.bin.bytes);
         },
         Kind::OutOfRange, ""},
        {"short matrix",
         [&] {
             return MakeGlb(With(t.json, "nodes/0/matrix", Numbers({1, 0, 0, 0})), t.bin.bytes);
         },
         Kind::OutOfRange, ""},
        {"a number too large for a float",
         [&] {
             // 1e39 is above the largest finite 32-bit float, which is about 3.4e38.
             return MakeGlb(With(t.json, "nodes/0/scale", Numbers({1e39, 1, 1})), t.bin.bytes);
         },
         Kind::Json, "The model's \"scale\" does not fit a 32-bit float."},
        {"a count that is not an integer",
         [&] { return MakeGlb(With(t.json, "accessors/0/count", 1.5), t.bin.bytes); }, Kind::Json,
         "The model's \"count\" is not a 32-bit integer."},
        {"a name that is not a string", [&] { return MakeGlb(With(t.json, "nodes/0/name", 5), t.bin.bytes); },
         Kind::Json, "The model's \"name\" is not a string."},
        {"a flag that is not a boolean",
         [&] { return MakeGlb(With(t.json, "materials/0/doubleSided", 1), t.bin.bytes); }, Kind::Json, ""},
        {"children that are not an array",
         [&] { return MakeGlb(With(t.json, "nodes/0/children", 1), t.bin.bytes); }, Kind::Json,
         "The model's \"children\" is not an array."},
        {"no primitives",
         [&] { return MakeGlb(With(t.json, "meshes/0/primitives", QJsonValue::Undefined), t.bin.bytes); },
         Kind::Json, "The model has no \"primitives\" where it needs one."},
        {"no attributes",
         [&] {
             // With "attributes" gone, the primitive has nothing to read positions from.
             return MakeGlb(With(t.json, "meshes/0/primitives/0/attributes", QJsonValue::Undefined),
                            t.bin.bytes);
         },
         Kind::Json, ""},
        {"no positions",
         [&] {
             return MakeGlb(With(t.json, "meshes/0/primitives/0/attributes/POSITION", QJsonValue::Undefined),
                            t.bin.bytes);
         },
         Kind::Json, "The model has no \"POSITION\" where it needs one."},
        {"malformed base64 picture",
         [&] {
             // '*' is not in the base64 alphabet.
             auto j =
                 With(t.json, "images", QJsonArray{QJsonObject{{"uri", "data:image/png;base64,iVBO*w0K"}}});
             // Texture 0 and then material 0 point at the image, so loading the triangle's
             // material reaches the picture and tries to decode it.
             j = With(j, "textures", QJsonArray{QJsonObject{{"source", 0}}});
             return MakeGlb(With(j, "materials/0/pbrMetallicRoughness/baseColorTexture/index", 0),
                            t.bin.bytes);
         },
         Kind::Base64, "The model holds a picture whose base64 is malformed."},
    };
    // A case that loads without throwing is a failure. The wrong exception type would escape the
    // catch and fail the test.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        try {
            Load(c.file());
            ADD_FAILURE() << "loaded";
        } catch (const GlbError& error) {
            EXPECT_EQ(error.ErrorKind(), c.kind) << error.what();
            if (*c.message) {
                EXPECT_STREQ(error.what(), c.message);
            }
        }
    }
}

// Sharing lets a small file ask for far more than it holds: a mesh of many primitives under many
// nodes, or many primitives reading one large accessor. Such models load up to a bound and are
// refused beyond it.
TEST(Glb, RefusesModelsThatMultiplyTheirData) {
    // `primitives` primitives, each reading all `vertices` positions, in one mesh under `nodes` nodes.
    const auto model = [](int vertices, int primitives, int nodes) {
        // Each vertex is three floats, or 12 bytes, so 3,000 vertices make a 36,000-byte binary
        // chunk that every primitive reads in full.
        BinWriter bin;
        for (int i = 0; i < vertices; ++i) {
            // Coordinates cycle through i % 3 and i % 5, so the vertices are not all equal.
            bin.Floats({float(i % 3), float(i % 5), 0});
        }
        QJsonArray primitiveList;
        for (int i = 0; i < primitives; ++i) {
            primitiveList.append(QJsonObject{{"attributes", QJsonObject{{"POSITION", 0}}}});
        }
        // Node 0 starts as a placeholder at index 0 so that nodes 1..nodes take the indices its
        // children list names.
        QJsonArray nodeList{QJsonObject{{"children", QJsonArray()}}};
        QJsonArray children;
        for (int i = 1; i <= nodes; ++i) {
            nodeList.append(QJsonObject{{"mesh", 0}});
            children.append(i);
        }
        // QJsonArray holds node 0 by value, so it is replaced whole once the children list is
        // complete.
        nodeList[0] = QJsonObject{{"children", children}};
        // This JSON has no "buffers" or "asset" members, and the cases expected to load show the
        // loader accepts that.
        const QJsonObject json{
            {"bufferViews", QJsonArray{View(0, qint64(bin.bytes.size()))}},
            {"accessors", QJsonArray{Accessor(0, vertices, 5126, "VEC3")}},
            {"meshes", QJsonArray{QJsonObject{{"primitives", primitiveList}}}},
            {"nodes", nodeList},
            {"scenes", QJsonArray{QJsonObject{{"nodes", QJsonArray{0}}}}},
        };
        return MakeGlb(json, bin.bytes);
    };
    struct Case {
        const char* rule;
        std::vector<uint8_t> file;
        const char* refusal;
    };
    // 20 nodes × 600 primitives is 12,000 parts and loads. 500 × 600 is 300,000, which is above
    // 262,144 and is refused.
    const Case cases[] = {
        {"80 primitives reading 3,000 positions each", model(3000, 80, 1), nullptr},
        {"150 primitives reading 3,000 positions each", model(3000, 150, 1),
         "The model's meshes read more than four numbers for each byte of its binary data."},
        {"20 nodes sharing a mesh of 600 primitives", model(3, 600, 20), nullptr},
        {"500 nodes sharing a mesh of 600 primitives", model(3, 600, 500),
         "The model has more than 262,144 primitives, nodes and mesh parts."},
    };
    // A case with a null refusal must load. A case with a refusal must throw OutOfRange with
    // exactly that sentence.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        try {
            Load(c.file);
            EXPECT_EQ(c.refusal, nullptr) << "loaded";
        } catch (const GlbError& error) {
            EXPECT_EQ(error.ErrorKind(), GlbError::Kind::OutOfRange);
            // Comparing against "(none)" when no refusal was expected fails the case while still
            // printing the loader's sentence.
            EXPECT_STREQ(error.what(), c.refusal ? c.refusal : "(none)");
        }
    }
}

TEST(Glb, ReadsTheContainerLeniently) {
    const Triangle t;
    // The triangle's JSON as chunk bytes, so cases can arrange chunks by hand with GlbContainer.
    const std::vector<uint8_t> json = JsonBytes(t.json);
    struct Case {
        const char* rule;
        std::vector<uint8_t> file;
    };
    const Case cases[] = {
        {"version 1 and a wrong total length",
         GlbContainer({{GlbJsonChunk, json}, {GlbBinChunk, t.bin.bytes}}, 1, 99999)},
        {"an unknown chunk between JSON and BIN",
         GlbContainer({{GlbJsonChunk, json}, {0x58585858, {1, 2, 3}}, {GlbBinChunk, t.bin.bytes}})},
        {"JSON after BIN", GlbContainer({{GlbBinChunk, t.bin.bytes}, {GlbJsonChunk, json}})},
        {"the later chunk of a type wins",
         GlbContainer(
             {{GlbJsonChunk, {'x'}}, {GlbBinChunk, {}}, {GlbJsonChunk, json}, {GlbBinChunk, t.bin.bytes}})},
        {"up to seven trailing bytes",
         [&] {
             // Seven 0xEE bytes after the last chunk, fewer than a chunk header needs.
             auto f = GlbContainer({{GlbJsonChunk, json}, {GlbBinChunk, t.bin.bytes}});
             f.insert(f.end(), 7, 0xEE);
             return f;
         }()},
        {"extensions listed as used and required",
         MakeGlb(With(With(t.json, "extensionsUsed", QJsonArray{"KHR_texture_transform"}),
                      "extensionsRequired", QJsonArray{"KHR_texture_transform"}),
                 t.bin.bytes)},
    };
    // Every layout must still give the plain triangle, named "Tri", with three positions and
    // indices 0, 1, 2.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        const Glb::Model model = Load(c.file);
        // With a single scene root, Root is that node itself rather than a wrapper.
        ASSERT_EQ(model.Root->Name, "Tri");
        ASSERT_TRUE(model.Root->Mesh);
        EXPECT_EQ(model.Root->Mesh->Positions.size(), 3u);
        EXPECT_EQ(model.Root->Mesh->Indices, (std::vector<uint32_t>{0, 1, 2}));
    }
}

TEST(Glb, BuildsTheNodeTree) {
    Triangle t;
    QJsonObject json = t.json;
    // Node 0 "Lid" uses mesh 1 (two primitives) and has a glTF child; node 2 uses a mesh whose only
    // primitive is lines; node 3 has a matrix overridden by its translation.
    QJsonObject lines = t.json["meshes"].toArray()[0].toObject();
    // Mode 1 makes the copied primitive draw lines instead of triangles.
    lines = With(lines, "primitives/0/mode", 1);
    QJsonObject two = t.json["meshes"].toArray()[0].toObject();
    // The second primitive is a copy of the first, so both read the same accessors.
    two = With(two, "primitives/1", two["primitives"].toArray()[0]);
    // Material -1 still leaves the second primitive with a material, as the assertion on both
    // materials below requires.
    two = With(two, "primitives/1/material", -1);
    // Meshes 1 and 2 are appended after the triangle's mesh 0.
    json = With(json, "meshes/1", two);
    json = With(json, "meshes/2", lines);
    // Node 3's matrix is column-major: its first columns map x to 2y and y to −2x, its third
    // scales z by 2, and its last column holds the translation 5, 6, 7, which the explicit
    // translation 1, 2, 3 replaces.
    json = With(json, "nodes",
                QJsonArray{
                    QJsonObject{{"name", "Lid"}, {"mesh", 1}, {"children", QJsonArray{1}}},
                    QJsonObject{{"name", "Hinge"}, {"extras", QJsonObject{{"part", "hinge"}}}},
                    QJsonObject{{"name", "Lines"}, {"mesh", 2}, {"children", QJsonArray{3}}},
                    QJsonObject{{"mesh", 0},
                                {"matrix", Numbers({0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 5, 6, 7, 1})},
                                {"translation", Numbers({1, 2, 3})}},
                });
    // Two scene roots, so the model gets a synthetic root named "Scene" holding both.
    json = With(json, "scenes/0/nodes", QJsonArray{0, 2});
    // Asset-level extras come back as model.Extras.
    json = With(json, "asset/extras", QJsonObject{{"units", "metres"}});

    const Glb::Model model = Load(MakeGlb(json, t.bin.bytes));
    Node& root = *model.Root;
    EXPECT_EQ(root.Name, "Scene");
    ASSERT_EQ(root.Children().size(), 2u);
    ASSERT_TRUE(model.Extras);
    EXPECT_EQ(model.Extras->toObject()["units"].toString(), "metres");

    // A node whose mesh has two primitives becomes a node without a mesh. Its children are one
    // "Lid" node per primitive, followed by its own glTF child "Hinge".
    Node& lid = *root.Children()[0];
    EXPECT_FALSE(lid.Mesh);
    ASSERT_EQ(lid.Children().size(), 3u);
    EXPECT_EQ(lid.Children()[0]->Name, "Lid");
    EXPECT_EQ(lid.Children()[1]->Name, "Lid");
    EXPECT_EQ(lid.Children()[2]->Name, "Hinge");
    EXPECT_EQ(lid.Children()[2]->Extras->toObject()["part"].toString(), "hinge");
    // Both primitives share the accessors but each got its own material.
    ASSERT_TRUE(lid.Children()[0]->Material && lid.Children()[1]->Material);
    // Changing the first primitive's roughness leaves the second at the default 0.5, so the two
    // material objects are not shared.
    lid.Children()[0]->Material->Roughness = 0.1f;
    EXPECT_EQ(lid.Children()[1]->Material->Roughness, 0.5f);

    // The only primitive draws lines, so the node keeps no mesh and no material but keeps its
    // child.
    Node& lines_ = *root.Children()[1];
    EXPECT_FALSE(lines_.Mesh);
    EXPECT_FALSE(lines_.Material);
    ASSERT_EQ(lines_.Children().size(), 1u);
    Node& placed = *lines_.Children()[0];
    // A node with no "name" gets an empty name.
    EXPECT_EQ(placed.Name, "");
    EXPECT_EQ(placed.Translation, (Vec3{1, 2, 3}));
    // The matrix's rotation and scale survive: a quarter turn about z, scale 2.
    EXPECT_NEAR(placed.Scale.X, 2, 1e-5f);
    // A quarter turn about z sends (1, 0, 0) to (0, 1, 0).
    const Vec3 turned = placed.Rotation.Rotate({1, 0, 0});
    EXPECT_NEAR(turned.Y, 1, 1e-5f);

    // One root: that node itself.
    EXPECT_EQ(Load(t.File()).Root->Name, "Tri");
    // An empty scene: an empty "Scene".
    EXPECT_TRUE(
        Load(MakeGlb(With(t.json, "scenes/0/nodes", QJsonArray{}), t.bin.bytes)).Root->Children().empty());
    // 64 levels are allowed.
    Node* deepest = Load(MakeGlb(Chain(64))).Root->Find("63");
    ASSERT_NE(deepest, nullptr);
}

TEST(Glb, ConvertsMaterials) {
    struct Case {
        const char* rule;
        QJsonObject material;
        float opacity, roughness, metallic;
        bool doubleSided, unlit;
    };
    // Translucent, double-sided material whose alpha 0.46 sets its opacity under BLEND.
    const QJsonObject smoke{
        {"alphaMode", "BLEND"},
        {"doubleSided", true},
        {"pbrMetallicRoughness", QJsonObject{{"baseColorFactor", Numbers({0.1, 0.1, 0.1, 0.46})},
                                             {"roughnessFactor", 0.05},
                                             {"metallicFactor", 0}}}};
    // The cases show BLEND keeping opacity below 1, with 0.999 at alpha 1. MASK keeps 1. Factors
    // missing inside pbrMetallicRoughness default to 1, while a material without that object keeps
    // roughness 0.5 and metallic 0.
    const Case cases[] = {
        {"blend takes the factor's alpha", smoke, 0.46f, 0.05f, 0, true, false},
        {"blend at alpha 1 still blends",
         QJsonObject{{"alphaMode", "BLEND"},
                     {"pbrMetallicRoughness", QJsonObject{{"baseColorFactor", Numbers({1, 1, 1, 1})}}}},
         0.999f, 1, 1, false, false},
        {"mask keeps opacity 1",
         QJsonObject{{"alphaMode", "MASK"},
                     {"pbrMetallicRoughness", QJsonObject{{"baseColorFactor", Numbers({1, 1, 1, 0.3})}}}},
         1, 1, 1, false, false},
        {"factors default to 1 inside pbrMetallicRoughness",
         QJsonObject{{"pbrMetallicRoughness", QJsonObject{}}}, 1, 1, 1, false, false},
        {"no pbrMetallicRoughness keeps 0.5 and 0", QJsonObject{}, 1, 0.5f, 0, false, false},
        {"unlit whatever its value",
         QJsonObject{{"extensions", QJsonObject{{"KHR_materials_unlit", QJsonValue::Null}}}}, 1, 0.5f, 0,
         false, true},
    };
    // Each case swaps in its material as material 0 of a fresh triangle. The single root node
    // carries the material directly.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        Triangle t;
        const Glb::Model model = Load(MakeGlb(With(t.json, "materials/0", c.material), t.bin.bytes));
        const Material& m = *model.Root->Material;
        EXPECT_FLOAT_EQ(m.Opacity, c.opacity);
        EXPECT_FLOAT_EQ(m.Roughness, c.roughness);
        EXPECT_FLOAT_EQ(m.Metallic, c.metallic);
        EXPECT_EQ(m.DoubleSided, c.doubleSided);
        EXPECT_EQ(m.Unlit, c.unlit);
    }
    Triangle t;
    // Reloads the smoke material to check that the base colour factor is copied without
    // colour-space conversion.
    const Glb::Model smoked = Load(MakeGlb(With(t.json, "materials/0", smoke), t.bin.bytes));
    // Factors are linear already: no conversion.
    EXPECT_FLOAT_EQ(smoked.Root->Material->BaseColor.X, 0.1f);
    // Without a material index the primitive gets a default material.
    const Glb::Model plain =
        Load(MakeGlb(With(t.json, "meshes/0/primitives/0/material", QJsonValue::Undefined), t.bin.bytes));
    // Removing the primitive's material index still gives it a material, with a white base colour.
    ASSERT_TRUE(plain.Root->Material);
    EXPECT_EQ(plain.Root->Material->BaseColor, (Vec3{1, 1, 1}));
}

TEST(Glb, ConvertsComponentTypes) {
    Triangle t;
    // Three vertices of each kind in their own view after the triangle's bytes.
    const size_t bytes = t.bin.Raw({0, 127, 255, 0x80, 0x81, 0x7F, 0, 0, 0});
    // As signed shorts, 0x8000 is −32768, 0x7FFF is 32767 and 0xFFFF is −1. The normalised case
    // maps these to −1, 1 and −1/32767.
    const size_t shorts = t.bin.U16({0x8000, 0x7FFF, 0, 0xFFFF, 0, 0x8000, 1, 2, 3});
    // Views 3 and 4 follow the triangle's own views and reuse the same buffer.
    QJsonObject json = With(t.json, "bufferViews/3", View(qint64(bytes), 9));
    json = With(json, "bufferViews/4", View(qint64(shorts), 18));
    // The binary chunk has grown, so the buffer's declared length is updated to match.
    json = With(json, "buffers/0/byteLength", qint64(t.bin.bytes.size()));
    struct Case {
        const char* rule;
        int view, componentType;
        bool normalized;
        std::vector<float> expected;
    };
    // For signed bytes, 0xFF is −1, which normalises to −1/127. 0x80 is −128 and 0x81 is −127, and
    // both come out as −1. Unsigned 0x80 is 128/255.
    const Case cases[] = {
        {"unsigned byte normalised",
         3,
         5121,
         true,
         {0, 127 / 255.0f, 1, 128 / 255.0f, 129 / 255.0f, 127 / 255.0f, 0, 0, 0}},
        {"signed byte normalised, −128 and −127 both −1",
         3,
         5120,
         true,
         {0, 1, -1 / 127.0f, -1, -1, 1, 0, 0, 0}},
        {"signed byte as integers", 3, 5120, false, {0, 127, -1, -128, -127, 127, 0, 0, 0}},
        {"signed short normalised",
         4,
         5122,
         true,
         {-1, 1, 0, -1 / 32767.0f, 0, -1, 1 / 32767.0f, 2 / 32767.0f, 3 / 32767.0f}},
        {"unsigned short normalised",
         4,
         5123,
         true,
         {32768 / 65535.0f, 32767 / 65535.0f, 0, 1, 0, 32768 / 65535.0f, 1 / 65535.0f, 2 / 65535.0f,
          3 / 65535.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        // Accessor 0, the positions, is rebuilt over the chosen view with the case's type and
        // normalisation.
        QJsonObject accessor = Accessor(c.view, 3, c.componentType, "VEC3");
        accessor.insert("normalized", c.normalized);
        // The primitive keeps only the rebuilt positions. Its NORMAL attribute is removed.
        const QJsonObject j = With(With(json, "accessors/0", accessor),
                                   "meshes/0/primitives/0/attributes/NORMAL", QJsonValue::Undefined);
        const Glb::Model model = Load(MakeGlb(j, t.bin.bytes));
        const auto& p = model.Root->Mesh->Positions;
        ASSERT_EQ(p.size(), 3u);
        for (size_t i = 0; i < 9; ++i) {
            // Component i belongs to vertex i / 3 and picks X, Y or Z by i % 3.
            const float actual = i % 3 == 0 ? p[i / 3].X : i % 3 == 1 ? p[i / 3].Y : p[i / 3].Z;
            EXPECT_FLOAT_EQ(actual, c.expected[i]) << i;
        }
    }
}

TEST(Glb, ReadsStridesIndicesAndSmoothNormals) {
    Triangle t;
    // Positions interleaved with padding (stride 16), four vertices of which the last is unused;
    // indices in a view that declares a stride they must ignore.
    const size_t interleaved = t.bin.Floats({0, 0, 0, 9, 2, 0, 0, 9, 0, 2, 0, 9, 5, 5, 5, 9});
    // Holds four indices, but the accessor below reads three. Honouring the view's stride of 4
    // would read the values at bytes 0 and 4 (0 and 2) and then run past the view.
    const size_t packed = t.bin.U16({0, 1, 2, 0});
    QJsonObject json = With(t.json, "bufferViews/3", View(qint64(interleaved), 64));
    json = With(json, "bufferViews/3/byteStride", 16);
    json = With(json, "bufferViews/4", View(qint64(packed), 8));
    json = With(json, "bufferViews/4/byteStride", 4);
    json = With(json, "accessors/3", Accessor(3, 4, 5126, "VEC3"));
    json = With(json, "accessors/4", Accessor(4, 3, 5123, "SCALAR"));
    // Positions alone, so the mesh gets generated normals and no UVs.
    json = With(json, "meshes/0/primitives/0/attributes", QJsonObject{{"POSITION", 3}});
    json = With(json, "meshes/0/primitives/0/indices", 4);
    const Glb::Model model = Load(MakeGlb(json, t.bin.bytes));
    const Mesh& mesh = *model.Root->Mesh;
    ASSERT_EQ(mesh.Positions.size(), 4u);
    EXPECT_EQ(mesh.Positions[1], (Vec3{2, 0, 0}));
    EXPECT_EQ(mesh.Positions[3], (Vec3{5, 5, 5}));
    // Only the first three indices are read, the fourth (0) in the view being skipped.
    EXPECT_EQ(mesh.Indices, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_FALSE(mesh.Uvs);
    ASSERT_EQ(mesh.Normals.size(), 4u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(mesh.Normals[i], (Vec3{0, 0, 1})) << i;
    }
    // Vertex 3 is in no triangle and gets (0, 1, 0).
    EXPECT_EQ(mesh.Normals[3], (Vec3{0, 1, 0}));

    // Two triangles sharing an edge: the shared corners lean towards the larger one.
    BinWriter bin;
    // Vertices (0,0,0), (1,0,0), (0,1,0) and (0,0,−4).
    bin.Floats({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, -4});
    // Seven indices fill the 14-byte view, but the accessor below counts six.
    bin.U16({0, 1, 2, 0, 1, 3, 2});
    // Positions take 4 × 12 = 48 bytes and the seven indices take 14.
    QJsonObject hinge = With(t.json, "bufferViews", QJsonArray{View(0, 48), View(48, 14)});
    hinge =
        With(hinge, "accessors", QJsonArray{Accessor(0, 4, 5126, "VEC3"), Accessor(1, 6, 5123, "SCALAR")});
    hinge = With(hinge, "meshes/0/primitives/0/attributes", QJsonObject{{"POSITION", 0}});
    hinge = With(hinge, "meshes/0/primitives/0/indices", 1);
    const Glb::Model hinged = Load(MakeGlb(hinge, bin.bytes));
    const Mesh& smooth = *hinged.Root->Mesh;
    // Triangle 0 (area ½) faces +z, triangle 1 (area 2) faces +y, and the trailing index is ignored.
    const Vec3 shared = Vec3{0, 4, 1}.Normalized();
    EXPECT_NEAR(smooth.Normals[0].Y, shared.Y, 1e-6f);
    EXPECT_NEAR(smooth.Normals[0].Z, shared.Z, 1e-6f);
    EXPECT_EQ(smooth.Normals[2], (Vec3{0, 0, 1}));
    EXPECT_EQ(smooth.Normals[3], (Vec3{0, 1, 0}));
}

TEST(Glb, DecodesEachPictureOnceAndSharesIt) {
    Triangle t;
    // A red picture at alpha 128, appended to the binary chunk at offset `at`.
    const size_t at = t.bin.Raw(PngBytes(qRgba(255, 0, 0, 128)));
    const size_t size = t.bin.bytes.size() - at;
    // The same PNG bytes, copied so they can also be written out as a base64 data URI.
    const QByteArray png =
        QByteArray(reinterpret_cast<const char*>(t.bin.bytes.data() + at), qsizetype(size));
    QJsonObject json = With(t.json, "bufferViews/3", View(qint64(at), qint64(size)));
    // Image 0 reads the PNG from a buffer view, image 1 carries the same bytes as a data URI, and
    // image 2 names a file.
    json =
        With(json, "images",
             QJsonArray{QJsonObject{{"bufferView", 3}, {"mimeType", "image/png"}},
                        QJsonObject{{"uri", "data:image/png;base64," + QString::fromLatin1(png.toBase64())}},
                        QJsonObject{{"uri", "label.png"}}});
    // Textures 0 and 1 share image 0, texture 2 uses image 1, texture 3 uses the file, and texture
    // 4 has no source.
    json = With(json, "textures",
                QJsonArray{QJsonObject{{"source", 0}}, QJsonObject{{"source", 0}}, QJsonObject{{"source", 1}},
                           QJsonObject{{"source", 2}}, QJsonObject{}});
    QJsonArray materials;
    QJsonArray nodes;
    QJsonArray sceneNodes;
    // Node i uses mesh i, mesh i uses material i, and material i uses texture i, with all five
    // nodes as scene roots.
    for (int i = 0; i < 5; ++i) {
        materials.append(QJsonObject{
            {"pbrMetallicRoughness", QJsonObject{{"baseColorTexture", QJsonObject{{"index", i}}}}}});
        QJsonObject mesh = t.json["meshes"].toArray()[0].toObject();
        // The With overload takes a C string, so the formatted path is converted to Latin-1 first.
        json = With(json, QString("meshes/%1").arg(i).toLatin1().constData(),
                    With(mesh, "primitives/0/material", i));
        nodes.append(QJsonObject{{"name", QString::number(i)}, {"mesh", i}});
        sceneNodes.append(i);
    }
    json = With(json, "materials", materials);
    json = With(json, "nodes", nodes);
    json = With(json, "scenes/0/nodes", sceneNodes);

    int calls = 0;
    // Wraps the real decoder to count how many pictures reach it.
    const Glb::Model model = Glb::Load(MakeGlb(json, t.bin.bytes), [&](std::span<const uint8_t> bytes) {
        ++calls;
        return Texture::Decode(bytes);
    });
    // Images 0 and 1 decode; image 2 is a file name and never reaches the decoder.
    EXPECT_EQ(calls, 2);
    // There are five scene roots, so Root is a wrapper and child i is node i.
    const auto texture = [&](int i) { return model.Root->Children()[size_t(i)]->Material->BaseColorTexture; };
    ASSERT_TRUE(texture(0));
    // Two textures over one image share the decoded object. An image with equal bytes from another
    // source is decoded separately but yields the same pixels.
    EXPECT_EQ(texture(0), texture(1));
    ASSERT_TRUE(texture(2));
    EXPECT_NE(texture(2), texture(0));
    EXPECT_EQ(texture(2)->Pixels(), texture(0)->Pixels());
    EXPECT_FALSE(texture(3));
    EXPECT_FALSE(texture(4));
    // Straight alpha, as the decoder gave it.
    EXPECT_EQ(texture(0)->Pixels()[2], 255);
    // The colour byte stays 255 rather than being scaled by the alpha of 128.
    EXPECT_EQ(texture(0)->Pixels()[3], 128);

    // A picture the decoder cannot read leaves the material without a texture.
    const Glb::Model blind =
        Glb::Load(MakeGlb(json, t.bin.bytes), [](std::span<const uint8_t>) { return nullptr; });
    // A decoder returning nullptr does not make the load fail. The material simply has no base
    // colour texture.
    EXPECT_FALSE(blind.Root->Children()[0]->Material->BaseColorTexture);
}

} // namespace
} // namespace Tessarine::Win::Scene
