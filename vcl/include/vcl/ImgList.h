#pragma once

#include "Classes.h"
#include "Graphics.h"

#include <vector>

namespace vcl {

// A list of images of one size. The definition names an image resource, a
// strip (ImageStrip = 'images/level-tiles.xpm') that holds the images side
// by side, and how many of its slots are images (Count); slots past Count
// are spare storage.
class TImageList : public TComponent {
public:
    explicit TImageList(TComponent* AOwner);

    int Width() const { return width_; }
    int Height() const { return height_; }
    int Count() const { return static_cast<int>(images_.size()); }

    // Makes `bitmap` the list's image size and draws image `index` into it
    // at (0, 0). Throws Exception for an index outside the list.
    void GetBitmap(int index, TBitmap& bitmap) const;

    bool ReadProperty(Reader& reader, std::string_view name, const DfmValue& value) override;

private:
    int width_ = 16;
    int height_ = 16;
    int count_ = -1;
    std::vector<TBitmap> images_;
};

}  // namespace vcl
