#pragma once
// Collects meshes, materials, pictures and nodes and writes them as one GLB file. Geometry is
// authored in millimetres and stored in metres, as glTF expects.

#include "Geometry.h"

#include <QJsonArray>
#include <QJsonObject>
#include <cstdint>
#include <string>
#include <vector>

namespace Tessarine::ModelGen {

class GltfWriter {
public:
    // A mesh of one primitive; texture coordinates are written when withUvs is set.
    int Mesh(const MeshData& mesh, int material, bool withUvs = false);
    // A PNG picture stored in the binary chunk, returned as a texture index.
    int Texture(const std::vector<uint8_t>& png);
    int Material(const QJsonObject& material);
    // Material of an sRGB colour, converted to the linear factors glTF stores.
    static QJsonObject Plain(const char* name, uint32_t rgb, double roughness, double metallic);
    int Node(const QJsonObject& node);
    void AddChild(int parent, int child);
    void UseExtension(const char* name);

    std::vector<uint8_t> Write(int root, const QJsonObject& extras) const;

private:
    int View(const void* data, size_t size, int target);

    QJsonArray nodes, meshes, accessors, views, materials, textures, images, extensions;
    std::vector<uint8_t> bin;
};

// Millimetres to metres, for translations of nodes.
QJsonArray Metres(const V3& mm);

} // namespace Tessarine::ModelGen
