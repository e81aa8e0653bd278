#pragma once

#include <cstdint>
#include <string_view>

namespace vcl {

// An image compiled into the program as pixels, made at build time from its
// source (resources/ converts its XPM files): premultiplied ARGB32, one word
// per pixel with alpha in the high byte, row by row from the top. Defined
// with static storage, it is found by its name from then on: the layer takes
// the application icon ("MAINICON") and image lists' strips (ImageStrip)
// from these. The pixels are used where they are, never copied or decoded.
class TImageResource {
public:
    TImageResource(const char* name, int width, int height, const std::uint32_t* pixels) noexcept;
    ~TImageResource();
    TImageResource(const TImageResource&) = delete;
    TImageResource& operator=(const TImageResource&) = delete;

    // The image of that name, or null.
    static const TImageResource* Find(std::string_view name);

    const char* Name() const { return name_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    const std::uint32_t* Pixels() const { return pixels_; }

private:
    const char* name_;
    int width_;
    int height_;
    const std::uint32_t* pixels_;
    TImageResource* next_;
};

}  // namespace vcl
