#pragma once

// Where a user clicks the controls of a window: read from the window's form
// definition, so the end-to-end tests follow its layout instead of numbers
// of their own. Positions are client coordinates at the design size, which
// is the size the program's windows have on the tests' X server.

#include <string>

namespace e2e {

struct Point {
    int x = 0, y = 0;
};

class FormPoints {
public:
    // A definition in forms/, e.g. "Unit1.dfm".
    explicit FormPoints(const std::string& fileName);

    // The middle of the component's bounds.
    Point Centre(const std::string& component) const;
    // The middle of row `row` of a list box, from its ItemHeight.
    Point ListRow(const std::string& listBox, int row) const;

private:
    struct Bounds {
        int left = 0, top = 0, width = 0, height = 0;
        int itemHeight = 0;
    };
    Bounds Find(const std::string& component) const;

    std::string fileName_;
    std::string text_;
};

}  // namespace e2e
