// The real program as a screen reader meets it: through AT-SPI, on the
// session bus that dbus-run-session gives this test (own_session.sh), with
// the registry that at-spi2-core starts on demand.

#include "ProgramTest.h"

#include <atspi/atspi.h>

#include <algorithm>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace e2e;

// One accessible object as a screen reader reads it.
struct Node {
    std::string role, name, description;
    bool checked = false, focusable = false;
};

// Takes over a string that the AT-SPI call allocated for its caller, copies it and frees it. Null,
// which a failed call returns, becomes an empty string, and g_free accepts null.
std::string Take(gchar* text)
{
    std::string s = text != nullptr ? text : "";
    g_free(text);
    return s;
}

// Appends the object and then its subtree, depth first, so parents come before their children in
// the flat list. The reference to object stays with the caller. Errors are not asked for: an
// object that goes away during the walk leaves empty texts, not a failed test.
void Collect(AtspiAccessible* object, std::vector<Node>& nodes)
{
    Node node;
    node.role = Take(atspi_accessible_get_role_name(object, nullptr));
    node.name = Take(atspi_accessible_get_name(object, nullptr));
    node.description = Take(atspi_accessible_get_description(object, nullptr));
    // The state set is a new reference and has to be released here. Without one, both flags keep
    // their default of false.
    if (AtspiStateSet* states = atspi_accessible_get_state_set(object)) {
        node.checked = atspi_state_set_contains(states, ATSPI_STATE_CHECKED);
        node.focusable = atspi_state_set_contains(states, ATSPI_STATE_FOCUSABLE);
        g_object_unref(states);
    }
    nodes.push_back(node);
    const gint count = atspi_accessible_get_child_count(object, nullptr);
    // A failed count is negative, so the loop does not run.
    for (gint i = 0; i < count; ++i) {
        // Each child comes with a reference of its own, released once its subtree is read. A child
        // that has vanished since the count is null and is skipped.
        if (AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, nullptr)) {
            Collect(child, nodes);
            g_object_unref(child);
        }
    }
}

class AtSpiE2E : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        // 0 means started and 1 means already initialised, so both are accepted.
        ASSERT_GE(atspi_init(), 0) << "no accessibility bus (is at-spi2-core installed?)";
    }
    void TearDown() override
    {
        if (app_ != nullptr) g_object_unref(app_);
    }

    // The program's objects as they are now, read afresh.
    std::vector<Node> Tree()
    {
        std::vector<Node> nodes;
        // The application is looked up until it is found and then kept for later calls. Until it
        // has registered on the bus the list is empty, which WaitForNode treats as not there yet.
        if (app_ == nullptr) app_ = FindApplication();
        if (app_ == nullptr) return nodes;
        // libatspi caches what it has read. Without this a later round could see old names and
        // states and miss the change it waits for.
        atspi_accessible_clear_cache(app_);
        Collect(app_, nodes);
        return nodes;
    }

    // Polls the tree until `done` holds for the node of that role and name.
    const Node* WaitForNode(
        const std::string& role, const std::string& name,
        const std::function<bool(const Node&)>& done = [](const Node&) { return true; })
    {
        // 200 rounds with 50 ms between them give at least 10 seconds, plus the time the reads
        // take.
        for (int attempt = 0; attempt < 200; ++attempt) {
            nodes_ = Tree();
            const auto it = std::find_if(nodes_.begin(), nodes_.end(),
                                         [&](const Node& n) { return n.role == role && n.name == name && done(n); });
            // The pointer leads into nodes_, which the next call replaces, so it must not be kept
            // beyond that.
            if (it != nodes_.end()) return &*it;
            std::this_thread::sleep_for(50ms);
        }
        return nullptr;
    }

    // The tree as the last WaitForNode read it. After a success the test can search it for other
    // nodes without reading again.
    std::vector<Node> nodes_;

