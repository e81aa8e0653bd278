#include "vcl/ImageResource.h"

namespace vcl {

namespace {

// Constant-initialised, so images defined in any translation unit can link
// themselves in during static initialisation.
constinit TImageResource* first = nullptr;

}  // namespace

TImageResource::TImageResource(const char* name, int width, int height, const std::uint32_t* pixels) noexcept
    : name_(name), width_(width), height_(height), pixels_(pixels), next_(first)
{
    first = this;
}

TImageResource::~TImageResource()
{
    for (TImageResource** link = &first; *link != nullptr; link = &(*link)->next_) {
        if (*link == this) {
            *link = next_;
            return;
        }
    }
}

const TImageResource* TImageResource::Find(std::string_view name)
{
    for (const TImageResource* image = first; image != nullptr; image = image->next_)
        if (name == image->name_) return image;
    return nullptr;
}

}  // namespace vcl
