/*
 * Fills an image list from a form definition and hands out copies of its images by index. The
 * definition names a strip resource, which is cut into tiles using the width and height held at
 * that moment, so Width and Height have to be read before ImageStrip.
 */
#include "vcl/ImgList.h"

#include "model/Quoted.h"

#include "QtSupport.h"
#include "Resources.h"
#include "vcl/ImageResource.h"
#include "vcl/Streaming.h"
#include "vcl/SysUtils.h"

#include <QImage>

namespace vcl {

TImageList::TImageList(TComponent* AOwner) : TComponent(AOwner) {}

void TImageList::GetBitmap(int index, TBitmap& bitmap) const
{
    if (index < 0 || index >= Count())
        throw Exception("Image index " + std::to_string(index) + " out of range in " + Name());
    bitmap = images_[static_cast<std::size_t>(index)];
}

bool TImageList::ReadProperty(Reader& reader, std::string_view name, const DfmValue& value)
{
    if (name == "Width")
        width_ = reader.Integer(value);
    else if (name == "Height")
        height_ = reader.Integer(value);
    else if (name == "Count")
        count_ = reader.Integer(value);
    else if (name == "AllocBy")
        reader.Integer(value);
    else if (name == "ImageStrip") {
        const std::string resource = reader.String(value);
        const TImageResource* pixels = TImageResource::Find(resource);
        if (pixels == nullptr) {
            // A resource that exists but holds no image gets its own message.
            if (FindResource(resource)) reader.Fail(Quoted(resource) + " is no image");
            reader.Fail("no resource " + Quoted(resource));
        }
        const QImage strip = ToQImage(*pixels);
        if (width_ <= 0 || height_ <= 0 || strip.height() != height_ || strip.width() % width_ != 0)
            reader.Fail(Quoted(resource) + " is not a strip of " + std::to_string(width_) + " x " +
                        std::to_string(height_) + " images");
        images_.clear();
        // The strip only wraps the resource's pixels, so copy() gives each tile its own. A strip
        // 64 wide with width_ 16 yields tiles at x 0, 16, 32 and 48.
        for (int x = 0; x < strip.width(); x += width_) {
            TBitmap image;
            image.SetImage(strip.copy(x, 0, width_, height_));
            images_.push_back(image);
        }
    } else
        return TComponent::ReadProperty(reader, name, value);
    // Runs after each property handled above, so Count may come before or after the strip. With 4
    // tiles, a Count of 3 drops the last and 5 fails.
    if (count_ >= 0 && !images_.empty()) {
        if (count_ > static_cast<int>(images_.size())) reader.Fail("Count exceeds the slots of the strip");
        images_.resize(static_cast<std::size_t>(count_));
    }
    return true;
}

}  // namespace vcl
