// The side requests of a session beside its conversation: follow-up suggestions (the condensed
// transcript, reading the answer, whole requests against a Python provider on loopback), role drafts
// (the request checked with Python's json, the failure messages, the draft check) and the side
// request runner's own failures.
#include "agent/side/follow_ups.h"
#include "agent/side/role_draft.h"
#include "state/lang/lang.h"
#include "agent/planning/side_request.h"
#include "agent/prompt_sections.h"
#include "agent/provider_connection.h"
#include "tests/agent/agent_loop_peer.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

using ai::ChatMessage;
using ai::Role;
using quarnel::test::AnswerEnd;
using quarnel::test::LoopAnswer;
using quarnel::test::LoopHost;

// Both helpers build a message of exactly one text block, the shape the transcript tests compare
// against.
ChatMessage user_side(std::string text) { return {Role::User, {ai::TextBlock{std::move(text)}}}; }
ChatMessage assistant_side(std::string text) { return {Role::Assistant, {ai::TextBlock{std::move(text)}}}; }

// Switches the person's language for one test.
struct LanguageScope {
    // The old language is saved in the initializer list, before the body sets the new one. The
    // destructor puts it back even when an ASSERT leaves the test early, so the language shared by
    // the process does not leak into later tests.
    explicit LanguageScope(state::UiLanguage language) : m_old(state::ui_language()) { state::set_ui_language(language); }
    ~LanguageScope() { state::set_ui_language(m_old); }
    state::UiLanguage m_old;
};

// The part of the request that stays the same for any count. It starts with a space because it is
// joined directly to "Suggest 3-8 next prompts" or its counted form.
const std::string STARS_REQUEST =
    " in the user's language, each a different kind of step (verify, fix, extend, explain, ship…), no two alike; "
    "prefix each with ★..★★★ by urgency (★★★ do now, ★★ useful, ★ optional). Reply with ONLY one line: "
    "<quarnel-follow-ups>[\"★★★ …\",\"★★ …\",\"★ …\"]</quarnel-follow-ups>";

TEST(FollowUpsRequest, CountAndShownPromptsChangeOnlyTheirParts)
{
    // No count asks for the whole range 3-8, and an empty list of shown prompts adds no trailing
    // section.
    EXPECT_EQ(follow_ups_request_text(std::nullopt, {}), "Suggest 3-8 next prompts" + STARS_REQUEST);
    // Shown prompts are repeated word for word, stars included, each on its own line after a dash,
    // with no newline after the last.
    const std::vector<std::string> shown = {"★★★ run the tests", "★ tidy up"};
    EXPECT_EQ(follow_ups_request_text(5, shown),
              "Suggest exactly 5 next prompts" + STARS_REQUEST
                  + "\nOffer fresh prompts different from these already shown:\n- ★★★ run the tests\n- ★ tidy up");
}

