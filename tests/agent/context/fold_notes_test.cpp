// Folding cleared calls into the note: the pairs removed, the note's entries and items, the
// emptied messages merged or padded.
#include "agent/context/fold_notes.h"
#include "agent/context/history_fold.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

using ai::ChatMessage;
using ai::Role;

// A result whose content is exactly this text counts as cleared. PairsThatStay relies on that: its
// signed pairs start to go once the second result is overwritten with this string.
const std::string CLEARED(CLEARED_RESULT_TEXT);

// A non-empty signature ties the calls of one message together: they are folded only when the
// results of both are cleared. Without one, each call is judged on its own result.
ai::ToolUseBlock note_call(std::string id, std::string name, std::string args, std::string signature = "")
{
    return {std::move(id), std::move(name), std::move(args), std::move(signature)};
}
// With the default content the result counts as cleared, so its call can be folded; other content
// makes the pair stay.
ai::ToolResultBlock note_result(std::string id, std::string content = CLEARED, bool error = false)
{
    return {std::move(id), std::move(content), error};
}
ChatMessage note_user(std::vector<ai::ContentBlock> blocks) { return {Role::User, std::move(blocks)}; }
ChatMessage note_assistant(std::vector<ai::ContentBlock> blocks) { return {Role::Assistant, std::move(blocks)}; }
// Puts a body between the real prefix and suffix, so that expected notes are compared byte for
// byte.
std::string note_of(std::string_view body)
{
    return std::string(FOLD_NOTE_PREFIX) + std::string(body) + std::string(FOLD_NOTE_SUFFIX);
}

// A note entry reads like "write ×9 (p8, p9, +1 more)", so a comma, a parenthesis, the
// multiplication sign or a leading plus inside a name would blur where the entry ends. Names like
// that, empty ones and those with control characters or angle brackets are listed as "tool"
// instead.
TEST(FoldNotes, NamesAndItems)
{
    EXPECT_EQ(fold_entry_name("read"), "read");
    for (std::string_view odd : {"", "+x", "a(b)", "a,b", "x\xC3\x97y", "tab\there", "c1\xC2\x85", "<t>"})
        EXPECT_EQ(fold_entry_name(odd), "tool") << odd;
    // The limit of 160 bytes is inclusive; the same letter 161 times is refused below.
    EXPECT_TRUE(fold_item_is_valid(std::string(160, 'p')));
    // An item with a leading plus would read like the "+1 more" tail, and one with a comma like
    // two items.
    for (std::string_view bad : {std::string_view(""), std::string_view("+1"), std::string_view("a,b"),
                                 std::string_view("a;b"), std::string_view("l\n")})
        EXPECT_FALSE(fold_item_is_valid(bad)) << bad;
    EXPECT_FALSE(fold_item_is_valid(std::string(161, 'p')));

    struct Case {
        const char* tool;
        const char* arguments;
        std::vector<std::string> items;
    } const CASES[] = {
        {"read", R"({"path":" src/a.rs ","offset":10,"limit":5})", {"src/a.rs:10-14"}},
        {"read", R"({"path":"src/a.rs"})", {"src/a.rs"}},
        {"read", R"({"path":"src/a.rs","offset":"7.9"})", {"src/a.rs:7"}},
        {"read", R"({"path":"src/a.rs","offset":0,"limit":"3"})", {"src/a.rs:1-3"}},
        {"read", R"({"path":"src/a.rs","limit":"nan"})", {"src/a.rs"}},
        {"read", R"({"path":"src/a.rs","symbol":" main ","offset":3})", {"src/a.rs#main"}},
        {"read", R"({"path":"a\nb"})", {}},
        {"read", R"({"path":7})", {}},
        {"write", R"({"path":" spaced "})", {" spaced "}},
        {"edit", R"({"path":"a,b.rs"})", {}},
        {"ssh_run", R"j({"host":" web1 , web2,,(bad)","command":"ls"})j", {"web1", "web2"}},
        {"bash", R"({"command":"ls"})", {}},
    };
    for (const Case& c : CASES)
        EXPECT_EQ(fold_call_items(c.tool, c.arguments), c.items) << c.tool << " " << c.arguments;
}

