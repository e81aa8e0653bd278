#include "Fonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_FONT_FORMATS_H

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <string_view>

#include <dirent.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sched.h>
#include <sys/stat.h>

namespace vcl::fonts {

void LoadConfiguration()
{
    FcInit();
#ifdef __GLIBC__
    // On a thread of its own this ran in an arena of its own, whose free
    // pages (the parser's scratch) no other thread would reuse: give them
    // back rather than carry them for the program's life.
    malloc_trim(0);
#endif
}

bool MayRunAlongside()
{
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    return sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 1;
}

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

// Family names as fontconfig matches them: case and blanks do not count.
bool SameFamily(std::string_view a, std::string_view b)
{
    const auto key = [](std::string_view name) {
        std::string k;
        for (const char c : name)
            if (c != ' ') k += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return k;
    };
    return key(a) == key(b);
}

struct LibraryDeleter {
    void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
struct FaceDeleter {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};

// The family's face in the file, if it has one Qt can draw. Only the names
// and flags are read, not the glyphs: the file found is handed to Qt, which
// reads it in full once.
std::optional<Face> FaceInFile(FT_Library library, const std::string& file, const std::string& family)
{
    FT_Long count = 1;
    for (FT_Long index = 0; index < count; ++index) {
        FT_Face opened = nullptr;
        if (FT_New_Face(library, file.c_str(), index, &opened) != 0) return std::nullopt;
        const std::unique_ptr<FT_FaceRec_, FaceDeleter> face(opened);
        count = face->num_faces;
        // Not the Windows .fon bitmap files (fonts-wine ships the face in
        // those too), from which Qt draws no glyphs.
        const char* format = FT_Get_Font_Format(face.get());
        if (face->family_name == nullptr || !SameFamily(face->family_name, family) ||
            (format != nullptr && std::string_view(format) == "Windows FNT"))
            continue;
        return Face{face->family_name, file, FT_IS_SCALABLE(face.get()) != 0};
    }
    return std::nullopt;
}

struct BitmapFace {
    std::string faceFamily;  // as the face found names itself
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
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return std::nullopt;
    const std::unique_ptr<FT_LibraryRec_, LibraryDeleter> owner(library);
    for (const std::string& directory : directories) {
        // File by file, until one holds the face, as they are: the
        // configuration's rejections (one may reject every bitmap font) are
        // for the fonts it installs itself.
        for (const std::string& file : CandidateFiles(directory, family))
            if (auto face = FaceInFile(library, file, family)) return face;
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
