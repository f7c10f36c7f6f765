// A failed exchange before it is reported: the stated window, refused attachments, a missing
// model; and the recording of an answer.
#include "agent/agent_session.h"
#include "agent/agent_state.h"
#include "agent/context/overflow_words.h"
#include "agent/exchange_failure.h"
#include "accounts/catalog/lookups.h"
#include "accounts/catalog/models_toml.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

namespace quarnel::agent {
namespace {

using ai::ChatMessage;
using ai::Role;

// Checks what happens to a failed exchange before it is reported, and how an answer is recorded.
// The text or code of a failure is read for a context window, for refused attachments or for a
// missing model; the history, the failure's text or the model catalog then changes accordingly.
// The attachment tests use images built here, whose bytes are a shared pointer: a set pointer
// means that the image is still held, a null one that it was dropped.
ai::ImageBlock failure_image(std::string name)
{
    ai::ImageBlock image;
    image.name = std::move(name);
    image.bytes = std::make_shared<const std::string>("png");
    return image;
}

// The block must be an image, since std::get throws for any other kind. A dropped image therefore
// has to stay in its place as an ImageBlock without bytes.
bool failure_image_held(const ChatMessage& message, size_t block)
{
    return std::get<ai::ImageBlock>(message.blocks[block]).bytes != nullptr;
}

TEST(ExchangeFailure, GroupedNumbers)
{
    // Leading space is skipped, commas and underscores between digits are ignored, and reading
    // stops at the first other character. The text must begin with a digit after the space, so
    // "tokens 5" and ",5" give nothing.
    EXPECT_EQ(parse_grouped_number(" 128,000 tokens"), 128000u);
    EXPECT_EQ(parse_grouped_number("1_000_000"), 1000000u);
    EXPECT_EQ(parse_grouped_number("tokens 5"), std::nullopt);
    EXPECT_EQ(parse_grouped_number(",5"), std::nullopt);
    // This is 2^64, one more than a uint64_t can hold. It must give nothing instead of wrapping to
    // 0; the next line checks that the largest value still fits.
    EXPECT_EQ(parse_grouped_number("18446744073709551616"), std::nullopt);
    EXPECT_EQ(parse_grouped_number("18446744073709551615"), UINT64_MAX);
}

// The window is the limit, not the size of the prompt: in "207,000 tokens > 200,000 maximum" the
// number after the sign counts. A number before "maximum context length" counts only when it
// stands directly before it, so "the 12,800 maximum context length" gives 12800 but "12,800 over
// the maximum context length" gives nothing. The 429 row states a window in plain words and still
// gives nothing, because it is a rate limit.
TEST(ExchangeFailure, StatedWindow)
{
    struct Case {
        const char* text;
        std::optional<uint64_t> window;
    } const CASES[] = {
        {"the provider answered 400: This model's maximum context length is 128000 tokens", 128000},
        {"the provider answered 400: prompt is too long: 207,000 tokens > 200,000 maximum", 200000},
        {"the provider answered 400: input too long: 5000 tokens >= 4,096 maximum", 4096},
        {"the provider answered 400: maximum context length exceeded, reduce the length", std::nullopt},
        {"the provider answered 400: 900 exceeds the maximum context length", std::nullopt},
        {"the provider answered 400: over the 12,800 maximum context length", 12800},
        {"the provider answered 400: 12,800 over the maximum context length", std::nullopt},
        {"the provider answered 429: rate limit; maximum context length is 128000", std::nullopt},
    };
    for (const Case& c : CASES)
        EXPECT_EQ(stated_context_window(c.text), c.window) << c.text;
}

TEST(ExchangeFailure, MediaWords)
{
    for (std::string_view text : {"Image too big", "unsupported MIME type", "bad inline_data", "the `file` part"})
        EXPECT_TRUE(mentions_media(text)) << text;
    EXPECT_FALSE(mentions_media("the model named gpt-9 was not found"));
}

TEST(ExchangeFailure, RefusedAttachmentsAreDescribed)
{
    // Each block below works on its own copy, because the step edits the history it is given.
    // Copies share the image bytes, but dropping an image clears only the pointer in that copy, so
    // the base stays whole for the next block.
    const std::vector<ChatMessage> base = {
        {Role::User, {ai::TextBlock{"old"}, failure_image("old.png")}},
        {Role::Assistant, {ai::TextBlock{"seen"}}},
        {Role::User, {ai::TextBlock{"look"}, failure_image("shot.png")}},
    };
    {
        std::vector<ChatMessage> history = base;
        TurnError failure = TurnError::provider_coded("INVALID_ARGUMENT", "bad request");
        // The third argument is the number of the exchange within the turn, and the last one says
        // whether the account is a listed custom endpoint.
        const AttachmentsRefused done = attachments_refused_step(history, failure, 1, false);
        EXPECT_EQ(done.names, std::vector<std::string>{"shot.png"});
        EXPECT_TRUE(failure_image_held(history[0], 1)) << "only the last user message's attachments go";
        EXPECT_FALSE(failure_image_held(history[2], 1));
        // The failure is changed in place: the notice goes on a new line after the provider's own
        // words.
        EXPECT_EQ(failure.text, "bad request\n" + std::string(TEXT_ATTACHMENTS_NO_SIGHT));
    }
    {
        // A later exchange whose last message is the assistant's: nothing changes.
        std::vector<ChatMessage> history = base;
        history.push_back({Role::Assistant, {ai::TextBlock{"..."}}});
        TurnError failure = TurnError::provider_coded("invalid_argument", "bad request");
        // The same kind of refusal as above, but at the third exchange and with an assistant
        // message last. The failure's text must stay as it was too.
        EXPECT_FALSE(attachments_refused_step(history, failure, 3, false).dropped);
        EXPECT_EQ(failure.text, "bad request");
    }
    {
        // 404 without media words touches nothing.
        std::vector<ChatMessage> history = base;
        TurnError failure = TurnError::provider_text("the provider answered 404: model gpt-9 not here");
        EXPECT_FALSE(attachments_refused_step(history, failure, 1, false).dropped);
    }
    {
        // 413 on the first exchange, the last user message without attachments: every one goes.
        std::vector<ChatMessage> history = base;
        // Removes the image from the last user message and leaves its text, so the only image left
        // is old.png in the first message.
        history[2].blocks.pop_back();
        TurnError failure = TurnError::provider_text("the provider answered 413: too large");
        EXPECT_EQ(attachments_refused_step(history, failure, 1, false).names, std::vector<std::string>{"old.png"});
        // 400 without media words on a listed custom endpoint reaches the last message only.
        std::vector<ChatMessage> narrow = base;
        narrow[2].blocks.pop_back();
        TurnError bad = TurnError::provider_text("the provider answered 400: bad");
        // The only image left is in an older message, which this kind of failure may not touch, so
        // nothing is dropped.
        EXPECT_FALSE(attachments_refused_step(narrow, bad, 1, true).dropped);
        EXPECT_TRUE(failure_image_held(narrow[0], 1));
    }
}

TEST(ExchangeFailure, MissingModelListsTheOthers)
{
    // Of the 13 models m0 to m12, the missing m0 is left out of the list. That leaves 12: eight
    // are named and the other four are only counted.
    std::vector<std::string> models;
    for (int i = 0; i < 13; ++i)
        models.push_back("m" + std::to_string(i));
    EXPECT_EQ(model_missing_help("openai/work", "m0", models),
              "the key of openai/work does not see m0; it sees: m1, m2, m3, m4, m5, m6, m7, m8 and 4 more — /model "
              "picks another");
    // When the missing model is the only one the key sees, there is nothing else to offer and no
    // help text.
    EXPECT_EQ(model_missing_help("a", "only", std::vector<std::string>{"only"}), std::nullopt);
    EXPECT_TRUE(model_not_found_failure(TurnError::provider_text("the provider answered 404: Model Not Found")));
    EXPECT_TRUE(model_not_found_failure(TurnError::provider_coded("MODEL_NOT_FOUND", "gone")));
    // A refusal does not count as a missing model, even though its words say so; the two above
    // come from a provider's status or code.
    EXPECT_FALSE(model_not_found_failure(TurnError::refusal("no such model")));
}

TEST(ExchangeFailure, CancelledAnswerKeepsItsTextOnly)
{
    AgentState agent;
    // The flag stays set for all three calls below, so it is the stop reason that decides whether
    // the answer is kept whole.
    agent.stop->store(true);
    // The answer has one block of each kind that matters: thinking with and without a signature,
    // text, and a call whose arguments break off in the middle of the JSON. Without a stop reason
    // two of the four blocks remain.
    const ChatMessage answer{Role::Assistant,
                             {ai::ThinkingBlock{"signed", "sig", "anthropic"}, ai::ThinkingBlock{"unsigned", "", "x"},
                              ai::TextBlock{"partial"}, ai::ToolUseBlock{"c", "write", "{\"pa", ""}}};
    EXPECT_FALSE(agent_append_answer(agent, answer, ai::STOP_REASON_NONE));
    ASSERT_EQ(agent.history.size(), 1u);
    EXPECT_EQ(agent.history[0].blocks.size(), 2u);
    // With a stop reason the answer stands whole, calls included; a call whose arguments are no
    // JSON object goes in with "{}" and is kept, as received, for the batch to answer.
    EXPECT_TRUE(agent_append_answer(agent, answer, static_cast<uint8_t>(ai::StopReason::ToolUse)));
    ChatMessage finished = answer;
    std::get<ai::ToolUseBlock>(finished.blocks[3]).arguments = "{}";
    EXPECT_EQ(agent.history[1], finished);
    // The record keeps the call's id and the broken arguments, which the history no longer shows.
    EXPECT_EQ(agent_turn_scratch(agent).malformed_calls, (std::vector<MalformedCallRecord>{{"c", "{\"pa", false}}));
    // Nothing left: nothing recorded.
    EXPECT_FALSE(agent_append_answer(agent, {Role::Assistant, {ai::ToolUseBlock{"d", "x", "", ""}}}, ai::STOP_REASON_NONE));
    // The lone call was removed and left an empty message, so the history still holds just the two
    // earlier answers.
    EXPECT_EQ(agent.history.size(), 2u);
}

// The window an overflow states is learned into models.toml beside the turn, without waiting:
// the file is TOML that Python's tomllib reads, with the number in the account's windows column.
TEST(ExchangeFailure, AStatedWindowIsLearnedIntoTheCatalog)
{
    quarnel::test::TempDir dir;
    AgentState agent;
    agent.catalog_dir = dir.path();
    agent.account_text = "custom/o";
    agent.model = "big-model";
    const TurnError failure = TurnError::provider_text(
        "the provider answered 400: This model's maximum context length is 128,000 tokens");
    (void)turn_failure_recover(agent, failure, 1);
    const std::filesystem::path file = dir.path() / "models.toml";
    std::optional<accounts::CatalogModelRow> entry;
    // The catalog is written beside the turn, so the file may not exist yet when the call returns.
    // The loop polls up to 200 times at 50 ms, 10 s in all, and ends as soon as the entry appears.
    for (int waited = 0; waited < 200 && !entry; ++waited) {
        entry = accounts::catalog_model_entry(accounts::models_catalog_read_or_empty(dir.path()), "custom/o", "big-model");
        if (!entry)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(entry.has_value()) << "nothing learned within 10 s";
    EXPECT_EQ(entry->windows, 128000u);
    // The models and windows columns are parallel lists: the position of big-model in one must be
    // the position of its number in the other. Reading the file with a second TOML parser also
    // shows that it is valid beyond the project's own reader.
    const auto read = quarnel::test::run_python(
        "import sys, tomllib\n"
        "d = tomllib.loads(sys.stdin.read())['custom/o']\n"
        "print(d['windows'][d['models'].index('big-model')])\n",
        quarnel::test::read_file(file));
    EXPECT_EQ(read.exit_code, 0) << read.err;
    EXPECT_EQ(read.out, "128000\n");

    // A stated window of 999 or less is not learned.
    quarnel::test::TempDir small;
    // A fresh directory is needed, because the first one already holds a models.toml.
    agent.catalog_dir = small.path();
    (void)turn_failure_recover(
        agent, TurnError::provider_text("the provider answered 400: maximum context length is 999 tokens"), 1);
    // A write that must not happen cannot be polled for, so the test allows a fixed time in which
    // a wrong one would show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(std::filesystem::exists(small.path() / "models.toml"));
}

} // namespace
} // namespace quarnel::agent