// The list holds eight items and drops its oldest on overflow: adding p1 to p9 pushes p1 out and
// leaves more at 1. The count stands for calls, not items, and is set by hand here.
TEST(FoldNotes, EntriesKeepEightItemsAndCountTheRest)
{
    FoldEntry entry{.name = "write"};
    for (int i = 1; i <= 9; ++i)
        fold_entry_add_item(entry, "p" + std::to_string(i));
    entry.count = 9;
    // The literal is split after the multiplication sign because a hex escape takes in each hex
    // digit that follows: written in one piece, the 9 would become part of \x97.
    EXPECT_EQ(fold_entries_render(std::vector<FoldEntry>{entry}),
              "write \xC3\x97" "9 (p2, p3, p4, p5, p6, p7, p8, p9, +1 more)");
    fold_entry_add_item(entry, "p1"); // back from the overflow: the oldest goes out instead
    // p1 comes in and p2 goes out, so one item is still hidden and more does not grow to 2. The
    // list now runs from p3 to p9, then p1.
    EXPECT_EQ(entry.more, 1u);
    EXPECT_EQ(entry.items.front(), "p3");
    EXPECT_EQ(entry.items.back(), "p1");
    fold_entry_add_item(entry, "p5"); // a repeated item moves to the end
    EXPECT_EQ(entry.items.back(), "p5");
    EXPECT_EQ(entry.items.size(), 8u);

    std::vector<FoldEntry> entries = {{.name = "read", .items = {"a"}, .count = 1}};
    // Entries are matched by name: read adds up to 1 + 2 = 3 calls, joins a and b and takes over
    // the hidden item, while bash has no entry yet and is appended.
    fold_entries_merge(entries, std::vector<FoldEntry>{{.name = "read", .items = {"b"}, .count = 2, .more = 1},
                                                       {.name = "bash", .count = 3}});
    EXPECT_EQ(fold_entries_render(entries), "read \xC3\x97" "3 (a, b, +1 more), bash \xC3\x97" "3");
    // Parsing undoes rendering exactly, and text that would not render back to the same bytes is
    // refused. So "02" fails below although it is a number, since the count 2 is written as "2".
    EXPECT_EQ(fold_note_parse(fold_entries_render(entries)), entries);
    EXPECT_EQ(fold_note_parse("read \xC3\x97" "02 (a)"), std::nullopt) << "does not render back";
    EXPECT_EQ(fold_note_parse("read \xC3\x97" "1, read \xC3\x97" "1"), std::nullopt) << "a repeated name";
    EXPECT_EQ(fold_note_parse("read \xC3\x97"), std::nullopt) << "no count";
    EXPECT_EQ(fold_note_parse("read \xC3\x97" "99999999999"), std::nullopt) << "count past u32";
}

TEST(FoldNotes, ClearedPairsLeaveANoteInTheUserTurn)
{
    // U0, A1 holding only a cleared call and its thinking, U1 holding only the cleared result: A1
    // and U1 end empty and the note lands at the end of U0.
    std::vector<ChatMessage> history = {
        note_user({ai::TextBlock{"go"}}),
        note_assistant({ai::ThinkingBlock{"think", "", "openai"}, note_call("r1", "read", R"({"path":"src/main.rs","offset":1,"limit":200})")}),
        note_user({note_result("r1")}),
        note_assistant({ai::TextBlock{"done"}}),
    };
    // The end of the range is exclusive: 0 to 3 covers messages 0, 1 and 2 and leaves the final
    // answer out.
    const uint64_t saved = fold_cleared_calls(history, 0, 3);
    const std::string note = note_of("read \xC3\x97" "1 (src/main.rs:1-200)");
    // Emptied messages stay in the vector, so the index of each later message is the same after
    // the fold as before it.
    const std::vector<ChatMessage> expected = {
        note_user({ai::TextBlock{"go"}, ai::TextBlock{note}}),
        note_assistant({}),
        note_user({}),
        note_assistant({ai::TextBlock{"done"}}),
    };
    EXPECT_EQ(history, expected);
    // The saving counts the tool name (4 bytes), the arguments (45) and the thinking (5), 54 in
    // all, less the note that was added; the text of the cleared result is not counted. It stops
    // at 0, because an unsigned subtraction would wrap when the note is longer.
    const uint64_t removed = 4 + std::string(R"({"path":"src/main.rs","offset":1,"limit":200})").size() + 5;
    EXPECT_EQ(saved, removed > note.size() ? removed - note.size() : 0);
}

