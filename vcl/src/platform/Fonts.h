#pragma once

// Font faces as fontconfig knows them, and the faces the layer draws instead
// of a bitmap-only one that cannot be drawn at the screen's scale.

#include <optional>
#include <string>
#include <vector>

namespace vcl::fonts {

// Reads fontconfig's configuration and font list, if not yet read: the
// largest single part of a program's start, which needs nothing else and
// may run on a thread of its own. Everything here reads them first anyway.
void LoadConfiguration();

// Whether the process may run on more than one CPU, so that a thread of
// its own can read the configuration while the main thread goes on.
bool MayRunAlongside();

struct Face {
    std::string family;
    std::string file;
    // Outlines, drawn at any size; a bitmap-only face has fixed strikes.
    bool scalable = false;
};

// The face of that family: among the fonts fontconfig is configured with,
// else among those in `directories` (fonts installed where fontconfig does
// not look). Nothing when neither has it.
std::optional<Face> FindFace(const std::string& family, const std::vector<std::string>& directories);

// The first scalable face that fontconfig puts in the family's place, from
// the family's own class (the desktop's sans-serif for a sans-serif face).
std::optional<Face> ScalableSubstitute(const std::string& family);

// Records that `family` is drawn with the bitmap-only `face`, and at any
// scale but 1 with the face BitmapFaceStandIn gives: ScalableSubstitute's
// for the face, looked up when first asked for (a screen at scale 1 never
// needs it). Nothing for other families, or when no scalable face can stand
// in.
void SetBitmapFace(const std::string& family, const Face& face);
std::optional<std::string> BitmapFaceStandIn(const std::string& family);

}  // namespace vcl::fonts
