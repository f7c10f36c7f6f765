// The pieces of a history compaction that need no model: the size estimate and the copy sent to be
// summarised, the overflow words, the project context block, the summary's shape, and where the
// verbatim part of a compacted history begins.
#include "agent/compact/compact_rebuild.h"
#include "agent/harness_notes.h"
#include "agent/context/history_size.h"
#include "agent/context/overflow_words.h"
#include "agent/context/project_inject.h"
#include "agent/compaction_summary.h"

#include <gtest/gtest.h>

#include <memory>

namespace quarnel::agent {
namespace {

using ai::ChatMessage;
using ai::Role;

ChatMessage user_history(std::string text) { return {Role::User, {ai::TextBlock{std::move(text)}}}; }
ChatMessage assistant_history(std::string text) { return {Role::Assistant, {ai::TextBlock{std::move(text)}}}; }
// Tool results travel in messages with the user role, so code that looks for a person's message
// cannot go by the role alone; the cut test below depends on this.
ChatMessage tool_result(std::string id, std::string content)
{
    return {Role::User, {ai::ToolResultBlock{std::move(id), std::move(content), false}}};
}

// The bytes are not a real picture, so an estimate can only come from the width and height given
// here. With bytes false the pointer stays null, which is the case of an image whose data is gone.
ai::ImageBlock image(uint32_t w, uint32_t h, bool bytes)
{
    ai::ImageBlock block;
    block.width = w;
    block.height = h;
    block.name = "shot.png";
    if (bytes)
        block.bytes = std::make_shared<const std::string>("png");
    return block;
}

TEST(CompactHistorySize, BlocksCountTheirTextAndAttachmentsTheirTokenEstimate)
{
    // Sizes are in bytes of text, with four bytes to a token, so attachments appear as tokens
    // times 4. A tool call counts its name and input (4 + 7) but not its id, and thinking leaves
    // out its signature. An image of 1000 by 1000 gives 1333 tokens, in line with one per 750
    // pixels; 4000 by 3000 would give 16000 and stops at 1600, which is also used for an unknown
    // size. Without bytes, the 8 letters of the name plus 64 count. A document costs 2000 tokens a
    // page, and no page count is taken as one page.
    ai::DocumentBlock pdf;
    pdf.pages = 3;
    pdf.bytes = std::make_shared<const std::string>("%PDF");
    ai::DocumentBlock no_pages = pdf;
    no_pages.pages = 0;
    struct Case {
        const char* name;
        ai::ContentBlock block;
        uint64_t size;
    } const CASES[] = {
        {"text", ai::TextBlock{"hello"}, 5},
        {"thinking", ai::ThinkingBlock{"hmm", "sig", "anthropic"}, 3},
        {"tool call", ai::ToolUseBlock{"id1", "read", "{\"p\":1}", ""}, 4 + 7},
        {"tool result", ai::ToolResultBlock{"id1", "0123456789", false}, 10},
        {"small image", image(20, 30, true), 4},
        {"large image", image(1000, 1000, true), 1333 * 4},
        {"huge image", image(4000, 3000, true), 1600 * 4},
        {"image of unknown size", image(0, 0, true), 1600 * 4},
        {"image without its bytes", image(0, 0, false), 8 + 64},
        {"three pages", pdf, 6000 * 4},
        {"no page count", no_pages, 2000 * 4},
    };
    for (const Case& c : CASES)
        EXPECT_EQ(block_size_estimate(c.block), c.size) << c.name;
    const std::vector<ChatMessage> history = {user_history("abcd"), assistant_history("efgh")};
    EXPECT_EQ(history_size_estimate(history), 8u);
    // 8 bytes at four to a token make 2.
    EXPECT_EQ(history_token_estimate(history), 2u);
}

TEST(CompactHistorySize, SummaryCopyCutsLongResultsToTheirFirstLineUntilItFits)
{
    const std::string one_line(100'000, 'x');
    std::string many_lines;
    for (int i = 0; i < 100; ++i)
        many_lines += "line " + std::to_string(i) + "\n";
    // Exactly as long as the longest piece a cut keeps, so there is nothing to remove and the
    // result must come through without a note.
    const std::string short_result(160, 's');
    std::vector<ChatMessage> history = {
        user_history("go"),
        {Role::Assistant, {ai::ThinkingBlock{"secret", "", "anthropic"}}},
        tool_result("a", one_line),
        tool_result("b", many_lines),
        tool_result("c", short_result),
    };
    // A budget of 0 cannot be met, so the cutting goes on through every result instead of stopping
    // early.
    const std::vector<ChatMessage> copy = summary_copy_of_history(history, 0);
    // With the thinking-only message gone, indexes shift by one: history[2] is copy[1]. ASSERT
    // stops the test here, before the lines below index into a shorter vector.
    ASSERT_EQ(copy.size(), 4u) << "the thinking-only message disappears";
    // There is no line break to stop at, so the first line is itself cut to 160 bytes, and 100000
    // - 160 leaves 99840 for the note.
    EXPECT_EQ(std::get<ai::ToolResultBlock>(copy[1].blocks[0]).content,
              std::string(160, 'x') + "\n[\xE2\x80\xA6 99840 more bytes of this output were left out so that the "
                                      "summary request fits the window]");
    EXPECT_EQ(std::get<ai::ToolResultBlock>(copy[2].blocks[0]).content,
              "line 0\n[\xE2\x80\xA6 " + std::to_string(many_lines.size() - 6)
                  + " more bytes of this output were left out so that the summary request fits the window]");
    EXPECT_EQ(std::get<ai::ToolResultBlock>(copy[3].blocks[0]).content, short_result);
    EXPECT_EQ(std::get<ai::ToolResultBlock>(history[2].blocks[0]).content, one_line) << "the input is not changed";

    // A budget the first cut already meets leaves the later results whole.
    const std::vector<ChatMessage> half = summary_copy_of_history(history, history_size_estimate(history) / 2);
    // The history is 100958 bytes, so the budget is 50479. Cutting the first result removes nearly
    // 100000 bytes and already meets it, so the 790 bytes of the second are not touched.
    EXPECT_EQ(std::get<ai::ToolResultBlock>(half[2].blocks[0]).content, many_lines);
}

TEST(CompactHistorySize, ThinkingBecomesTextAndProviderBlocksGo)
{
    std::vector<ChatMessage> history = {
        {Role::Assistant, {ai::ThinkingBlock{"plan", "sig", "anthropic"}, ai::TextBlock{"answer"}}},
        {Role::Assistant, {ai::RawJsonBlock{"openai", "{}", "shown"}}},
        user_history("next"),
    };
    // Works in place, unlike the summary copy, and keeps thinking as ordinary text where the copy
    // drops it. The provider's raw block goes without its "shown" text being saved, and the
    // message left with no blocks goes with it.
    history_thinking_to_text(history);
    const std::vector<ChatMessage> expected = {
        {Role::Assistant, {ai::TextBlock{"plan"}, ai::TextBlock{"answer"}}},
        user_history("next"),
    };
    EXPECT_EQ(history, expected);
}

TEST(CompactOverflowWords, RateLimitWordsWinOverOverflowWords)
{
    // Letter case does not matter, and a 400 with only whitespace after it counts as an overflow,
    // while a 400 that gives another reason does not. The rows with both kinds of words are the
    // ones that fix the order: a rate limit or quota that mentions the context must give false,
    // since a shorter history is no answer to it.
    struct Case {
        const char* text;
        bool overflow;
    } const CASES[] = {
        {"the provider answered 400: This model's maximum Context Length is 128000 tokens", true},
        {"prompt is too long: 210000 tokens > 200000 maximum", true},
        {"the provider answered 413: payload too large", true},
        {"Please reduce the length of the messages", true},
        {"the provider answered 400:  \n", true},
        {"the provider answered 400: bad field", false},
        {"the provider answered 429: rate limit exceeded for context length", false},
        {"too many tokens a minute: the provider's rate limit", false},
        {"quota exceeded; the context window is full", false},
        {"network: the connection dropped", false},
    };
    // True means overflow only; false covers rate limits as well as unrelated errors such as a
    // dropped connection.
    for (const Case& c : CASES)
        EXPECT_EQ(provider_error_rate_or_overflow(c.text), c.overflow) << c.text;
}

TEST(CompactProjectBlock, ScopeIsReadFromTheFirstLineWithEntitiesDecoded)
{
    // The third row has its scope on the second line, where it must not be found. "noscope" checks
    // that the attribute name is matched whole and not as the tail of another, and a quote that is
    // not closed gives no scope rather than the rest of the line.
    struct Case {
        const char* block;
        std::optional<std::string> scope;
    } const CASES[] = {
        {"<project-inject-update scope=\"src/a&amp;b &lt;x&gt; &quot;q&quot; &apos;\">\nbody", "src/a&b <x> \"q\" '"},
        {"<project-inject-update scope=\".\">", "."},
        {"<project-inject-update>\nscope=\"later\"", std::nullopt},
        {"<project-inject-update noscope=\"x\">", std::nullopt},
        {"<project-inject-update scope=\"open", std::nullopt},
    };
    for (const Case& c : CASES)
        EXPECT_EQ(inject_scope_read(c.block), c.scope) << c.block;

    const std::vector<ChatMessage> history = {user_history("<project-inject-update scope=\"a\">old"), user_history("plain"),
                                              user_history("<project-inject-update scope=\"b\">new")};
    // The last block in the span wins, because a later update replaces an earlier one. Leaving out
    // the third message brings back "a", and the plain message alone gives nothing.
    EXPECT_EQ(history_find_inject_update(history), "<project-inject-update scope=\"b\">new");
    EXPECT_EQ(history_find_inject_update(std::span(history).first(2)), "<project-inject-update scope=\"a\">old");
    EXPECT_EQ(history_find_inject_update(std::span(history).subspan(1, 1)), std::nullopt);
}

// The line break before the marker is needed: a marker glued to the last line of text is refused
// as incomplete, as a case below shows.
std::string summary_of(const std::string& sections)
{
    return sections + "\n<!-- compact:complete -->";
}

// Holds all the sections, with the optional Rejected Approaches. It has no line break at the end,
// so it can be compared directly with the returned body, and dropping its last two characters
// leaves the final heading empty.
const std::string GOOD = "## Goal\ng\n## Constraints\nc\n## Decisions\nd\n## Rejected Approaches\nr\n"
                         "## Files and Checks\nf\n## Unresolved Issues\nu\n## Next Steps\nn";

TEST(CompactSummaryShape, AcceptsTheSectionsInOrderAndReturnsTheBodyWithoutItsMarker)
{
    // Whitespace around the whole text is tolerated and trimmed, along with the marker and the
    // line break before it.
    EXPECT_EQ(compaction_summary_validate("\n  " + summary_of(GOOD) + "\n\n"), GOOD);
    const std::string without_optional = "## Goal\ng\n## Constraints\nc\n## Decisions\nd\n## Files and Checks\nf\n"
                                         "## Unresolved Issues\nu\n## Next Steps\nn";
    EXPECT_EQ(compaction_summary_validate(summary_of(without_optional)), without_optional);
    // The second "## Goal" would be a repeated, misplaced section if the fence were ignored.
    const std::string fenced = "## Goal\n```\n## Goal\n```\n## Constraints\nc\n## Decisions\nd\n## Files and Checks\nf\n"
                               "## Unresolved Issues\nu\n## Next Steps\nn";
    EXPECT_EQ(compaction_summary_validate(summary_of(fenced)), fenced) << "a heading inside a fence is content";
}

TEST(CompactSummaryShape, RefusesEveryMisshapenSummaryWithItsText)
{
    const std::string padded = GOOD + "\n" + std::string(32768, ' ');
    // The filler goes in at the end of the body, before the line break and marker, so the summary
    // keeps its shape and only its length is tested. The limit counts the marker too: 32768 bytes
    // in total pass and 32769 do not.
    std::string exact = summary_of(GOOD);
    exact.insert(GOOD.size(), std::string(32768 - exact.size(), 'x'));
    std::string over = summary_of(GOOD);
    over.insert(GOOD.size(), std::string(32769 - over.size(), 'x'));
    // Some neighbouring rows differ only in which message they get. An empty section followed by
    // another heading is reported as empty, but an empty last section is reported as incomplete,
    // like an open fence or a summary that stops early. The marker is therefore not enough by
    // itself to make a summary complete.
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> error; // none: accepted
    } const CASES[] = {
        {"exactly 32 KiB", exact, std::nullopt},
        {"one byte more", over, "summary exceeds the 32 KiB safety limit"},
        {"no marker", GOOD, "summary is incomplete"},
        {"marker glued to the last line", GOOD + "<!-- compact:complete -->", "summary is incomplete"},
        {"only the marker", "<!-- compact:complete -->", "summary is incomplete"},
        {"two markers", summary_of(GOOD + "\n<!-- compact:complete -->"), "summary has repeated completion markers"},
        {"preamble", summary_of("Here it is:\n" + GOOD), "summary has a preamble"},
        {"short preamble", summary_of("ok\n" + GOOD), "summary has a preamble"},
        {"empty section", summary_of("## Goal\n## Constraints\nc"), "summary has an empty section"},
        {"out of order", summary_of("## Constraints\nc"), "summary sections are missing or out of order"},
        {"optional section elsewhere", summary_of("## Goal\ng\n## Rejected Approaches\nr"),
         "summary sections are missing or out of order"},
        {"a seventh heading", summary_of(GOOD + "\n## Extra\nx"), "summary sections are missing or out of order"},
        {"last section empty", summary_of(GOOD.substr(0, GOOD.size() - 2)), "summary is incomplete"},
        {"fence left open", summary_of(GOOD + "\n```\ncode"), "summary is incomplete"},
        {"sections missing", summary_of("## Goal\ng\n## Constraints\nc"), "summary is incomplete"},
    };
    for (const Case& c : CASES) {
        const auto result = compaction_summary_validate(c.text);
        // Comparing with std::unexpected is true only if the result holds that very error, so an
        // accepted summary fails this branch. In the other branch error() is evaluated only when
        // the expectation has failed, which matters because calling it on a result that holds a
        // value is undefined.
        if (c.error)
            EXPECT_EQ(result, std::unexpected(*c.error)) << c.name;
        else
            EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error();
    }
    (void)padded;
}

TEST(CompactRebuild, KeepLimitIsTheSmallerOfTheBudgetAndTheShare)
{
    // The arguments are a budget, a window and a percentage of that window. 20 percent of 1000 is
    // 200, below the budget of 163840, so the share wins; with a budget of 100 the budget wins.
    EXPECT_EQ(compact_keep_limit(163840, 1000, 20), 200u);
    EXPECT_EQ(compact_keep_limit(100, 1000, 20), 100u);
    EXPECT_EQ(compact_keep_limit(0, 1000, 20), 0u);
    // Half of 199 is 99.5 and is rounded down to 99.
    EXPECT_EQ(compact_keep_limit(UINT64_MAX, 199, 50), 99u);
    // Multiplying the window by 100 before dividing would wrap around in 64 bits, so a plain
    // product followed by a division fails here.
    EXPECT_EQ(compact_keep_limit(UINT64_MAX, UINT64_MAX, 100), UINT64_MAX) << "no overflow";
}

TEST(CompactRebuild, CutNeverStartsTheKeptPartOnAToolResultOrAFoldedNote)
{
    // Starts with the real opening text of a folded-calls note, since that is how such a message
    // is told apart from one the person wrote.
    const std::string folded = std::string(harness_open::FOLDED_CALLS) + "read a.txt</note>";
    const std::vector<ChatMessage> history = {
        user_history("0123456789"),     // 0: always summarised
        assistant_history("aaaaaaaaaa"), // 1
        user_history(folded),           // 2: a folded-calls note alone
        assistant_history("bbbbbbbbbb"), // 3
        tool_result("t", "rrrrrrrrrr"), // 4
    };
    // Measured rather than written as a number, so the limits below stay exact if the note's
    // wording changes.
    const uint64_t folded_size = folded.size();
    // The cut is the index of the first message kept, so 5, the length of the history, means
    // nothing is kept. Sizes are added from the end. At 10 the tool result fits but would be kept
    // without the message before it, so the cut stays at 5. At 20 message 3 fits as well and can
    // start. The folded note then fits but cannot start, so the cut stays at 3 until message 1
    // fits too. Message 0 is left out even at 1000.
    struct Case {
        const char* name;
        uint64_t limit;
        size_t cut;
    } const CASES[] = {
        {"nothing fits", 5, 5},
        {"only the tool result fits", 10, 5},
        {"the answer before it fits", 20, 3},
        {"the note fits but cannot start", 20 + folded_size, 3},
        {"everything but the first", 30 + folded_size, 1},
        {"more than everything", 1000, 1},
    };
    for (const Case& c : CASES)
        EXPECT_EQ(compact_cut_index(history, c.limit), c.cut) << c.name;
    EXPECT_EQ(compact_cut_index(std::span(history).first(1), 1000), 1u) << "one message keeps nothing";
}

TEST(CompactRebuild, SummaryFirstThenTheProjectBlockOnlyWhenItWasSummarisedAway)
{
    const std::string old_block = "<project-inject-update scope=\"src\">old";
    const std::vector<ChatMessage> history = {
        user_history(old_block),
        assistant_history("a1"),
        {Role::Assistant, {ai::ThinkingBlock{"t", "", "x"}, ai::TextBlock{"a2"}}},
        user_history("q"),
    };
    // A value no block contains, so that a builder that was not called can be told from one called
    // without a scope.
    std::optional<std::string> asked_scope = "unset";
    // The builder gets the scope read from the old block and returns the block to insert. It
    // writes to asked_scope by reference, so check that only after the build.
    const ProjectInjectBuilder fresh = [&](const std::optional<std::string>& scope) -> std::optional<std::string> {
        asked_scope = scope;
        return "<project-inject-update scope=\"src\">fresh";
    };
    // A cut at 2 replaces messages 0 and 1. The old project block is among them, so a fresh one is
    // asked for and placed straight after the summary, and the thinking in the kept part turns
    // into text.
    const CompactedHistory built = compacted_history_build(history, 2, "SUMMARY", fresh);
    const std::vector<ChatMessage> expected = {
        user_history("SUMMARY"),
        user_history("<project-inject-update scope=\"src\">fresh"),
        {Role::Assistant, {ai::TextBlock{"t"}, ai::TextBlock{"a2"}}},
        user_history("q"),
    };
    EXPECT_EQ(built.history, expected);
    EXPECT_EQ(built.replaced, 2u);
    EXPECT_EQ(asked_scope, "src");

    // Without a builder the old block comes back as it was; with nothing kept, right after the summary.
    const CompactedHistory all = compacted_history_build(history, history.size(), "S", nullptr);
    // A cut at the length of the history summarises everything, so only the summary and the
    // project block remain.
    EXPECT_EQ(all.history, (std::vector<ChatMessage>{user_history("S"), user_history(old_block)}));

    // A kept part that opens with the person's message follows the summary, two user messages in a row.
    const CompactedHistory from_user = compacted_history_build(history, 3, "S", nullptr);
    EXPECT_EQ(from_user.history, (std::vector<ChatMessage>{user_history("S"), user_history(old_block), user_history("q")}));
    const std::vector<ChatMessage> plain = {user_history("a"), assistant_history("b"), user_history("c")};
    // There was no project block to lose here, so nothing is put between the summary and the kept
    // message.
    EXPECT_EQ(compacted_history_build(plain, 2, "S", nullptr).history, (std::vector<ChatMessage>{user_history("S"), user_history("c")}));

    // A block in the kept part stays where it is, and no second one is added.
    const CompactedHistory kept = compacted_history_build(history, 0, "S", fresh);
    // A cut at 0 replaces nothing, so the summary is added in front of the 4 old messages. A count
    // of 5 shows that no fresh block was inserted, although a builder was given.
    ASSERT_EQ(kept.history.size(), 5u);
    EXPECT_EQ(kept.history[1], user_history(old_block));
}

TEST(CompactRebuild, ScopeOfDotAsksForTheWholeProject)
{
    const std::vector<ChatMessage> history = {user_history("<project-inject-update scope=\".\">old"), assistant_history("a")};
    std::optional<std::string> asked_scope = "unset";
    // Returning nothing stands for a builder that has no block to offer; the old block must then
    // be put back, as when there is no builder.
    const ProjectInjectBuilder none = [&](const std::optional<std::string>& scope) -> std::optional<std::string> {
        asked_scope = scope;
        return std::nullopt;
    };
    const CompactedHistory built = compacted_history_build(history, 1, "S", none);
    // "." reaches the builder as no scope at all. Because the variable began as "unset", an empty
    // value also proves that the builder was called.
    EXPECT_EQ(asked_scope, std::nullopt);
    EXPECT_EQ(built.history,
              (std::vector<ChatMessage>{user_history("S"), user_history("<project-inject-update scope=\".\">old"), assistant_history("a")}));
}

} // namespace
} // namespace quarnel::agent
