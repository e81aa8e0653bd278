#include "Fonts.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <string_view>

#include <dirent.h>
#include <sys/stat.h>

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

// Letters and digits in lower case: "MS Sans Serif" and "ms_sans_serif.ttf"
// (without its extension) both give "mssansserif".
std::string NameKey(std::string_view text)
{
    std::string key;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte)) key += static_cast<char>(std::tolower(byte));
    }
    return key;
}

// The regular files directly in `directory`, in name order, except that
// those named after the family come first: reading a font file is what
// costs, and the file that holds a face is usually named after it.
std::vector<std::string> CandidateFiles(const std::string& directory, const std::string& family)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(directory.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            bool regular = entry->d_type == DT_REG;
            if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
                struct stat status {};
                regular = ::stat((directory + "/" + entry->d_name).c_str(), &status) == 0 && S_ISREG(status.st_mode);
            }
            if (regular) names.emplace_back(entry->d_name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    const std::string key = NameKey(family);
    std::stable_partition(names.begin(), names.end(), [&](const std::string& name) {
        const std::size_t dot = name.rfind('.');
        return NameKey(dot == std::string::npos ? name : name.substr(0, dot)) == key;
    });
    std::vector<std::string> files;
    files.reserve(names.size());
    for (const std::string& name : names) files.push_back(directory + "/" + name);
    return files;
}

struct BitmapFace {
    std::string faceFamily;  // as fontconfig names the face found
    bool lookedUp = false;
    std::optional<std::string> standIn;
};

std::map<std::string, BitmapFace>& BitmapFaces()
{
    static std::map<std::string, BitmapFace> faces;
    return faces;
}

}  // namespace

std::optional<Face> FindFace(const std::string& family, const std::vector<std::string>& directories)
{
    if (!FcInit()) return std::nullopt;
    if (auto face = ListFamily(FcConfigGetFonts(nullptr, FcSetSystem), family)) return face;
    for (const std::string& directory : directories) {
        // File by file, until one holds the face, as they are: the
        // configuration's rejections (one may reject every bitmap font) are
        // for the fonts it installs itself.
        for (const std::string& file : CandidateFiles(directory, family)) {
            const FontSet fonts(FcFontSetCreate());
            const std::unique_ptr<FcStrSet, StrSetDeleter> subdirectories(FcStrSetCreate());
            if (!FcFileScan(fonts.get(), subdirectories.get(), nullptr, nullptr,
                            reinterpret_cast<const FcChar8*>(file.c_str()), FcTrue))
                continue;
            if (auto face = ListFamily(fonts.get(), family)) return face;
        }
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

void SetBitmapFace(const std::string& family, const Face& face)
{
    BitmapFaces()[family] = BitmapFace{.faceFamily = face.family, .lookedUp = false, .standIn = std::nullopt};
}

std::optional<std::string> BitmapFaceStandIn(const std::string& family)
{
    const auto it = BitmapFaces().find(family);
    if (it == BitmapFaces().end()) return std::nullopt;
    BitmapFace& face = it->second;
    if (!face.lookedUp) {
        face.lookedUp = true;
        if (const std::optional<Face> standIn = ScalableSubstitute(face.faceFamily)) face.standIn = standIn->family;
    }
    return face.standIn;
}

}  // namespace vcl::fonts
