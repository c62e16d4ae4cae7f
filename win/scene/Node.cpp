/*
 * Keeps parent links in step with the owning child lists: Add refuses cycles and moves a child out
 * of its old list, and Detach erases it. World matrices multiply local matrices upward, and the
 * walk iterator keeps a stack of pending nodes for lazy pre-order traversal.
 */
#include "win/scene/Node.h"

#include <algorithm>
#include <stdexcept>

namespace Tessarine::Win::Scene {

Node::Node(std::string name) : Name(std::move(name)) {}

Node::~Node() {
    for (const auto& child : children) {
        // Children can outlive this node through other shared pointers, so each one's parent link
        // is cleared rather than left dangling.
        child->parent = nullptr;
    }
}

const std::shared_ptr<Node>& Node::Add(std::shared_ptr<Node> child) {
    if (!child) {
        throw std::invalid_argument("Node::Add needs a node");
    }
    // Climbing to the root finds a cycle when the child is this node or any of its ancestors.
    for (const Node* above = this; above; above = above->parent) {
        if (above == child.get()) {
            throw std::invalid_argument("Node::Add would make the tree a cycle");
        }
    }
    // Detaching first means a child already here is erased and then appended at the end; the child
    // argument keeps it alive meanwhile.
    child->Detach();
    child->parent = this;
    children.push_back(std::move(child));
    return children.back();
}

void Node::Detach() {
    if (!parent) {
        return;
    }
    auto& siblings = parent->children;
    const auto it =
        std::find_if(siblings.begin(), siblings.end(), [this](const auto& n) { return n.get() == this; });
    parent = nullptr;
    if (it != siblings.end()) {
        // Keeps this node alive until the erase is done, should the list have been its only owner.
        const std::shared_ptr<Node> keep = *it;
        siblings.erase(it);
    }
}

Mat4 Node::LocalMatrix() const {
    return Mat4::Compose(Scale, Rotation, Translation);
}

Mat4 Node::WorldMatrix(const Node* ancestor) const {
    bool ancestorAbove = false;
    for (const Node* n = parent; n && ancestor; n = n->parent) {
        if (n == ancestor) {
            ancestorAbove = true;
            break;
        }
    }
    // An ancestor not found above this node is ignored, and the loop runs up to the root.
    const Node* stop = ancestorAbove ? ancestor : nullptr;
    Mat4 world = LocalMatrix();
    for (const Node* n = parent; n != stop; n = n->parent) {
        // Parents multiply on the right, so the node's own transform applies first, then each
        // parent's in turn.
        world = world * n->LocalMatrix();
    }
    return world;
}

Node* Node::Find(std::string_view name) {
    for (Node& node : Walk()) {
        if (node.Name == name) {
            return &node;
        }
    }
    return nullptr;
}

std::shared_ptr<Node> Node::Clone() const {
    auto copy = std::make_shared<Node>(Name);
    copy->Mesh = Mesh;
    copy->Material = Material;
    copy->Visible = Visible;
    copy->CastsShadow = CastsShadow;
    copy->Translation = Translation;
    copy->Rotation = Rotation;
    copy->Scale = Scale;
    copy->Extras = Extras;
    for (const auto& child : children) {
        copy->Add(child->Clone());
    }
    return copy;
}

Node::WalkRange::Iterator& Node::WalkRange::Iterator::operator++() {
    Node* current = pending.back();
    pending.pop_back();
    const auto& children = current->Children();
    // Pushing children in reverse puts the first child on top of the stack, so it is visited next.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        pending.push_back(it->get());
    }
    return *this;
}

} // namespace Tessarine::Win::Scene
