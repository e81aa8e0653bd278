#include "Fonts.h"

#include <fontconfig/fontconfig.h>

#include <map>
#include <memory>

namespace vcl::fonts {

namespace {

struct PatternDeleter {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct FontSetDeleter {
    void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};
struct ObjectSetDeleter {
    void operator()(FcObjectSet* s) const { FcObjectSetDestroy(s); }
};
struct StrSetDeleter {
    void operator()(FcStrSet* s) const { FcStrSetDestroy(s); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;
using FontSet = std::unique_ptr<FcFontSet, FontSetDeleter>;

Pattern FamilyPattern(const std::string& family)
{
    Pattern pattern(FcPatternCreate());
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    return pattern;
}

std::string StringOf(const FcPattern* font, const char* object)
{
    FcChar8* value = nullptr;
    if (FcPatternGetString(font, object, 0, &value) != FcResultMatch || value == nullptr) return {};
    return reinterpret_cast<const char*>(value);
}

bool Scalable(const FcPattern* font)
{
    FcBool outline = FcFalse;
    return FcPatternGetBool(font, FC_OUTLINE, 0, &outline) == FcResultMatch && outline;
}

Face FaceOf(const FcPattern* font)
{
    return {StringOf(font, FC_FAMILY), StringOf(font, FC_FILE), Scalable(font)};
}

// The first face of the family among these fonts that Qt can draw: not
// the Windows .fon bitmap files (fonts-wine ships the face in those too),
// from which Qt draws no glyphs.
std::optional<Face> ListFamily(FcFontSet* fonts, const std::string& family)
{
    if (fonts == nullptr) return std::nullopt;
    const Pattern pattern = FamilyPattern(family);
    const std::unique_ptr<FcObjectSet, ObjectSetDeleter> objects(
        FcObjectSetBuild(FC_FAMILY, FC_FILE, FC_OUTLINE, FC_FONTFORMAT, static_cast<char*>(nullptr)));
    FcFontSet* sets[] = {fonts};
    const FontSet found(FcFontSetList(nullptr, sets, 1, pattern.get(), objects.get()));
    for (int i = 0; found && i < found->nfont; ++i) {
        Face face = FaceOf(found->fonts[i]);
        if (!face.file.empty() && StringOf(found->fonts[i], FC_FONTFORMAT) != "Windows FNT") return face;
    }
    return std::nullopt;
}

std::map<std::string, std::string>& StandIns()
{
    static std::map<std::string, std::string> standIns;
    return standIns;
}

}  // namespace

std::optional<Face> FindFace(const std::string& family, const std::vector<std::string>& directories)
{
    if (!FcInit()) return std::nullopt;
    if (auto face = ListFamily(FcConfigGetFonts(nullptr, FcSetSystem), family)) return face;
    for (const std::string& directory : directories) {
        // Scanned as they are: the configuration's rules (one may reject
        // every bitmap font) are for the fonts it installs itself.
        const FontSet fonts(FcFontSetCreate());
        const std::unique_ptr<FcStrSet, StrSetDeleter> subdirectories(FcStrSetCreate());
        if (!FcDirScan(fonts.get(), subdirectories.get(), nullptr, nullptr,
                       reinterpret_cast<const FcChar8*>(directory.c_str()), FcTrue))
            continue;
        if (auto face = ListFamily(fonts.get(), family)) return face;
    }
    return std::nullopt;
}

std::optional<Face> ScalableSubstitute(const std::string& family)
{
    if (!FcInit()) return std::nullopt;
    const Pattern pattern = FamilyPattern(family);
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    const FontSet sorted(FcFontSort(nullptr, pattern.get(), FcTrue, nullptr, &result));
    for (int i = 0; sorted && i < sorted->nfont; ++i) {
        Face face = FaceOf(sorted->fonts[i]);
        if (face.scalable && !face.family.empty()) return face;
    }
    return std::nullopt;
}

void SetBitmapFaceStandIn(const std::string& family, const std::string& standIn)
{
    StandIns()[family] = standIn;
}

std::optional<std::string> BitmapFaceStandIn(const std::string& family)
{
    const auto it = StandIns().find(family);
    if (it == StandIns().end()) return std::nullopt;
    return it->second;
}

}  // namespace vcl::fonts
