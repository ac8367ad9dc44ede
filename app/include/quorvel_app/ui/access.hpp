#pragma once
// The accessibility side tree: every kit widget, and every label the kit draws, records
// itself here each frame (its id, role, label, states and rectangle). It is the
// program's accessibility output and the locator of every test: tests and the window
// test driver find widgets by role and label. No bridge to the system's accessibility
// service exists.
//
// Nodes are recorded into the frame being drawn (`record`); the kit publishes them as
// the tree of the last finished frame when the frame ends (`Kit::tree`). A frame thrown
// away and drawn again keeps only the nodes of its second pass.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel_app::ui::access {

enum class Role : std::uint8_t {
    Button,
    CheckBox,
    RadioButton,
    ComboBox,
    CollapsibleHeader,
    SelectableLabel,
    Label,
    TextField,
    ValueField,
    DragEdge,
};

// "button", "check box", "radio button", "combo box", "collapsible header",
// "selectable label", "label", "text field", "value field", "drag edge".
[[nodiscard]] std::string_view role_name(Role role);

// Every role but Label is interactive.
[[nodiscard]] constexpr bool interactive(Role role) { return role != Role::Label; }

struct Node {
    unsigned id = 0;  // the toolkit's widget id (0 for plain labels)
    Role role = Role::Label;
    std::string label;
    bool selected = false;  // selected or ticked
    bool enabled = true;
    bool focused = false;   // holds keyboard focus
    float x = 0;            // rectangle in points, window coordinates
    float y = 0;
    float width = 0;
    float height = 0;
    // The toolkit root window it lies in (0 outside any), and whether that window is a
    // pop-up or tooltip; filled in by `record`.
    unsigned window = 0;
    bool popup = false;
    friend bool operator==(const Node&, const Node&) = default;
};

class Tree {
public:
    [[nodiscard]] const std::vector<Node>& nodes() const { return nodes_; }
    // The nth node (0 = first, in recording order) with this role and exactly this label.
    [[nodiscard]] const Node* find(Role role, std::string_view label, std::size_t nth = 0) const;
    // The nth interactive node with exactly this label (plain labels skipped).
    [[nodiscard]] const Node* find_interactive(std::string_view label, std::size_t nth = 0) const;
    // The last node recorded with this id, or null (id 0 never matches).
    [[nodiscard]] const Node* by_id(unsigned id) const;
    // Whether a user can reach the node: with a modal sheet open, only what lies in the
    // topmost one or in a pop-up; otherwise everything.
    [[nodiscard]] bool reachable(const Node& node) const;
    // The nth reachable interactive node with exactly this label.
    [[nodiscard]] const Node* find_reachable(std::string_view label, std::size_t nth = 0) const;
    // Notes a modal sheet's root window; the last noted in a frame is the topmost.
    void note_modal(unsigned window) { top_modal_ = window; }
    [[nodiscard]] unsigned top_modal() const { return top_modal_; }

    void add(Node node) { nodes_.push_back(std::move(node)); }
    // Sets the label of every node with this id; false when there is none.
    bool set_label(unsigned id, std::string_view label);
    void clear() {
        nodes_.clear();
        top_modal_ = 0;
    }

private:
    std::vector<Node> nodes_;
    unsigned top_modal_ = 0;
};

// Adds a node to the frame being drawn of the current kit (see kit.hpp). Without a kit
// (a plain toolkit context) it does nothing.
void record(Node node);

// Notes the current toolkit window as a modal sheet of the frame being drawn (sheets
// are drawn bottom to top, so the last one noted is the topmost).
void note_modal();

// Sets the label of the nodes with this id recorded so far in the frame being drawn
// (a field's name for the reader). False when none has this id yet.
bool set_label(unsigned id, std::string_view label);

}  // namespace quorvel_app::ui::access