TEST(FollowUpsTranscript, EveryBlockBecomesTextCutToItsBound)
{
    // The picture leaves no trace in the expected transcript, not even its name, while the tool
    // result in the same message stays.
    ai::ImageBlock picture;
    picture.name = "p.png";
    const std::vector<ChatMessage> history = {
        user_side("hi"),
        {Role::Assistant,
         {ai::ThinkingBlock{std::string(2000, 't'), "", "x"}, ai::ToolUseBlock{"c1", "bash", std::string(2000, 'a'), ""}}},
        {Role::User, {ai::ToolResultBlock{"c1", "done", true}, picture}},
        {Role::Assistant, {ai::RawJsonBlock{"openai", "{}", "hidden"}}},
        assistant_side(std::string(30'000, 'n')),
    };
    // One character of three UTF-8 bytes, added after a cut and not counted in the bound: a part
    // cut at 1024 bytes ends up 1027 bytes long.
    const std::string ellipsis = "\xE2\x80\xA6";
    // The newest text keeps 4096 bytes, older parts 1024; the provider-only message is skipped.
    const std::vector<ChatMessage> expected = {
        user_side("hi"),
        {Role::Assistant,
         {ai::TextBlock{std::string(1024, 't') + ellipsis},
          ai::TextBlock{"Recorded tool call bash (c1): " + std::string(1024, 'a') + ellipsis}}},
        {Role::User, {ai::TextBlock{"Recorded tool result (c1, error=true): done"}}},
        assistant_side(std::string(4096, 'n') + ellipsis),
    };
    EXPECT_EQ(follow_ups_transcript(history), expected);

    // Neighbours of one role merge; a cut keeps whole characters.
    const std::vector<ChatMessage> pair = {user_side("a"), user_side("b"), assistant_side(std::string(1023, 'x') + "ж" + "tail"),
                                           user_side("c"), user_side("d")};
    const std::vector<ChatMessage> merged = follow_ups_transcript(pair);
    // Five messages become three: a with b, the assistant's, c with d. Merging keeps the texts as
    // separate blocks of one message and does not join them.
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[0], (ChatMessage{Role::User, {ai::TextBlock{"a"}, ai::TextBlock{"b"}}}));
    EXPECT_EQ(std::get<ai::TextBlock>(merged[1].blocks[0]).text, std::string(1023, 'x') + ellipsis);
}

TEST(FollowUpsTranscript, OlderMessagesStopAtTheBoundAndTheAssistantNeverOpensIt)
{
    // Forty messages of 2000 bytes, the newest the person's: the two newest stay whole, twenty
    // older ones (1027 bytes each once cut) fit in 24,576 bytes, the twenty-first would not.
    std::vector<ChatMessage> history;
    // Even numbers are the assistant's, so message 39, the newest, is the person's. The two newest
    // take 4000 bytes of the bound, twenty older ones 20 x 1027 = 20,540, together 24,540; one
    // more would make 25,567.
    for (int i = 0; i < 40; ++i)
        history.push_back(i % 2 == 0 ? assistant_side(std::string(2000, 'a')) : user_side(std::string(2000, 'u')));
    const std::vector<ChatMessage> transcript = follow_ups_transcript(history);
    // One opening message, twenty cut ones and the two newest. The oldest message kept is number
    // 18, an assistant's, so a user message is put before it to keep the conversation from
    // starting with the assistant.
    ASSERT_EQ(transcript.size(), 23u);
    EXPECT_EQ(transcript[0], user_side("Earlier conversation context:"));
    EXPECT_EQ(transcript[1], assistant_side(std::string(1024, 'a') + "\xE2\x80\xA6"));
    // The two newest are under 4096 bytes and stay whole, whichever role they have.
    EXPECT_EQ(transcript[21], assistant_side(std::string(2000, 'a')));
    EXPECT_EQ(transcript[22], user_side(std::string(2000, 'u')));
}

TEST(FollowUpsAnswer, EachWayOfWritingTheListIsRead)
{
    using List = std::optional<std::vector<std::string>>;
    // Three is the smallest list accepted and eight the largest, which is why two and nine prompts
    // below give no list.
    const List three = std::vector<std::string>{"★★★ a", "★★ b", "★ c"};
    const std::string array = "[\"★★★ a\",\"★★ b\",\"★ c\"]";
    struct Case {
        const char* name;
        std::string answer;
        List list;
    } const CASES[] = {
        {"tagged", "Sure.\n<quarnel-follow-ups> " + array + " </quarnel-follow-ups>", three},
        {"bare array", "  " + array + "\n", three},
        {"span inside prose", "Here: " + array + " — enjoy", three},
        {"one of several lines", "Ideas:\n" + array + "\r\nbye [x]", three},
        {"tag of two falls through to the span", "<quarnel-follow-ups>[\"a\",\"b\"]</quarnel-follow-ups>", std::nullopt},
        {"nine prompts", "[\"1\",\"2\",\"3\",\"4\",\"5\",\"6\",\"7\",\"8\",\"9\"]", std::nullopt},
        {"no list", "I cannot suggest anything.", std::nullopt},
    };
    for (const Case& c : CASES)
        EXPECT_EQ(follow_ups_answer_read(c.answer), c.list) << c.name;
}

ProviderConnection side_connection(const LoopHost& host)
{
    auto config = ai::provider::request_config_chat("sk-test", host.url("/v1/chat/completions"));
    // An ASSERT cannot be used here, because it returns without a value and this function has to
    // return a connection.
    EXPECT_TRUE(config.has_value());
    return ProviderConnection{HttpProvider{std::move(*config)}};
}

AgentState chat_agent()
{
    AgentState agent;
    agent.model = "m";
    agent.account_text = "openai";
    agent.model_record.name = "m";
    // The prompt and the output limit of the session are set so that a request borrowing them
    // would show: the tests below expect the follow-ups prompt and 4096 tokens instead.
    agent.model_record.system_prompt = "the session's own prompt";
    agent.model_record.output_limit = 32000;
    agent.history = {user_side("add a flag"), assistant_side("Added --fast.")};
    return agent;
}

std::string list_answer(int n)
{
    // Builds a complete chat answer with numbered prompts: n = 2 gives `["★ step 1","★ step 2"]`
    // inside the tag. The numbers let a test see which end of the list was cut.
    std::string array = "[";
    for (int i = 1; i <= n; ++i)
        array += (i > 1 ? ",\"★ step " : "\"★ step ") + std::to_string(i) + "\"";
    return test::chat_answer({"<quarnel-follow-ups>" + array + "]</quarnel-follow-ups>"});
}

TEST(FollowUpsGenerate, ChecksComeBeforeAnyRequest)
{
    // The host has a good answer ready, so a check that let a request through would end in success
    // and also leave a body behind.
    LoopHost host({{200, list_answer(3)}});
    ProviderConnection connection = side_connection(host);
    ConnectionSideProvider provider(connection);
    const auto job_stop = std::make_shared<std::atomic<bool>>(false);

    AgentState empty = chat_agent();
    empty.history.clear();
    EXPECT_EQ(follow_ups_generate(empty, provider, std::nullopt, {}, job_stop),
              std::unexpected(std::string("nothing in this session yet — ask something first")));
    AgentState agent = chat_agent();
    // The two values just outside the accepted range of 3 to 8.
    for (const uint8_t count : {2, 9})
        EXPECT_EQ(follow_ups_generate(agent, provider, count, {}, job_stop),
                  std::unexpected(std::string("`/follow-ups` takes a count from 3 to 8 (for example `/follow-ups 5`)")));
    {
        LanguageScope russian(state::UiLanguage::Russian);
        EXPECT_EQ(follow_ups_generate(agent, provider, 9, {}, job_stop),
                  std::unexpected(std::string("`/follow-ups` принимает число от 3 до 8 (например, `/follow-ups 5`)")));
    }
    // From here on the stop flag is raised, which shows the order of the checks: an agent with
    // history reports "cancelled", while the empty one still reports that there is no conversation
    // yet. The history is looked at before the flag.
    job_stop->store(true);
    EXPECT_EQ(follow_ups_generate(agent, provider, std::nullopt, {}, job_stop),
              std::unexpected(std::string("cancelled")));
    {
        LanguageScope russian(state::UiLanguage::Russian);
        EXPECT_EQ(follow_ups_generate(empty, provider, std::nullopt, {}, job_stop),
                  std::unexpected(std::string("в этой сессии ещё нет разговора — сначала задайте вопрос")));
        EXPECT_EQ(follow_ups_generate(agent, provider, std::nullopt, {}, job_stop),
                  std::unexpected(std::string("отменено")));
    }
    // The session's own stop flag cancels as well.
    AgentState stopped = chat_agent();
    // The job's flag passed below is a new one and still false, so the cancellation can come from
    // the session's flag alone.
    stopped.stop->store(true);
    EXPECT_EQ(follow_ups_generate(stopped, provider, std::nullopt, {}, std::make_shared<std::atomic<bool>>(false)),
              std::unexpected(std::string("cancelled")));
    // Holds for the whole test: none of the refusals above sent anything to the provider.
    EXPECT_TRUE(host.bodies().empty());
}

TEST(FollowUpsGenerate, AsksWithItsOwnPromptAndCutsTheListToTheCount)
{
    // `prompts` holds either the expected number of prompts or the expected error text, and
    // `requests` the number of bodies the host must have received.
    struct Case {
        const char* name;
        std::vector<LoopAnswer> answers;
        std::optional<uint8_t> count;
        std::expected<size_t, std::string> prompts;
        size_t requests;
    } const CASES[] = {
        {"any number", {{200, list_answer(6)}}, std::nullopt, 6, 1},
        {"five of eight", {{200, list_answer(8)}}, 5, 5, 1},
        {"three of three", {{200, list_answer(3)}}, 3, 3, 1},
        {"eight of eight", {{200, list_answer(8)}}, 8, 8, 1},
        {"eight asked, six given", {{200, list_answer(6)}}, 8,
         std::unexpected(std::string("the model returned 6 follow-ups, fewer than the requested 8")), 1},
        {"blank answer asked again", {{200, test::chat_answer({"  \n"})}, {200, list_answer(3)}}, std::nullopt, 3, 2},
        {"tool call asked again, then told",
         {{200, test::chat_answer({}, AnswerEnd::ToolCall, "c9", "read", "{}")}}, std::nullopt,
         std::unexpected(std::string("summary returned a tool or server block")), 2},
        {"no list", {{200, test::chat_answer({"Nothing comes to mind."})}}, std::nullopt,
         std::unexpected(std::string("the model did not return 3–8 follow-up prompts")), 1},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        LoopHost host(c.answers);
        ProviderConnection connection = side_connection(host);
        ConnectionSideProvider provider(connection);
        AgentState agent = chat_agent();
        // A copy for the comparison after the call: generating follow-ups must leave the
        // conversation as it was, on success and on failure.
        const std::vector<ChatMessage> before = agent.history;
        const auto job_stop = std::make_shared<std::atomic<bool>>(false);
        const auto result = follow_ups_generate(agent, provider, c.count, {}, job_stop);
        if (c.prompts) {
            ASSERT_TRUE(result.has_value()) << result.error();
            ASSERT_EQ(result->size(), *c.prompts);
            // The first prompt survives in each successful case, so the cut to the count takes
            // prompts off the end.
            EXPECT_EQ(result->front(), "★ step 1");
        } else {
            EXPECT_EQ(result, std::unexpected(c.prompts.error()));
        }
        EXPECT_EQ(agent.history, before);
        const auto bodies = host.bodies();
        ASSERT_EQ(bodies.size(), c.requests);

        // Python prints four lines about the first body: the system prompt, or a dash if the first
        // message is not a system one, the token limit, whether tools are offered, and the role of
        // the last message. Reading it as JSON keeps the check free of key order and spacing.
        const auto read = quarnel::test::run_python(R"PY(
import sys, json
body = json.loads(sys.stdin.read())
print(body["messages"][0]["content"] if body["messages"][0]["role"] == "system" else "-")
print(body.get("max_tokens"))
print("tools" in body)
last = body["messages"][-1]
print(last["role"])
)PY",
                                           bodies[0]);
        ASSERT_EQ(read.exit_code, 0) << read.err;
        const auto lines = quarnel::test::output_lines(read.out);
        ASSERT_EQ(lines.size(), 4u) << read.out;
        EXPECT_EQ(lines[0], FOLLOW_UPS_SYSTEM_PROMPT);
        // The limit is the side request's own 4096, although the agent allows 32000.
        EXPECT_EQ(lines[1], "4096");
        EXPECT_EQ(lines[2], "False");
        EXPECT_EQ(lines[3], "user");
        // The common start of both forms of the request, with and without a count.
        EXPECT_NE(bodies[0].find("Suggest "), std::string::npos);
    }
}

