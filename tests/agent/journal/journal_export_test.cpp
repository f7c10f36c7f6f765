// Session export: a journal's branch as Markdown text and as escaped HTML.
#include "agent/journal/live_session.h"
#include "agent/journal/session_export.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

// Writes one journal for both output forms, made of blocks at the edges of the format: markup
// characters, trailing blanks, a control character in a name, thinking without text, a failed tool
// call. The session ends on return, before the caller exports.
fs::path export_sample_journal(const quarnel::test::TempDir& tmp)
{
    const fs::path journal = tmp / "s.jsonl";
    LiveSession session(journal, "/work/p", "model-a");
    ai::ImageBlock first;
    first.name = "shot.png";
    first.width = 2;
    first.height = 3;
    first.byte_size = 10;
    // The copy keeps the size and byte count, so the two attachment lines differ by name alone.
    // The escape byte in this name has to come out as the visible "^[".
    ai::ImageBlock second = first;
    second.name = "bad\x1bname.png";
    // The first thinking block has a signature but no text and must leave no section behind. The
    // trailing blanks of the first text and the newlines after "boom" are trimmed.
    const std::vector<ai::ChatMessage> conversation = {
        {ai::Role::User, {ai::TextBlock{"look <here> & \"there\"  \n"}, first, second, ai::TextBlock{"after"}}},
        {ai::Role::Assistant,
         {ai::ThinkingBlock{"", "sig", ""}, ai::ThinkingBlock{"ponder", "", ""},
          ai::ToolUseBlock{"c1", "bash", "{\"command\":\"echo '<a>'\"}", ""}}},
        {ai::Role::User, {ai::ToolResultBlock{"c1", "boom\n\n", true}}},
        {ai::Role::Assistant, {ai::TextBlock{"one"}, ai::TextBlock{"two"}}},
    };
    EXPECT_TRUE(session_record_messages(session, conversation));
    return journal;
}

TEST(JournalExportDocument, MarkdownText)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = export_sample_journal(tmp);
    auto text = session_export(journal, std::nullopt, false);
    ASSERT_TRUE(text) << text.error().message();
    // The one user message gives two User sections: the text before the images, then the
    // attachments together with the text after them. The assistant's two text blocks get a heading
    // each. Markdown keeps the angle brackets and quotes as they are.
    EXPECT_EQ(*text, "# Session /work/p — model-a\n\n"
                     "## User\n\nlook <here> & \"there\"\n\n"
                     "## User\n\n> attachment: shot.png (image 2×3, 10 B)\n\n"
                     "> attachment: bad^[name.png (image 2×3, 10 B)\n\n"
                     "after\n\n"
                     "## Thinking\n\nponder\n\n"
                     "## Call `bash`\n\n```\n{\"command\":\"echo '<a>'\"}\n```\n\n"
                     "## Result (error)\n\n```\nboom\n```\n\n"
                     "## Assistant\n\none\n\n## Assistant\n\ntwo\n\n");
}

TEST(JournalExportDocument, HtmlIsEscapedAndSelfContained)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = export_sample_journal(tmp);
    auto html = session_export(journal, std::nullopt, true);
    ASSERT_TRUE(html) << html.error().message();
    // A search from the end with start position 0 can only match at the very beginning, so this
    // checks a prefix. The rest of the style sheet is left open.
    EXPECT_EQ(html->rfind("<!doctype html>\n<html lang=\"en\">\n<meta charset=\"utf-8\">\n<title>Session /work/p — "
                          "model-a</title>\n<style>body{",
                          0),
              0u);
    EXPECT_NE(html->find("</style>\n<h1>Session /work/p — model-a</h1>\n<h2>User</h2>\n<p>look &lt;here&gt; &amp; "
                         "&quot;there&quot;</p>\n"),
              std::string::npos)
        << *html;
    // The tool's input is quoted JSON holding a tag, so it passes through the escapes for double
    // quotes, apostrophes and angle brackets at once.
    EXPECT_NE(html->find("<div class=\"tool\"><h2>Call `bash`</h2>\n<pre>{&quot;command&quot;:&quot;echo "
                         "&#39;&lt;a&gt;&#39;&quot;}</pre></div>\n"),
              std::string::npos);
    // A failed result is told apart by the additional class on its block as well as by its
    // heading.
    EXPECT_NE(html->find("<div class=\"tool error\"><h2>Result (error)</h2>\n<pre>boom</pre></div>\n"), std::string::npos);
    EXPECT_NE(html->find("<p class=\"attachment\">attachment: shot.png (image 2×3, 10 B)</p>\n"), std::string::npos);
    EXPECT_TRUE(html->ends_with("<p>two</p>\n</html>\n"));
    EXPECT_EQ(html->find("<script"), std::string::npos);
}

TEST(JournalExportDocument, FollowsTheChosenBranchToTheRoot)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    {
        LiveSession session(journal, "/w", "m");
        ASSERT_TRUE(session_record_messages(session, {{ai::Role::User, {ai::TextBlock{"first"}}}}));
        // The meta record is 1 and the message 2. The summary becomes record 3 with parent 1,
        // which makes it a sibling of the message and not its successor.
        ASSERT_TRUE(session_append_durable(session, 1, session_record_make(SessionRecordKind::Summary, SummaryRecord{"sum"})));
    }
    // Without a chosen record the export starts at the newest one and walks 3, 1. Record 2 is not
    // on that path, so "first" is missing.
    auto text = session_export(journal, std::nullopt, false);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "# Session /w — m\n\n## Summary\n\nsum\n\n");
    // Starting from record 2 gives the other branch, 2, 1, and the later summary is not shown.
    auto earlier = session_export(journal, 2, false);
    ASSERT_TRUE(earlier);
    EXPECT_EQ(*earlier, "# Session /w — m\n\n## User\n\nfirst\n\n");
}

} // namespace
} // namespace quarnel::agent
