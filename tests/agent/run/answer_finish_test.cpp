// Finishing the model's answers (provider stamps, call ids, repaired arguments, cited addresses)
// and the person's messages written during a turn.
#include "agent/run/answer_finish.h"
#include "agent/turn_event.h"

#include "agent/agent_session.h"
#include "agent/turn_records.h"

#include <gtest/gtest.h>

#include <set>

namespace quarnel::agent {
namespace {

// Runs two steps that change an AgentState while a turn is under way. answer_blocks_finish
// rewrites an answer's blocks in place, using the history for call ids and the account text for
// the provider, and mid_turn_messages_deliver moves the person's queued messages into the history.
// Both work with the scratch that agent_turn_scratch returns for the agent, so a test fills the
// queue, hooks and old records there before the call and reads repairs and notices there
// afterwards. The tests of cited addresses need no agent: they walk a JSON text and look at the
// set of addresses it leaves.
ai::ChatMessage user_text(std::string text) { return {ai::Role::User, {ai::TextBlock{std::move(text)}}}; }

TEST(AnswerFinish, UnnamedCallsGetTheHistoryLengthAndTheirIndex)
{
    AgentState agent;
    // Twelve messages give the prefix call_12_, so the length is read before the answer itself
    // joins the history.
    agent.history.assign(12, user_text("x"));
    std::vector<ai::ContentBlock> blocks = {ai::TextBlock{"let me look"}, ai::ToolUseBlock{"", "read", "{}", ""},
                                            ai::ToolUseBlock{"own", "read", "{}", ""}, ai::ToolUseBlock{"", "bash", "{}", ""}};
    answer_blocks_finish(agent, blocks, false);
    EXPECT_EQ(std::get<ai::ToolUseBlock>(blocks[1]).id, "call_12_0");
    EXPECT_EQ(std::get<ai::ToolUseBlock>(blocks[2]).id, "own");
    // The index counts calls, not blocks: the text block ahead of them takes no number, while the
    // call named "own" uses up 1 without needing a fresh id. Numbering by block would give
    // call_12_3 here.
    EXPECT_EQ(std::get<ai::ToolUseBlock>(blocks[3]).id, "call_12_2");
}

TEST(AnswerFinish, AnIdTheConversationAlreadyHoldsIsReplacedByAFreshOne)
{
    AgentState agent;
    // Four messages make the prefix call_4_, and functions.read:0 is already taken by a call and
    // its result. Results are matched to calls by id, so a second call under the same id could not
    // be told from the first.
    agent.history = {user_text("go"),
                     {ai::Role::Assistant, {ai::ToolUseBlock{"functions.read:0", "read", "{}", ""}}},
                     {ai::Role::User, {ai::ToolResultBlock{"functions.read:0", "x", false}}},
                     user_text("more")};
    std::vector<ai::ContentBlock> blocks = {ai::ToolUseBlock{"functions.read:0", "read", "{}", ""},
                                            ai::ToolUseBlock{"dup", "bash", "{}", ""},
                                            ai::ToolUseBlock{"dup", "find", "{}", ""},
                                            ai::ToolUseBlock{"", "grep", "{}", ""}};
    answer_blocks_finish(agent, blocks, false);
    std::vector<std::string> ids;
    for (const ai::ContentBlock& block : blocks)
        ids.push_back(std::get<ai::ToolUseBlock>(block).id);
    // The first use of an id in the answer keeps it; a repeat, or an id of an earlier answer, does not.
    EXPECT_EQ(ids, (std::vector<std::string>{"call_4_0", "dup", "call_4_2", "call_4_3"}));
}

TEST(AnswerFinish, AFreshIdAvoidsTheIdsInUse)
{
    AgentState agent;
    // With two messages and a call at index 0, the fresh id would again be call_2_0, the very one
    // being replaced. The suffix _1 is what sets them apart.
    agent.history = {user_text("go"), {ai::Role::Assistant, {ai::ToolUseBlock{"call_2_0", "read", "{}", ""}}}};
    std::vector<ai::ContentBlock> blocks = {ai::ToolUseBlock{"call_2_0", "read", "{}", ""}};
    answer_blocks_finish(agent, blocks, false);
    EXPECT_EQ(std::get<ai::ToolUseBlock>(blocks[0]).id, "call_2_0_1");
}

TEST(AnswerFinish, ArgumentsThatAreNotOneObjectBecomeAnEmptyObject)
{
    // White space around an object is accepted, and empty or blank arguments stay as they came
    // rather than turning into "{}". Text after the object, another JSON type or an object that
    // breaks off counts as a repair.
    const struct {
        const char* arguments;
        bool repaired;
    } cases[] = {
        {"{\"path\":\"a\"}", false},
        {"  \n{\"path\": \"a\"}\r\n ", false},
        {"", false},
        {" \t\n", false},
        {"{\"path\":\"a\"} trailing", true},
        {"[1, 2]", true},
        {"{\"path\":\"a", true},
        {"\"text\"", true},
    };
    // The cut flag does not decide what is repaired: both passes expect the same outcome for each
    // row, and the flag is just copied into the record.
    for (const bool cut : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(c.arguments);
            AgentState agent;
            // A record left by an earlier answer is planted here. It has to be gone afterwards
            // even when this answer needs no repair, or an old failure would be taken for a new
            // one.
            agent_turn_scratch(agent).malformed_calls = {{"old", "x", false}};
            std::vector<ai::ContentBlock> blocks = {ai::ToolUseBlock{"c1", "read", c.arguments, ""}};
            answer_blocks_finish(agent, blocks, cut);
            const std::vector<MalformedCallRecord>& repaired = agent_turn_scratch(agent).malformed_calls;
            if (c.repaired) {
                EXPECT_EQ(std::get<ai::ToolUseBlock>(blocks[0]).arguments, "{}");
                // The record keeps the arguments as the model wrote them, since the block itself
                // now holds just "{}".
                EXPECT_EQ(repaired, (std::vector<MalformedCallRecord>{{"c1", c.arguments, cut}}));
            } else {
                EXPECT_EQ(std::get<ai::ToolUseBlock>(blocks[0]).arguments, c.arguments);
                EXPECT_TRUE(repaired.empty()) << "the list holds this answer's repairs only";
            }
        }
}

TEST(AnswerFinish, ThinkingAndProviderBlocksCarryTheTurnsProvider)
{
    AgentState agent;
    // The provider is the part of the account text before the slash, so "anthropic/work" stamps
    // "anthropic".
    agent.account_text = "anthropic/work";
    std::vector<ai::ContentBlock> blocks = {ai::ThinkingBlock{"hm", "sig", ""}, ai::RawJsonBlock{"", "{}", "shown"},
                                            ai::TextBlock{"done"}};
    answer_blocks_finish(agent, blocks, false);
    EXPECT_EQ(std::get<ai::ThinkingBlock>(blocks[0]).provider, "anthropic");
    EXPECT_EQ(std::get<ai::RawJsonBlock>(blocks[1]).provider, "anthropic");
    EXPECT_EQ(std::get<ai::TextBlock>(blocks[2]).text, "done");
}

// Walks one JSON text with an empty address set. The set is returned even when the walk fails, so
// a caller that cares about the error passes result and checks it separately.
std::set<std::string, std::less<>> cited(std::string_view json, json::JsonResult<void>* result = nullptr)
{
    accounts::SeenUrls known;
    const json::JsonResult<void> walked = cited_urls_collect(known, json, false, 0);
    if (result)
        *result = walked;
    return known.urls;
}

TEST(AnswerFinish, CitedAddressesAreFoundWhereCitationsLive)
{
    using Urls = std::set<std::string, std::less<>>;
    // The stored address has its host in lower case, so two spellings of one host make a single
    // entry.
    EXPECT_EQ(cited(R"({"type":"web_search_result","url":"https://Example.com/a","title":"t"})"),
              (Urls{"https://example.com/a"}));
    EXPECT_EQ(cited(R"({"type":"text","url":"https://example.com/not-a-citation"})"), Urls{});
    // The escaped slashes are decoded before the address is stored; the raw JSON text would not
    // match the plain address.
    EXPECT_EQ(cited(R"({"content":[{"type":"url_citation","url":"https:\/\/example.com\/b"}]})"),
              (Urls{"https://example.com/b"}));
    EXPECT_EQ(cited(R"({"groundingMetadata":{"groundingChunks":[{"web":{"uri":"https://g.example/c"}}]}})"),
              (Urls{"https://g.example/c"}));
    // Inside annotations an address counts without a type of its own, while the same shape under
    // another key is passed over.
    EXPECT_EQ(cited(R"({"annotations":[{"url":"https://example.com/d"}],"other":{"url":"https://example.com/no"}})"),
              (Urls{"https://example.com/d"}));
    EXPECT_EQ(cited(R"json([{"type":"url_citation","url":"javascript:alert(1)"}])json"), Urls{}) << "refused addresses stay out";
}

TEST(AnswerFinish, ACitationNestedSixteenDeepIsNotVisited)
{
    // Each round wraps the citation in one more "content" object, so depth is the number of
    // objects around it.
    const auto nested = [](int depth) {
        std::string json = R"({"type":"url_citation","url":"https://deep.example/x"})";
        for (int i = 0; i < depth; ++i)
            json = "{\"content\":" + json + "}";
        return json;
    };
    // These two lines pin the limit from both sides: fifteen wrappers still reach the citation,
    // sixteen do not.
    EXPECT_EQ(cited(nested(15)).size(), 1u);
    EXPECT_TRUE(cited(nested(16)).empty());
}

TEST(AnswerFinish, AMalformedPayloadStopsTheWalkWithItsError)
{
    json::JsonResult<void> result;
    // The first element is complete, and the error comes in the second, where a bracket stands in
    // place of the value.
    const auto urls = cited(R"([{"type":"url_citation","url":"https://a.example/1"}, {"url": ]])", &result);
    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(urls.size(), 1u) << "what came before the error is kept";
}

TEST(AnswerFinish, TheAddressSetStopsAt4096)
{
    accounts::SeenUrls known;
    // The loop must run past SEEN_URLS_MAX for the check to mean anything. If the limit is raised
    // above 4100, raise this count as well.
    for (int i = 0; i < 4100; ++i)
        accounts::known_urls_add(known, "https://example.com/" + std::to_string(i));
    EXPECT_EQ(known.urls.size(), accounts::SEEN_URLS_MAX);
}

// Keeps the texts of the PersonMessage events in the order they arrive. They are copied into
// strings, so they can be compared after the events are gone.
struct Collected final : TurnListener {
    std::vector<std::string> messages;
    void on_event(const TurnEvent& event) override
    {
        if (event.kind == TurnEventKind::PersonMessage)
            messages.emplace_back(event.text_view());
    }
};

// Makes a picture that has a size but no data; the size is what the weight limit is tested with.
ai::ContentBlock image_of(uint64_t bytes) { return ai::ImageBlock{.byte_size = bytes, .name = "p.png"}; }

TEST(MidTurnMessages, MessagesJoinTheTrailingUserMessageWithTheirAttachmentsFirst)
{
    AgentState agent;
    agent.history = {user_text("go"), {ai::Role::Assistant, {ai::ToolUseBlock{"c", "read", "{}", ""}}},
                     {ai::Role::User, {ai::ToolResultBlock{"c", "out", false}}}};
    AgentTurnScratch& scratch = agent_turn_scratch(agent);
    // The second message is blank but carries a picture, so it must add the picture and no text
    // block.
    scratch.person_messages->items = {{1, "also look at b.txt", {}}, {2, "   ", {"shot.png"}},
                                      {3, "and https://Example.com/x", {}}};
    scratch.run.attachment_prepare = [](std::string_view) -> std::expected<ai::ContentBlock, std::string> {
        return image_of(10);
    };
    Collected listener;
    EXPECT_TRUE(mid_turn_messages_deliver(agent, listener));
    ASSERT_EQ(agent.history.size(), 3u);
    const std::vector<ai::ContentBlock>& last = agent.history.back().blocks;
    // One tool result, two texts and one picture: the result stays first and the queue's order is
    // kept behind it.
    ASSERT_EQ(last.size(), 4u);
    EXPECT_EQ(std::get<ai::TextBlock>(last[1]).text, "also look at b.txt");
    EXPECT_TRUE(std::holds_alternative<ai::ImageBlock>(last[2])) << "a message of white space with a picture";
    EXPECT_EQ(std::get<ai::TextBlock>(last[3]).text, "and https://Example.com/x");
    // The listener hears the blank message too, although its text is left out of the history.
    EXPECT_EQ(listener.messages, (std::vector<std::string>{"also look at b.txt", "   ", "and https://Example.com/x"}));
    EXPECT_TRUE(scratch.person_messages->items.empty());
    // An address the person writes joins the seen ones, with its host in lower case.
    EXPECT_TRUE(scratch.run.services->seen_urls->urls.contains("https://example.com/x"));
    EXPECT_FALSE(mid_turn_messages_deliver(agent, listener)) << "nothing queued";
}

TEST(MidTurnMessages, AfterAnAnswerTheyMakeAMessageOfTheirOwn)
{
    AgentState agent;
    // The history ends with the assistant, so there is no trailing user message to join and a
    // third message is made.
    agent.history = {user_text("go"), {ai::Role::Assistant, {ai::TextBlock{"ok"}}}};
    agent_turn_scratch(agent).person_messages->items = {{1, "one more thing", {}}};
    Collected listener;
    EXPECT_TRUE(mid_turn_messages_deliver(agent, listener));
    ASSERT_EQ(agent.history.size(), 3u);
    EXPECT_EQ(agent.history.back(), user_text("one more thing"));
}

TEST(MidTurnMessages, TheInputFilterCanRefuseOrReplaceAText)
{
    AgentState agent;
    // An error from the hook drops the message, and a value takes the place of the person's text.
    agent.text_hook = [](std::string_view text) -> std::expected<std::string, std::string> {
        if (text == "secret")
            return std::unexpected(std::string("refused"));
        return "[" + std::string(text) + "]";
    };
    agent_turn_scratch(agent).person_messages->items = {{1, "secret", {}}, {2, "fine", {}}};
    Collected listener;
    EXPECT_TRUE(mid_turn_messages_deliver(agent, listener));
    // The refused text leaves no trace in the history or the events, and the event for the other
    // carries the filtered text, not the typed one.
    ASSERT_EQ(agent.history.size(), 1u);
    EXPECT_EQ(agent.history.back(), user_text("[fine]"));
    EXPECT_EQ(listener.messages, std::vector<std::string>{"[fine]"});
}

TEST(MidTurnMessages, AttachmentsOverTheLimitsAreReportedAndTheTextStillGoes)
{
    struct Case {
        const char* name;
        size_t count;
        uint64_t each;
        size_t kept;
        std::string notice;
    };
    // In the second row three pictures of 5,000,000 bytes make 15,000,000, which is 14 MB at
    // 1,048,576 bytes each, rounded down. Two of them, 10,000,000 bytes, fit under 12 MB, so two
    // are kept. The notices give the total sent, not the number kept.
    const Case cases[] = {
        {"21 pictures", 21, 10, 20, "21 attachments — over the limit of 20 per message"},
        {"too heavy together", 3, 5'000'000, 2, "the attachments together 14 MB — over the limit of 12 MB per message"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentState agent;
        AgentTurnScratch& scratch = agent_turn_scratch(agent);
        scratch.person_messages->items = {{1, "see these", std::vector<std::string>(c.count, "p.png")}};
        scratch.run.attachment_prepare = [&](std::string_view) -> std::expected<ai::ContentBlock, std::string> {
            return image_of(c.each);
        };
        Collected listener;
        EXPECT_TRUE(mid_turn_messages_deliver(agent, listener));
        const std::vector<ai::ContentBlock>& blocks = agent.history.back().blocks;
        // One block more than the kept attachments: the text goes last, whatever was left out.
        ASSERT_EQ(blocks.size(), c.kept + 1);
        EXPECT_EQ(std::get<ai::TextBlock>(blocks.back()).text, "see these");
        EXPECT_EQ(scratch.run.pending_notices, std::vector<std::string>{c.notice});
    }
}

TEST(MidTurnMessages, AnAttachmentThatFailsIsSkippedWithItsReason)
{
    AgentState agent;
    AgentTurnScratch& scratch = agent_turn_scratch(agent);
    // No attachment_prepare is set here, so preparing the picture fails. The reason becomes a
    // pending notice and the text is delivered alone.
    scratch.person_messages->items = {{1, "look", {"missing.png"}}};
    Collected listener;
    EXPECT_TRUE(mid_turn_messages_deliver(agent, listener));
    EXPECT_EQ(agent.history.back(), user_text("look"));
    EXPECT_EQ(scratch.run.pending_notices, std::vector<std::string>{"attachments: not available yet"});
}

} // namespace
} // namespace quarnel::agent