TEST(RoleDraftRequest, HoldsTheGivenKeysInOrderAsJsonPythonReads)
{
    // `keys` is the list as Python prints it. A Python dict keeps the order in which json read the
    // keys, so this also checks the order in the text. An absent optional must leave out its key
    // and not write null.
    struct Case {
        const char* name;
        std::optional<std::string> previous;
        std::optional<std::string> clarification;
        const char* keys;
    } const CASES[] = {
        {"seed only", std::nullopt, std::nullopt, "['seed']"},
        {"seed and clarification", std::nullopt, "shorter", "['seed', 'clarification']"},
        {"all three", "Reviewer\n- read diffs", "add tests", "['seed', 'previous_draft', 'clarification']"},
    };
    // Holds what JSON must escape: double quotes, backslashes, a newline and the control character
    // 0x01.
    const std::string seed = "Reviewer \"strict\" \\ of C:\\code\n\x01";
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        const std::vector<ChatMessage> request = role_draft_request_write(seed, c.previous, c.clarification);
        ASSERT_EQ(request.size(), 1u);
        ASSERT_EQ(request[0].role, Role::User);
        ASSERT_EQ(request[0].blocks.size(), 1u);
        const std::string& json = std::get<ai::TextBlock>(request[0].blocks[0]).text;
        // The seed is printed through json.dumps, not directly: its newline would otherwise split
        // the output, and the count of two lines below would be wrong.
        const auto read = quarnel::test::run_python(
            "import sys, json\nd = json.loads(sys.stdin.read())\nprint(list(d.keys()))\nprint(json.dumps(d['seed']))",
            json);
        ASSERT_EQ(read.exit_code, 0) << read.err << json;
        const auto lines = quarnel::test::output_lines(read.out);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], c.keys);
        EXPECT_EQ(lines[1], "\"Reviewer \\\"strict\\\" \\\\ of C:\\\\code\\n\\u0001\"");
    }
    // Bytes that are not UTF-8 reach the model as replacement characters, never as broken JSON.
    const std::string json = std::get<ai::TextBlock>(role_draft_request_write("bad \xFF", {}, {})[0].blocks[0]).text;
    EXPECT_EQ(json, "{\"seed\":\"bad \xEF\xBF\xBD\"}");
}

