#pragma once
// One node of the scene: a transform in its parent's space, optional geometry and surface, and an
// ordered list of children that it owns. Parent links are kept by Add and Detach alone, so a node is
// always in at most one child list. Nodes are handed around as shared pointers; lookups (Find, Walk,
// Parent) give plain pointers into the tree, valid while the tree holds the node.

#include "win/scene/Material.h"
#include "win/scene/Maths.h"
#include "win/scene/Mesh.h"

#include <QJsonValue>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Tessarine::Win::Scene {

class Node {
public:
    explicit Node(std::string name);
    ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    std::string Name;
    std::shared_ptr<Scene::Mesh> Mesh;
    // Every node has its own material (the loader and Clone copy it), so recolouring one node
    // recolours no other.
    std::optional<Scene::Material> Material;
    // False hides the node and its whole subtree.
    bool Visible = true;
    // A node casts a shadow only when it and every ancestor have this set.
    bool CastsShadow = true;
    Vec3 Translation;
    Quat Rotation;
    Vec3 Scale{1, 1, 1};
    // The glTF node's "extras" object when the node came from a model.
    std::optional<QJsonValue> Extras;

    Node* Parent() const { return parent; }
    const std::vector<std::shared_ptr<Node>>& Children() const { return children; }

    // Takes the child from its old parent, if any, and appends it here; adding a child again moves
    // it to the end. Adding the node itself or one of its ancestors would make a cycle and throws
    // std::invalid_argument.
    const std::shared_ptr<Node>& Add(std::shared_ptr<Node> child);
    // Removes the node from its parent's children; nothing when it has no parent.
    void Detach();

    // Scale × rotation × translation.
    Mat4 LocalMatrix() const;
    // Local matrices from this node up to, not including, the ancestor; with no ancestor, or one
    // that is not above this node, up to and including the root.
    Mat4 WorldMatrix(const Node* ancestor = nullptr) const;

    // Depth-first, pre-order, this node first; exact, case-sensitive names; the first match wins.
    Node* Find(std::string_view name);
    // A copy of the subtree that shares the meshes (and textures) but owns copies of the materials.
    std::shared_ptr<Node> Clone() const;

    // The subtree in pre-order, this node first, produced lazily. The tree must not change while a
    // walk is being consumed.
    class WalkRange;
    WalkRange Walk();

private:
    Node* parent = nullptr;
    std::vector<std::shared_ptr<Node>> children;
};

class Node::WalkRange {
public:
    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Node;
        using difference_type = std::ptrdiff_t;
        using pointer = Node*;
        using reference = Node&;

        Iterator() = default;
        explicit Iterator(Node* start) {
            if (start) {
                pending.push_back(start);
            }
        }
        Node& operator*() const { return *pending.back(); }
        Node* operator->() const { return pending.back(); }
        Iterator& operator++();
        Iterator operator++(int) {
            Iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const Iterator& o) const { return pending == o.pending; }

    private:
        // Nodes still to visit, the next one last.
        std::vector<Node*> pending;
    };

    explicit WalkRange(Node* start) : start(start) {}
    Iterator begin() const { return Iterator(start); }
    Iterator end() const { return Iterator(); }

private:
    Node* start;
};

inline Node::WalkRange Node::Walk() {
    return WalkRange(this);
}

} // namespace Tessarine::Win::Scene
