// What the build makes for the desktop from the reviewed sources: the icon
// in the sizes icon themes use, and the AppStream modaliases.

#include <fnmatch.h>

#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <quarlin/compatibility.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// An unreadable file fails the test without stopping it: the null image passes through the
// conversion, and its size then trips the ASSERT on size in the caller. The common format lets
// pixels of the XPM and the PNG be compared as equal numbers.
QImage loadArgb(const std::string& path)
{
    QImage image(QString::fromStdString(path));
    if (image.isNull()) ADD_FAILURE() << "cannot read " << path;
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Transparent is transparent, whatever colour the file keeps under it.
bool samePixel(QRgb a, QRgb b)
{
    // 0x00FFFFFF and 0x00000000 count as the same pixel, 0xFF000000 and 0x00000000 do not.
    return qAlpha(a) == 0 ? qAlpha(b) == 0 : a == b;
}

TEST(IconPngs, AreTheXpmEnlargedByWholeFactorsPixelForPixel)
{
    const QImage xpm = loadArgb(RESOURCES_DIR "/mainicon.xpm");
    ASSERT_EQ(xpm.size(), QSize(32, 32));
    for (int factor : {1, 2, 4, 8}) {
        const int size = 32 * factor;
        const std::string name = std::to_string(size) + "x" + std::to_string(size);
        const QImage png = loadArgb(ICONS_DIR "/" + name + "/watchdog-sample.png");
        ASSERT_EQ(png.size(), QSize(size, size)) << name;
        int wrong = 0;
        // Dividing by the factor maps each block of the PNG back to one XPM pixel: at factor 4,
        // columns 4 to 7 all come from column 1. Only the first wrong pixel is printed, while the
        // count goes on for the check below.
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                if (!samePixel(png.pixel(x, y), xpm.pixel(x / factor, y / factor)) && wrong++ == 0)
                    ADD_FAILURE() << name << ": first wrong pixel at " << x << "," << y;
        EXPECT_EQ(wrong, 0) << name;
    }
}

// Collects the text between the tags by pattern, without parsing the XML, so entities would stay
// as written. A file without such elements gives an empty list.
std::vector<std::string> modaliases(const std::string& path)
{
    std::ifstream in(path);
    if (!in) ADD_FAILURE() << "cannot read " << path;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    static const std::regex modalias("<modalias>([^<]*)</modalias>");
    std::vector<std::string> globs;
    for (std::sregex_iterator it(text.begin(), text.end(), modalias), end; it != end; ++it)
        globs.push_back((*it)[1].str());
    return globs;
}

// Reads a comma-separated list of hexadecimal numbers, with or without 0x: "0x1234,1235" gives
// 0x1234 and 0x1235. Empty items are skipped, so an empty list gives an empty set and not an
// exception from stoul.
std::set<unsigned> vendorIds(const std::string& list)
{
    std::set<unsigned> ids;
    std::istringstream in(list);
    for (std::string id; std::getline(in, id, ',');)
        if (!id.empty()) ids.insert(static_cast<unsigned>(std::stoul(id, nullptr, 16)));
    return ids;
}

// A software centre offers the program for exactly the compatible devices
// of the configured vendors: every product ID of those vendors, and of one
// that is not configured, as the kernel writes the device's modalias.
TEST(Modaliases, MatchExactlyTheCompatibleDevicesOfTheConfiguredVendors)
{
    const struct {
        std::string metainfo;
        std::set<unsigned> vendors;
    } cases[] = {
        {BUILD_METAINFO, vendorIds(BUILD_VENDOR_IDS)},
        {TEST_METAINFO, vendorIds(TEST_VENDOR_IDS)},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> globs = modaliases(c.metainfo);
        // Without configured vendors there must be no modalias at all, and with some there must be
        // at least one.
        EXPECT_EQ(globs.empty(), c.vendors.empty()) << c.metainfo;
        std::set<unsigned> probed = c.vendors;
        // This vendor shows up a glob whose vendor part is too wide. It also keeps the loop below
        // running when no vendor is configured.
        probed.insert(0x1235);
        int wrong = 0;
        for (unsigned vendor : probed) {
            for (unsigned product = 0; product <= 0xFFFF; ++product) {
                // fnmatch compares case here, so the IDs are written with capital hexadecimal
                // digits: 0x1234 and 0x8040 start the text with "usb:v1234p8040". The result is 49
                // characters long and fits the buffer.
                char device[64];
                std::snprintf(device, sizeof device, "usb:v%04Xp%04Xd0100dc00dsc00dp00icFFiscFFipFFin00", vendor,
                              product);
                bool matched = false;
                for (const std::string& glob : globs) matched = matched || fnmatch(glob.c_str(), device, 0) == 0;
                const bool expected = c.vendors.contains(vendor) && quarlin::IsCompatibleProduct(product);
                // Every mismatch in either direction is counted, but only the first three are
                // printed, as one bad glob could be wrong for thousands of products.
                if (matched != expected && wrong++ < 3)
                    ADD_FAILURE() << c.metainfo << ": " << device << (matched ? " matches" : " does not match");
            }
        }
        EXPECT_EQ(wrong, 0) << c.metainfo;
    }
}

}  // namespace