TEST(RoleDraftChecks, FailuresBecomeRoleDraftMessagesInThePersonsLanguage)
{
    // Four known failures are reworded for the role draft. The match is on the exact text: the
    // same sentence with a full stop added passes through unchanged, as does a provider's own
    // error, and in both languages.
    struct Case {
        const char* failure;
        const char* english;
        const char* russian;
    } const CASES[] = {
        {"summary returned a tool or server block", "The model returned a tool call instead of a text-only role draft.",
         "Вместо текстового черновика роли модель вернула вызов инструмента."},
        {"summary stream exceeds the safety limit", "The role draft exceeded the stream safety limit.",
         "Черновик роли превысил допустимый размер потока."},
        {"the compactor cannot generate text", "The current provider cannot generate a role draft.",
         "Текущий провайдер не может создать черновик роли."},
        {"summary did not finish normally", "The role draft did not finish normally.",
         "Создание черновика роли не завершилось нормально."},
        {"summary did not finish normally.", "summary did not finish normally.", "summary did not finish normally."},
        {"the provider answered 500: boom", "the provider answered 500: boom", "the provider answered 500: boom"},
    };
    for (const Case& c : CASES) {
        EXPECT_EQ(role_draft_stream_check(c.failure), c.english);
        // The scope ends with each pass of the loop, so the next case starts in English again.
        LanguageScope russian(state::UiLanguage::Russian);
        EXPECT_EQ(role_draft_stream_check(c.failure), c.russian);
    }
}