TEST(FoldNotes, ThinkingGoesOnlyWithTheLastCall)
{
    std::vector<ChatMessage> history = {
        note_user({ai::TextBlock{"go"}}),
        note_assistant({ai::ThinkingBlock{"t", "", "x"}, ai::TextBlock{"text"}, note_call("a", "bash", "{}"),
                        note_call("b", "bash", "{}")}),
        note_user({note_result("a"), note_result("b", "kept output")}),
    };
    fold_cleared_calls(history, 0, 3);
    ASSERT_EQ(history[1].blocks.size(), 3u) << "the thinking stays beside the call that stays";
    EXPECT_TRUE(std::holds_alternative<ai::ThinkingBlock>(history[1].blocks[0]));
    // Message 2 still holds the result of b, so the note goes to its end. Had it been emptied, the
    // note would have gone to an earlier user message, as in the test above.
    EXPECT_EQ(history[2].blocks.back(), ai::ContentBlock(ai::TextBlock{note_of("bash \xC3\x97" "1")}));

    // Here the only call goes and takes the thinking with it; the text keeps the message from
    // ending up empty.
    std::vector<ChatMessage> alone = {
        note_user({ai::TextBlock{"go"}}),
        note_assistant({ai::ThinkingBlock{"t", "", "x"}, ai::TextBlock{"text"}, note_call("a", "bash", "{}")}),
        note_user({note_result("a"), ai::TextBlock{"more"}}),
    };
    fold_cleared_calls(alone, 0, 3);
    EXPECT_EQ(alone[1], note_assistant({ai::TextBlock{"text"}}));
    EXPECT_EQ(alone[2], note_user({ai::TextBlock{"more"}, ai::TextBlock{note_of("bash \xC3\x97" "1")}}));
}

TEST(FoldNotes, PairsThatStay)
{
    // The call before the start, a task call, and signed calls not all cleared.
    std::vector<ChatMessage> history = {
        note_user({ai::TextBlock{"go"}}),
        note_assistant({note_call("early", "read", R"({"path":"a"})")}),
        note_user({note_result("early")}),
        note_assistant({note_call("t", "task", "{}")}),
        note_user({note_result("t")}),
        note_assistant({note_call("s1", "read", "{}", "sig"), note_call("s2", "read", "{}", "sig")}),
        note_user({note_result("s1"), note_result("s2", "output")}),
    };
    const std::vector<ChatMessage> before = history;
    // The early result is inside the range, at message 2, but its call at message 1 is not, and
    // removing one half would break the pair. The signed calls stay because s2 still has output.
    // With no pair folded, no note is written either.
    EXPECT_EQ(fold_cleared_calls(history, 2, 7), 0u);
    EXPECT_EQ(history, before);

    // Both signed results cleared: both pairs go, and the note lands after the task result.
    std::get<ai::ToolResultBlock>(history[6].blocks[1]).content = CLEARED;
    fold_cleared_calls(history, 2, 7);
    EXPECT_EQ(history[3], note_assistant({note_call("t", "task", "{}")}));
    // Message 4 is the nearest user message before the folded pairs that still has blocks, so it
    // takes the note rather than message 0 or 2.
    EXPECT_EQ(history[4], note_user({note_result("t"), ai::TextBlock{note_of("read \xC3\x97" "2")}}));
    EXPECT_TRUE(history[5].blocks.empty());
    EXPECT_TRUE(history[6].blocks.empty());
}

TEST(FoldNotes, SignedCallsAnsweredApartGoTogether)
{
    // Two signed calls whose results come in two messages, another call's pair between them: the
    // pair of the message is whole only once both of its results are counted.
    const auto history_with = [](std::string b_output) {
        return std::vector<ChatMessage>{
            note_user({ai::TextBlock{"go"}}),
            note_assistant({note_call("a", "read", "{}", "sig"), note_call("b", "read", "{}", "sig")}),
            note_user({note_result("a")}),
            note_assistant({note_call("c", "bash", "{}")}),
            note_user({note_result("c"), note_result("b", std::move(b_output))}),
            note_assistant({ai::TextBlock{"ok"}}),
        };
    };
    // Lists calls and results in message order, so a call left without its result, or a result
    // without its call, shows up in the comparison.
    const auto pairs_left = [](const std::vector<ChatMessage>& history) {
        std::vector<std::string> ids;
        for (const ChatMessage& message : history)
            for (const ai::ContentBlock& block : message.blocks)
                if (const auto* call = std::get_if<ai::ToolUseBlock>(&block))
                    ids.push_back("call " + call->id);
                else if (const auto* result = std::get_if<ai::ToolResultBlock>(&block))
                    ids.push_back("result " + result->tool_use_id);
        return ids;
    };

    std::vector<ChatMessage> both = history_with(CLEARED);
    fold_cleared_calls(both, 0, 6);
    EXPECT_EQ(pairs_left(both), std::vector<std::string>{});

    std::vector<ChatMessage> one = history_with("output");
    // The unsigned pair c is folded on its own. The pair a stays although its result is cleared,
    // because b, signed in the same message, still has output.
    fold_cleared_calls(one, 0, 6);
    EXPECT_EQ(pairs_left(one), (std::vector<std::string>{"call a", "call b", "result a", "result b"}));
}