private:
    // Returns a reference that the caller must release, or null. Applications are the desktop's
    // children; those with another name are released at once, and the loop ends at the first
    // match.
    static AtspiAccessible* FindApplication()
    {
        AtspiAccessible* desktop = atspi_get_desktop(0);
        AtspiAccessible* found = nullptr;
        const gint count = atspi_accessible_get_child_count(desktop, nullptr);
        for (gint i = 0; i < count && found == nullptr; ++i) {
            AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
            if (app == nullptr) continue;
            if (Take(atspi_accessible_get_name(app, nullptr)) == "watchdog-sample")
                found = app;
            else
                g_object_unref(app);
        }
        g_object_unref(desktop);
        return found;
    }

    AtspiAccessible* app_ = nullptr;
};

TEST_F(AtSpiE2E, AScreenReaderReadsEveryControlByNameWithItsState)
{
    // The bridge is on as a screen reader turns it on; the test says so directly.
    Start({{"QUARLIN_SIMULATE", "0=0x8040"}, {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}});
    const Window w = WaitForMainWindow();
    ASSERT_NE(w, 0u);
    // Besides waiting for the window, this fills nodes_, and all the checks up to the first click
    // read that one snapshot.
    ASSERT_NE(WaitForNode("frame", MainTitle), nullptr) << Output();

    // The state before any input: none of these controls is checked, and the slider stands at 10
    // seconds.
    const struct {
        std::string role, name, description;
    } expected[] = {
        {"text", "Messages", ""},
        {"push button", "Port A output", ""},
        {"push button", "Port B output", ""},
        {"slider", "Watchdog timeout", "10 seconds"},
        {"push button", "Set", ""},
    };
    for (const auto& e : expected) {
        const auto it = std::find_if(nodes_.begin(), nodes_.end(),
                                     [&](const Node& n) { return n.role == e.role && n.name == e.name; });
        ASSERT_NE(it, nodes_.end()) << e.role << " '" << e.name << "'";
        EXPECT_EQ(it->description, e.description) << e.name;
        EXPECT_FALSE(it->checked) << e.name;
    }
    // Two ports of eight bits make 16 images, each of which must have its own name and start as an
    // input.
    for (const char port : {'A', 'B'}) {
        for (int bit = 0; bit < 8; ++bit) {
            const std::string name = std::string("Port ") + port + " bit " + std::to_string(bit);
            const auto it = std::find_if(nodes_.begin(), nodes_.end(),
                                         [&](const Node& n) { return n.role == "image" && n.name == name; });
            ASSERT_NE(it, nodes_.end()) << name;
            EXPECT_EQ(it->description, "input") << name;
            EXPECT_FALSE(it->focusable) << name << " is for the mouse only";
        }
    }
    EXPECT_EQ(std::count_if(nodes_.begin(), nodes_.end(),
                            [](const Node& n) { return n.role == "filler" && !n.name.empty(); }),
              0)
        << "no control left as a named filler";

    // The user's clicks and keys, read back as a screen reader hears them.
    ClickAt(w, mainForm.Centre("OutButtonA"));
    ClickAt(w, mainForm.Centre("Image4"));  // bit 3 (its Tag)
    EXPECT_NE(WaitForNode("push button", "Port A output", [](const Node& n) { return n.checked; }), nullptr);
    EXPECT_NE(WaitForNode("image", "Port A bit 3", [](const Node& n) { return n.description == "low"; }), nullptr);
    EXPECT_NE(WaitForNode("image", "Port A bit 2", [](const Node& n) { return n.description == "high"; }), nullptr);
    // The click puts the focus in the memo, so that Tab starts from a known place and leads to the
    // slider. The two Next and five Right keys together then take it from 10 to 12.5 seconds.
    ClickAt(w, mainForm.Centre("BlurbMemo"));
    Keys(w, {"Tab", "Next", "Next", "Right", "Right", "Right", "Right", "Right"});
    EXPECT_NE(WaitForNode("slider", "Watchdog timeout", [](const Node& n) { return n.description == "12.5 seconds"; }),
              nullptr);
    CloseAndExpectCodeZero(w);
}

}  // namespace
