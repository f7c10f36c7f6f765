#include "tools/files/output_caps.h"

#include "tools/spill_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

using namespace quarnel::tools;

namespace {

// A text of `size` bytes with line feeds exactly at the given positions.
std::string output_caps_text(size_t size, std::initializer_list<size_t> line_feeds)
{
    std::string text(size, 'a');
    for (size_t at : line_feeds)
        text[at] = '\n';
    return text;
}

} // namespace

TEST(TextCutWithNote, CutsSoTheNoteFits)
{
    const std::string note(20, 'N');
    EXPECT_EQ(text_cut_with_note(std::string(50, 'a'), 100, note, true), std::string(50, 'a') + note);
    EXPECT_EQ(text_cut_with_note("abc", 0, note, true), "abc" + note);

    const std::string text = output_caps_text(300, {70});
    EXPECT_EQ(text_cut_with_note(text, 100, note, true), text.substr(0, 71) + note);
    // A note that begins with a line feed takes the place of the kept one.
    EXPECT_EQ(text_cut_with_note(text, 100, "\n" + note, true), text.substr(0, 70) + "\n" + note);
    // A line feed before half of the room is not used.
    const std::string early = output_caps_text(300, {30});
    EXPECT_EQ(text_cut_with_note(early, 100, note, true), early.substr(0, 80) + note);
    EXPECT_EQ(text_cut_with_note(text, 100, note, false), text.substr(0, 80) + note);
    // A note as long as the budget keeps the budget's bytes of text.
    EXPECT_EQ(text_cut_with_note(text, 10, note, true), text.substr(0, 10) + note);
}

TEST(TextCutWithNote, NeverSplitsACharacter)
{
    // "é" takes bytes 79 and 80; the cut at 80 moves back to 79.
    std::string text = std::string(79, 'a') + "\xC3\xA9" + std::string(100, 'b');
    EXPECT_EQ(text_cut_with_note(text, 100, std::string(20, 'N'), false), std::string(79, 'a') + std::string(20, 'N'));
}

TEST(ToolOutputCap, CutsAtALineEndAndCountsWhatIsLeftOut)
{
    std::string text;
    while (text.size() < 10000)
        text += "a line of the listing\n";
    text.resize(10000);
    const std::string capped = tool_output_cap(text, 2048, "narrow the pattern");
    EXPECT_LE(capped.size(), 2048u);
    const size_t kept = capped.find("… output truncated");
    ASSERT_NE(kept, std::string::npos);
    EXPECT_EQ(capped.substr(0, kept), text.substr(0, kept));
    EXPECT_EQ(capped.substr(kept), "… output truncated at 2 KB (" + std::to_string(10000 - kept) +
                                       " more bytes omitted): narrow the pattern\n");
    EXPECT_EQ(tool_output_cap(text, 0, "x"), text);
    EXPECT_EQ(tool_output_cap("short", 100, "x"), "short");
    // A budget the note does not fit in keeps the budget's bytes and no note.
    EXPECT_EQ(tool_output_cap(text, 20, "narrow the pattern"), text.substr(0, 20));
}

TEST(OutputCapSpill, NamesTheLabelWhenNoSpillFileCanBeMade)
{
    const uint64_t before = spill_total_bytes.load();
    spill_total_bytes.store(SPILL_PROCESS_CAP);
    const std::string text(500, 'x');
    const std::string note = "\n[read output truncated; spill could not be created]";
    EXPECT_EQ(output_cap_spill(text, 100, "read"), text.substr(0, 100 - note.size()) + note);
    spill_total_bytes.store(before);
    EXPECT_EQ(output_cap_spill(text, 0, "read"), text);
}

TEST(OutputCapSpill, KeepsTheHeadAndPutsAllOfTheTextInTheSpillFile)
{
    const std::string text = std::string(3000, 'h') + std::string(3000, 't');
    const std::string capped = output_cap_spill(text, 1000, "read");
    const std::string marker = "\n… output truncated: all 5 KiB of it is in ";
    const size_t at = capped.find(marker);
    ASSERT_NE(at, std::string::npos) << capped;
    EXPECT_EQ(capped.substr(0, at), text.substr(0, at));
    EXPECT_LE(capped.size(), 1000u);
    const size_t path_end = capped.find(" — read it in parts", at);
    const std::string path = capped.substr(at + marker.size(), path_end - at - marker.size());
    std::ifstream spilled(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(spilled), {}), text);
}
