// A file shown in the sheet: the place's line number (with a plus, bare colons and letters that
// are no number), the numbered gutter from the content's first line, tabs, the marked line and
// the jump to it, and an empty file.

#include <gtest/gtest.h>

#include "transcript/file_sheet.h"

namespace quarnel::transcript {
namespace {

TEST(FileSheet, ThePlaceNamesTheLineToShow)
{
    struct Case {
        std::string place;
        std::string title;
        bool jump;
        size_t entry;
    };
    const std::string content = "5\na\nb\nc\nd";
    for (const Case& c : {Case{"src/a.cpp:+7", "src/a.cpp:7", true, 2}, Case{"src/a.cpp:6", "src/a.cpp:6", true, 1},
                          Case{"src/a.cpp:", "src/a.cpp:", false, 0}, Case{"src/a.cpp:x", "src/a.cpp:x", false, 0},
                          Case{"src/a.cpp:+", "src/a.cpp:+", false, 0}, Case{"src/a.cpp:-3", "src/a.cpp:-3", false, 0},
                          Case{"src/a.cpp:99999999999999999999", "src/a.cpp:99999999999999999999", false, 0},
                          Case{"src/a.cpp:2", "src/a.cpp:2", false, 0}}) {
        app::SheetState sheet;
        file_sheet_open(sheet, c.place, content);
        EXPECT_TRUE(sheet.open);
        EXPECT_EQ(sheet.kind, uint8_t(app::SheetKind::File));
        EXPECT_EQ(sheet.title, c.title) << c.place;
        EXPECT_EQ(sheet.show_selected, c.jump) << c.place;
        if (c.jump) {
            EXPECT_EQ(sheet.selected_entry, c.entry) << c.place;
            // Role 3 is the look of the marked line, so the jump target is also highlighted.
            EXPECT_EQ(sheet.entries[c.entry].role, 3u) << c.place;
        }
    }
}

TEST(FileSheet, TheGutterCountsFromTheFirstLineAndTabsBecomeFourBlanks)
{
    app::SheetState sheet;
    // The tab turns into four blanks after the two that follow the gutter, which makes six between
    // "13" and "beta". The carriage return goes, and the final newline does not open a third
    // entry.
    file_sheet_open(sheet, "notes.txt:13", "12\nalpha\n\tbeta\r\n");
    ASSERT_EQ(sheet.entries.size(), 2u);
    EXPECT_EQ(sheet.entries[0].text, "12  alpha");
    EXPECT_EQ(sheet.entries[0].role, 0u);
    EXPECT_EQ(sheet.entries[1].text, "13      beta");
    EXPECT_EQ(sheet.entries[1].role, 3u);

    app::SheetState wide;
    file_sheet_open(wide, "f", "x\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10");
    ASSERT_EQ(wide.entries.size(), 10u) << "a first line that is no number counts from 1";
    EXPECT_EQ(wide.entries[0].text, " 1  1");
    EXPECT_EQ(wide.entries[9].text, "10  10");
    EXPECT_FALSE(wide.show_selected);
}

TEST(FileSheet, AnEmptyFileSaysSo)
{
    for (const std::string content : {"", "1", "1\n"}) {
        app::SheetState sheet;
        file_sheet_open(sheet, "empty.txt:3", content);
        ASSERT_EQ(sheet.entries.size(), 1u) << content;
        EXPECT_EQ(sheet.entries[0].text, "(empty)");
        EXPECT_EQ(sheet.entries[0].role, 6u);
        EXPECT_EQ(sheet.title, "empty.txt:3");
    }
}

} // namespace
} // namespace quarnel::transcript
