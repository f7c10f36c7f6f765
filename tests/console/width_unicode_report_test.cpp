// A report, not a check: how the program's own width tables differ from Unicode 15.0's data
// (wide = East Asian Wide or Fullwidth; zero = Mn, Me or Cf). The tables are the program's
// and hold as written; the counts are printed so a drift is seen.

#include "console/width.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace quarnel::console {
namespace {

constexpr const char* UNICODE_DIR = "/usr/share/unicode/";

// Calls `take(first, last, value)` for each data line of a Unicode property file.
template <class Take>
bool read_property_file(const std::string& path, Take take)
{
    std::ifstream in(path);
    if (!in)
        return false;
    for (std::string line; std::getline(in, line);) {
        line = line.substr(0, line.find('#'));
        const size_t semicolon = line.find(';');
        if (semicolon == std::string::npos)
            continue;
        const std::string range = line.substr(0, semicolon);
        std::string value = line.substr(semicolon + 1);
        value.erase(0, value.find_first_not_of(' '));
        value.erase(value.find_last_not_of(' ') + 1);
        const size_t dots = range.find("..");
        const uint32_t first = uint32_t(std::stoul(range.substr(0, dots), nullptr, 16));
        const uint32_t last = dots == std::string::npos ? first : uint32_t(std::stoul(range.substr(dots + 2), nullptr, 16));
        take(first, last, value);
    }
    return true;
}

TEST(DisplayWidthReport, AgainstUnicode15)
{
    std::vector<unsigned> expected(0x110000, 1);
    ASSERT_TRUE(read_property_file(std::string(UNICODE_DIR) + "EastAsianWidth.txt", [&](uint32_t a, uint32_t b, const std::string& v) {
        if (v == "W" || v == "F")
            for (uint32_t c = a; c <= b; ++c)
                expected[c] = 2;
    })) << "unicode-data is missing: run scripts/setup-deps.sh --tests";
    ASSERT_TRUE(read_property_file(std::string(UNICODE_DIR) + "extracted/DerivedGeneralCategory.txt", [&](uint32_t a, uint32_t b, const std::string& v) {
        if (v == "Mn" || v == "Me" || v == "Cf")
            for (uint32_t c = a; c <= b; ++c)
                expected[c] = 0;
    }));
    size_t to_wide = 0, to_zero = 0, other = 0;
    for (uint32_t c = 0x300; c < 0x110000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        const unsigned ours = char_display_width(c);
        if (ours == expected[c])
            continue;
        if (expected[c] == 2)
            ++to_wide;
        else if (expected[c] == 0)
            ++to_zero;
        else
            ++other;
    }
    std::ostringstream report;
    report << "width tables vs Unicode 15.0: " << to_wide << " wide there, not here; " << to_zero
           << " zero-width there, not here; " << other << " one cell there, not here";
    std::printf("%s\n", report.str().c_str());
    RecordProperty("unicode_width_report", report.str());
    // Sanity of the comparison itself: CJK ideographs agree.
    EXPECT_EQ(expected[0x4E00], char_display_width(0x4E00));
}

} // namespace
} // namespace quarnel::console
