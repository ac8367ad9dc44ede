// The accessibility side tree.

#include "quorvel_app/ui/access.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include "quorvel_app/ui/kit.hpp"

namespace quorvel_app::ui::access {

std::string_view role_name(Role role) {
    switch (role) {
        case Role::Button: return "button";
        case Role::CheckBox: return "check box";
        case Role::RadioButton: return "radio button";
        case Role::ComboBox: return "combo box";
        case Role::CollapsibleHeader: return "collapsible header";
        case Role::SelectableLabel: return "selectable label";
        case Role::Label: return "label";
        case Role::TextField: return "text field";
        case Role::ValueField: return "value field";
        case Role::DragEdge: return "drag edge";
    }
    return "label";
}

// Matches are counted from zero in recording order, so nth = 1 skips one match and returns the
// next. Too few matches give nullptr. The pointer leads into nodes_, so it is good only while that
// element stays in the tree.
const Node* Tree::find(Role role, std::string_view label, std::size_t nth) const {
    for (const Node& node : nodes_) {
        if (node.role != role || node.label != label) continue;
        if (nth == 0) return &node;
        --nth;
    }
    return nullptr;
}

const Node* Tree::find_interactive(std::string_view label, std::size_t nth) const {
    for (const Node& node : nodes_) {
        if (!interactive(node.role) || node.label != label) continue;
        if (nth == 0) return &node;
        --nth;
    }
    return nullptr;
}

// With no modal noted (top_modal_ is 0) every node is reachable. Otherwise a node must lie in the
// modal's window or in a popup or tooltip, which can open above the modal.
bool Tree::reachable(const Node& node) const {
    return top_modal_ == 0 || node.window == top_modal_ || node.popup;
}

const Node* Tree::find_reachable(std::string_view label, std::size_t nth) const {
    for (const Node& node : nodes_) {
        if (!interactive(node.role) || node.label != label || !reachable(node)) continue;
        if (nth == 0) return &node;
        --nth;
    }
    return nullptr;
}

// Searches from the back, so when several nodes share an id the one recorded last wins.
const Node* Tree::by_id(unsigned id) const {
    if (id == 0) return nullptr;
    for (auto it = nodes_.rbegin(); it != nodes_.rend(); ++it) {
        if (it->id == id) return &*it;
    }
    return nullptr;
}

// Renames every node with this id, not just the one by_id would return, and tells whether there
// was one. Id 0 stands for no id and is refused.
bool Tree::set_label(unsigned id, std::string_view label) {
    if (id == 0) return false;
    bool any = false;
    for (Node& node : nodes_) {
        if (node.id != id) continue;
        node.label = std::string(label);
        any = true;
    }
    return any;
}

void record(Node node) {
    Kit* kit = Kit::find();
    if (kit == nullptr) return;
    const ImGuiWindow* window = GImGui != nullptr ? GImGui->CurrentWindow : nullptr;
    if (window != nullptr && window->RootWindow != nullptr) {
        // The root window is stored rather than the current one, so a control inside a child
        // window still compares equal to the modal noted by note_modal().
        node.window = window->RootWindow->ID;
        node.popup = (window->RootWindow->Flags & (ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip)) != 0;
    }
    kit->recording().add(std::move(node));
}

void note_modal() {
    Kit* kit = Kit::find();
    const ImGuiWindow* window = GImGui != nullptr ? GImGui->CurrentWindow : nullptr;
    if (kit != nullptr && window != nullptr) kit->recording().note_modal(window->ID);
}

// Acts on the tree still being recorded. Kit::end_frame() moves that tree away, so this must
// follow record() within the same frame, or it finds no node and returns false.
bool set_label(unsigned id, std::string_view label) {
    Kit* kit = Kit::find();
    return kit != nullptr && kit->recording().set_label(id, label);
}

}  // namespace quorvel_app::ui::access