TEST(RoleDraftChecks, DraftIsKeptExactlyUnlessItHoldsControlsOrNothing)
{
    const std::string controls = "The role draft contains control characters.";
    const std::string empty = "The model returned an empty role draft.";
    // A newline is the one control character a draft may hold. Carriage return, tab, DEL and
    // U+0085, two bytes in UTF-8, are refused and not cleaned up, so a draft with Windows line
    // ends fails as a whole. White space alone counts as empty.
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> error;
    } const CASES[] = {
        {"plain draft kept with its spaces", "  Reviewer\n- read every diff\n", std::nullopt},
        {"Windows line ends", "Reviewer\r\n- read", controls},
        {"tab", "Reviewer\t- read", controls},
        {"C1 control", "Reviewer \xC2\x85", controls},
        {"DEL", "Reviewer \x7F", controls},
        {"only white space", "  \n \n", empty},
        {"empty", "", empty},
        {"non-ASCII letters", "Рецензент\n- читает изменения", std::nullopt},
    };
    for (const Case& c : CASES) {
        const auto result = role_draft_text_check(c.text);
        if (c.error)
            EXPECT_EQ(result, std::unexpected(*c.error)) << c.name;
        else
            EXPECT_EQ(result, c.text) << c.name;
    }
    LanguageScope russian(state::UiLanguage::Russian);
    EXPECT_EQ(role_draft_text_check(" "), std::unexpected(std::string("Модель вернула пустой черновик роли.")));
}

// A provider whose dialect writes no text.
struct PickerProvider final : SideRequestProvider {
    // The runner has to refuse on this answer alone; the remaining methods are there because the
    // interface demands them.
    ai::WireDialect wire_dialect() override { return ai::WireDialect::OptionPicker; }
    std::optional<std::string> preflight() override { return std::nullopt; }
    std::optional<ConnectionCapabilities> model_capabilities(std::string_view) override { return std::nullopt; }
    void apply_request_options(const ai::RequestControls&) override {}
    void set_cancel_flag(const ai::http::SharedFlag&) override {}
    void set_thread_id(std::string_view) override {}
    // Both sending methods return a text that no expected result contains, so a runner that went
    // on to send would not produce the refusal the test waits for.
    std::optional<std::string> send_request(std::string_view, const ChunkSink&) override { return "sent"; }
    std::optional<std::string> send_one_off(std::string_view, const ChunkSink&) override { return "sent"; }
    SideLeadTurn lead_turn(const RequestParts&, ai::StreamEventSink) override { return {}; }
};

