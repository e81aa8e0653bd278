// Where the layer finds the definitions' face outside fontconfig's own
// fonts: file by file through a directory, whatever the files are named.
// fontconfig is given a configuration without fonts, so only the
// directories count.

#include "Fonts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Debian's fonts-wine, which the program needs anyway.
const fs::path WineFonts = "/usr/share/wine/fonts";

// Gives each test an empty directory of its own to fill with font files, and removes it
// afterwards.
class FontsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and test name keep parallel runs and different tests apart.
        dir_ = fs::temp_directory_path() / ("fonts-test-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted run with the same process id may have left; a path that does
        // not exist is no error.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Copies fonts-wine's `source` into the directory as `name`.
    void Put(const std::string& name, const std::string& source) { fs::copy_file(WineFonts / source, dir_ / name); }

    fs::path dir_;
};

// Each case fills the directory with renamed copies, so a file name can agree with its contents or
// contradict them. The search must go by the face inside: with courier.ttf stored as
// ms_sans_serif.ttf, the match is other.ttf.
TEST_F(FontsTest, TheFaceIsFoundWhateverItsFileIsNamed)
{
    const struct {
        const char* layout;
        std::vector<std::pair<std::string, std::string>> files;  // name in the directory, fonts-wine's file
        // The name expected in the directory, or empty when the search must find nothing.
        std::optional<std::string> found;
    } cases[] = {
        {"named after the family",
         {{"courier.ttf", "courier.ttf"}, {"ms_sans_serif.ttf", "ms_sans_serif.ttf"}},
         "ms_sans_serif.ttf"},
        {"named otherwise, last in order", {{"aaa.ttf", "courier.ttf"}, {"zz.ttf", "ms_sans_serif.ttf"}}, "zz.ttf"},
        {"another face under the family's name",
         {{"ms_sans_serif.ttf", "courier.ttf"}, {"other.ttf", "ms_sans_serif.ttf"}},
         "other.ttf"},
        {"only in a Windows .fon file, which Qt cannot draw", {{"ms_sans_serif.fon", "sserife.fon"}}, std::nullopt},
        {"a hidden file is not read", {{".ms_sans_serif.ttf", "ms_sans_serif.ttf"}}, std::nullopt},
        {"not there at all", {{"courier.ttf", "courier.ttf"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        // Cases share one fixture, so leftovers would offer faces to later cases, and copy_file
        // would fail on a name already there.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        for (const auto& [name, source] : c.files) Put(name, source);
        const std::optional<vcl::fonts::Face> face = vcl::fonts::FindFace("MS Sans Serif", {dir_.string()});
        // Must be fatal: the lines below dereference both optionals, relying on them being filled
        // together.
        ASSERT_EQ(face.has_value(), c.found.has_value()) << (face ? face->file : "nothing found");
        if (!face) continue;
        EXPECT_EQ(face->file, (dir_ / *c.found).string());
        EXPECT_EQ(face->family, "MS Sans Serif");
        EXPECT_FALSE(face->scalable) << "fonts-wine's face has bitmap strikes only";
    }
}

// The missing directory comes first, so the face is found only if the search carries on past it.
TEST_F(FontsTest, DirectoriesAreTriedInTurnAndAMissingOneIsPassedOver)
{
    Put("tahoma.ttf", "tahoma.ttf");
    const std::optional<vcl::fonts::Face> face =
        vcl::fonts::FindFace("Tahoma", {(dir_ / "missing").string(), dir_.string()});
    ASSERT_TRUE(face.has_value());
    EXPECT_EQ(face->file, (dir_ / "tahoma.ttf").string());
    // The counterpart of the bitmap-only face above: this one has outlines.
    EXPECT_TRUE(face->scalable);
}

}  // namespace

// A main of its own, because the environment must be set before any test can start fontconfig.
int main(int argc, char** argv)
{
    // Before fontconfig's first call: no fonts of its own.
    const fs::path config = fs::temp_directory_path() / ("fonts-test-" + std::to_string(::getpid()) + ".conf");
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is published.
    std::ofstream(config) << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                             "<fontconfig></fontconfig>\n";
    ::setenv("FONTCONFIG_FILE", config.c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    // Held back so that the configuration file outlives the tests and is still removed before
    // returning.
    const int result = RUN_ALL_TESTS();
    fs::remove(config);
    return result;
}
