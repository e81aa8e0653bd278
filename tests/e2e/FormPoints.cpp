/*
 * Works out where the tests have to click from the form definition itself, so the points follow
 * the layout. The constructor reads the text; Centre and ListRow both go through Find, which
 * parses it and has Offset add up positions down the tree.
 */
#include "FormPoints.h"

#include "X11Session.h"
#include "vcl/FormDefinition.h"

#include <optional>
#include <stdexcept>

namespace e2e {

namespace {

// The list box's sunken frame, above its first row.
constexpr int ListFrame = 2;

// An absent property counts as 0; one that is not an integer makes std::get throw.
int IntegerProperty(const vcl::DfmObject& object, const std::string& name)
{
    for (const vcl::DfmProperty& p : object.properties)
        if (p.name == name) return static_cast<int>(std::get<std::int64_t>(p.value.v));
    return 0;
}

// Bounds of `name` in the client area of the root, the parents' offsets
// added up.
std::optional<std::pair<int, int>> Offset(const vcl::DfmObject& parent, const std::string& name,
                                          const vcl::DfmObject*& found, int left, int top)
{
    // Depth first, and the first match wins. A child at Left 10 in a panel at Left 100 gives x =
    // 110.
    for (const vcl::DfmObject& child : parent.children) {
        const int x = left + IntegerProperty(child, "Left"), y = top + IntegerProperty(child, "Top");
        if (child.name == name) {
            found = &child;
            return std::pair{x, y};
        }
        if (auto inner = Offset(child, name, found, x, y)) return inner;
    }
    return std::nullopt;
}

}  // namespace

FormPoints::FormPoints(const std::string& fileName)
    : fileName_(fileName), text_(ReadFile(std::string(WATCHDOG_FORMS_DIR) + "/" + fileName))
{
    if (text_.empty()) throw std::runtime_error("no form definition " + fileName);
}

FormPoints::Bounds FormPoints::Find(const std::string& component) const
{
    const vcl::DfmObject root = vcl::ParseFormDefinition(text_, fileName_);
    const vcl::DfmObject* object = nullptr;
    const auto offset = Offset(root, component, object, 0, 0);
    // A misspelt name throws here instead of yielding a wrong point.
    if (!offset) throw std::runtime_error("no " + component + " in " + fileName_);
    return {offset->first, offset->second, IntegerProperty(*object, "Width"), IntegerProperty(*object, "Height"),
            IntegerProperty(*object, "ItemHeight")};
}

Point FormPoints::Centre(const std::string& component) const
{
    const Bounds b = Find(component);
    return {b.left + b.width / 2, b.top + b.height / 2};
}

Point FormPoints::ListRow(const std::string& listBox, int row) const
{
    const Bounds b = Find(listBox);
    // Rows count from 0. With an ItemHeight of 16, row 1 lies 2 + 16 + 8 = 26 below the box's top.
    return {b.left + b.width / 2, b.top + ListFrame + row * b.itemHeight + b.itemHeight / 2};
}

}  // namespace e2e