TEST(SideRequestRun, AnswersThatCarryNoUsableTextFailWithTheirOwnTexts)
{
    TurnModel settings;
    // The name carries the account after `@`, but the body must say `"model":"m"`: the account
    // part is taken off before sending.
    settings.name = "m@openai";
    settings.output_limit = 100;
    const std::vector<ChatMessage> history = {user_side("hi")};
    const auto clear = std::make_shared<std::atomic<bool>>(false);
    struct Case {
        const char* name;
        std::string stream;
        std::expected<std::string, std::string> result;
    } const CASES[] = {
        {"text", test::chat_answer({"hello", " there"}), std::string("hello there")},
        {"cut with text", test::chat_answer({"partial"}, AnswerEnd::Length), std::string("partial")},
        {"cut before any text", test::chat_answer({}, AnswerEnd::Length),
         std::unexpected(std::string("response reached max_tokens before returning text"))},
        {"tool call", test::chat_answer({"a"}, AnswerEnd::ToolCall, "c1", "read", "{}"),
         std::unexpected(std::string("summary returned a tool or server block"))},
        {"no finish", "data: {\"id\":\"c1\",\"model\":\"m\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"x\"}}]}\n\n"
                      "data: [DONE]\n\n",
         std::unexpected(std::string("summary did not finish normally"))},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        LoopHost host({{200, c.stream}});
        ProviderConnection connection = side_connection(host);
        ConnectionSideProvider provider(connection);
        const SideResult result = side_request_run(provider, settings, "openai", history, clear);
        if (c.result)
            EXPECT_EQ(result.value().text, *c.result);
        else
            EXPECT_EQ(result, std::unexpected(c.result.error()));
        const auto bodies = host.bodies();
        // Exactly one body in each case, failures included: the runner itself does not ask again
        // after a tool call or a missing finish.
        ASSERT_EQ(bodies.size(), 1u);
        EXPECT_NE(bodies[0].find("\"model\":\"m\""), std::string::npos) << bodies[0];
        EXPECT_NE(bodies[0].find("\"max_tokens\":100"), std::string::npos) << bodies[0];
    }

    // The refusal depends on the dialect and comes as an error text, with no host involved.
    PickerProvider picker;
    EXPECT_EQ(side_request_run(picker, settings, "openai", history, clear),
              std::unexpected(std::string("the compactor cannot generate text")));
    // The same provider with a raised flag now reports "cancelled", so the flag is checked before
    // the dialect.
    const auto raised = std::make_shared<std::atomic<bool>>(true);
    EXPECT_EQ(side_request_run(picker, settings, "openai", history, raised), std::unexpected(std::string("cancelled")));
    // The scope starts only here, because the expectations above are in English. The cut answer
    // without text is the failure whose translation is checked.
    LanguageScope russian(state::UiLanguage::Russian);
    LoopHost host({{200, test::chat_answer({}, AnswerEnd::Length)}});
    ProviderConnection connection = side_connection(host);
    ConnectionSideProvider provider(connection);
    EXPECT_EQ(side_request_run(provider, settings, "openai", history, clear),
              std::unexpected(std::string("ответ исчерпал лимит токенов до вывода текста")));
}

// A side answer is no final answer of a turn: every copy of the follow-ups instruction leaves the
// system prompt; the rest of it goes unchanged.
TEST(SideRequestRun, TheFollowUpsInstructionLeavesTheSystemPrompt)
{
    TurnModel settings;
    settings.name = "m@openai";
    // Two copies, one in the middle and one at the end, so removing just the first would leave the
    // second behind. The space before "mid" belongs to the prompt and must stay, which gives "head
    // mid".
    settings.system_prompt = "head" + std::string(FOLLOW_UPS_INSTRUCTION) + " mid" + std::string(FOLLOW_UPS_INSTRUCTION);
    const std::vector<ChatMessage> history = {user_side("hi")};
    LoopHost host({{200, test::chat_answer({"ok"})}});
    ProviderConnection connection = side_connection(host);
    ConnectionSideProvider provider(connection);
    // A null cancel flag is accepted and means that nothing can cancel the request through it.
    ASSERT_EQ(side_request_run(provider, settings, "openai", history, nullptr).value().text, "ok");
    const auto bodies = host.bodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_NE(bodies[0].find(R"({"role":"system","content":"head mid"})"), std::string::npos) << bodies[0];
    // Searched over the whole body, so the tag name may not turn up in another message either.
    EXPECT_EQ(bodies[0].find("quarnel-follow-ups"), std::string::npos) << bodies[0];
}

} // namespace
} // namespace quarnel::agent