TEST(FoldNotes, ExistingNoteIsMergedOrLeftAlone)
{
    const auto history_with = [](std::string old_note) {
        return std::vector<ChatMessage>{
            note_user({ai::TextBlock{"go"}, ai::TextBlock{std::move(old_note)}}),
            note_assistant({note_call("w", "write", R"({"path":"b.rs","content":"x"})")}),
            note_user({note_result("w"), ai::TextBlock{"next"}}),
        };
    };
    std::vector<ChatMessage> merged = history_with(note_of("write \xC3\x97" "1 (a.rs)"));
    // These entries are written into more than one history below, so writing a note has to leave
    // them as they were.
    std::vector<FoldEntry> pending = {{.name = "write", .items = {"b.rs"}, .count = 1}};
    EXPECT_GT(fold_note_write(pending, merged, 0, 0), 0u);
    // The counts add up to 1 + 1 = 2, and the item of the older note comes first.
    EXPECT_EQ(merged[0].blocks.back(), ai::ContentBlock(ai::TextBlock{note_of("write \xC3\x97" "2 (a.rs, b.rs)")}));

    // A note edited by hand stays, and a second one follows it.
    const std::string edited = note_of("write \xC3\x97" "1 (a.rs) edited by hand");
    // The edited text still has the prefix and suffix, but its body no longer parses as entries.
    // Merging it would lose the words added by hand.
    std::vector<ChatMessage> hand = history_with(edited);
    fold_note_write(pending, hand, 0, 0);
    ASSERT_EQ(hand[0].blocks.size(), 3u);
    EXPECT_EQ(hand[0].blocks[1], ai::ContentBlock(ai::TextBlock{edited}));
    EXPECT_EQ(hand[0].blocks[2], ai::ContentBlock(ai::TextBlock{note_of("write \xC3\x97" "1 (b.rs)")}));

    // Without a target the entries stay pending and nothing is written.
    std::vector<ChatMessage> untouched = history_with("x");
    EXPECT_EQ(fold_note_write(pending, untouched, std::nullopt, 0), 0u);
    EXPECT_EQ(untouched, history_with("x"));
}

TEST(FoldNotes, ReadsOfOneFileShareTheirEntry)
{
    std::vector<ChatMessage> history = {
        note_user({ai::TextBlock{"go"}}),
        note_assistant({note_call("r1", "read", R"({"path":"src/a.rs","offset":10,"limit":5})")}),
        note_user({note_result("r1")}),
        note_assistant({note_call("r2", "read", R"({"path":"src/a.rs"})"), note_call("b", "bash", R"({"command":"ls"})")}),
        note_user({note_result("r2"), note_result("b")}),
        note_assistant({ai::TextBlock{"ok"}}),
    };
    fold_cleared_calls(history, 0, 5);
    EXPECT_EQ(history[0].blocks.back(),
              ai::ContentBlock(ai::TextBlock{note_of("read \xC3\x97" "2 (src/a.rs:10-14, src/a.rs), bash \xC3\x97" "1")}));
    for (size_t i = 1; i < 5; ++i)
        EXPECT_TRUE(history[i].blocks.empty()) << i;
}

TEST(FoldNotes, FillerKeepsRolesAlternatingAtTheStart)
{
    // A user message before the start would be followed by another user message after the
    // emptied ones: the empty assistant message between gets "…".
    std::vector<ChatMessage> history = {
        note_user({ai::TextBlock{"go"}}),
        note_assistant({ai::TextBlock{"first"}}),
        note_user({ai::TextBlock{"again"}}),
        note_assistant({note_call("c", "bash", "{}")}),
        note_user({note_result("c"), ai::TextBlock{"then"}}),
    };
    // Message 2 lies before the start, so it is left as it is and cannot take in what remains of
    // message 4.
    const uint64_t saved = fold_cleared_calls(history, 3, 5);
    EXPECT_EQ(history[3], note_assistant({ai::TextBlock{"\xE2\x80\xA6"}}));
    EXPECT_EQ(history[4], note_user({ai::TextBlock{"then"}, ai::TextBlock{note_of("bash \xC3\x97" "1")}}));
    // Removed are "bash" and "{}", 6 bytes, while the entry "bash ×1" alone takes 8, the sign
    // being two bytes, even before the prefix and suffix. The difference is held at 0.
    EXPECT_EQ(saved, 0u) << "the note costs more than the call";
}

} // namespace
} // namespace quarnel::agent
