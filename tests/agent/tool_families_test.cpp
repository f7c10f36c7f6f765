// The tool families offered when the conversation calls for them.
#include "agent/tool_families.h"

#include "agent/agent_session.h"
#include "agent/agent_state.h"
#include "agent/conversation_switch.h"
#include "agent/exchange_helpers.h"
#include "agent/step_helpers.h"

#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quarnel::agent {
namespace {

using ai::ChatMessage;
using ai::Role;

// The description and schema are fillers: the tests that use these rows look at the names alone.
std::vector<ai::OfferedToolRow> families_base(std::initializer_list<std::string_view> names)
{
    std::vector<ai::OfferedToolRow> offered;
    for (std::string_view name : names)
        offered.push_back({std::string(name), "d", "{}"});
    return offered;
}

// A family's detector over the history message by message: what the one reading and the kept
// readings must answer.
bool families_each_message(std::span<const ChatMessage> history, bool HistoryFamilies::*family)
{
    // Each message is read in a history of its own, so nothing is carried from one to the next.
    // That makes this a plain reference for the readings that do keep something. An empty history
    // gives false.
    return std::ranges::any_of(history, [&](const ChatMessage& message) {
        // A span over the single message avoids a copy, and the member pointer picks the one
        // family asked for.
        return history_families(std::span<const ChatMessage>(&message, 1)).*family;
    });
}
// This and the three functions after it fix the family, so that the tests can set a reference
// answer beside the one under test.
bool history_calls_for_ssh(std::span<const ChatMessage> history)
{
    return families_each_message(history, &HistoryFamilies::ssh);
}
bool history_calls_for_gh(std::span<const ChatMessage> history)
{
    return families_each_message(history, &HistoryFamilies::gh);
}
bool history_calls_for_json_query(std::span<const ChatMessage> history)
{
    return families_each_message(history, &HistoryFamilies::json_query);
}
bool history_calls_for_linear(std::span<const ChatMessage> history)
{
    return families_each_message(history, &HistoryFamilies::linear);
}

std::vector<std::string> families_names(const std::vector<ai::OfferedToolRow>& offered)
{
    std::vector<std::string> names;
    for (const ai::OfferedToolRow& row : offered)
        names.push_back(row.name);
    return names;
}

// Every family's rows as they are offered, the families in table order.
std::vector<std::pair<std::string_view, ai::OfferedToolRow>> offered_family_rows()
{
    std::vector<std::pair<std::string_view, ai::OfferedToolRow>> rows;
    // The order matters: the table of lengths further down is compared with these rows by
    // position.
    for (const std::string_view family : {"ssh", "gh", "json_query", "linear", "lean", "memory", "sessions"}) {
        // A fresh list for each family means that whatever is in it after the call belongs to that
        // family and can be tagged with its name.
        std::vector<ai::OfferedToolRow> offered;
        EXPECT_TRUE(tool_family_add(offered, family)) << family;
        for (ai::OfferedToolRow& row : offered)
            rows.emplace_back(family, std::move(row));
    }
    return rows;
}

TEST(ToolFamilies, RowsKeepTheirFixedTexts)
{
    size_t ssh = 0;
    for (const auto& [family, row] : offered_family_rows()) {
        if (row.name == "ssh_run") {
            // Both lengths are added up, 561 bytes in all; the next test checks them one by one.
            EXPECT_EQ(row.description.size() + row.schema.size(), 276u + 285u);
        }
        if (row.name == "lean_check") {
            EXPECT_EQ(row.description.size(), 116u);
            EXPECT_TRUE(row.description.ends_with("Pass `code` or `path`."));
        }
        // The comparison adds 1 or 0, so this counts the rows of the ssh family: run, put, get and
        // close.
        ssh += family == "ssh";
    }
    EXPECT_EQ(ssh, 4u);
}

TEST(ToolFamilies, EveryRowHasItsFixedLengths)
{
    struct Lengths {
        std::string_view name;
        size_t description;
        size_t schema;
    };
    // Lengths are in bytes, and the rows follow the order of the families. Rewording a tool's
    // description or schema, even by one character, needs a new number here.
    const Lengths table[] = {
        {"ssh_run", 276, 285},        {"ssh_put", 60, 260},         {"ssh_get", 58, 260},
        {"ssh_close", 58, 57},        {"gh", 64, 248},              {"json_query", 64, 316},
        {"linear_search", 40, 137},   {"linear_issue", 33, 73},     {"linear_create", 20, 250},
        {"linear_update", 39, 327},   {"linear_comment", 17, 105},  {"linear_roadmap", 79, 193},
        {"lean_check", 116, 174},     {"memory_write", 39, 270},    {"memory_search", 7, 112},
        {"session_search", 65, 143},
    };
    const std::vector<std::pair<std::string_view, ai::OfferedToolRow>> rows = offered_family_rows();
    // Checked first, since the loop uses one index for both: with more rows than entries it would
    // read past the table's end.
    ASSERT_EQ(rows.size(), std::size(table));
    for (size_t i = 0; i < rows.size(); ++i) {
        const ai::OfferedToolRow& row = rows[i].second;
        EXPECT_EQ(row.name, table[i].name);
        EXPECT_EQ(row.description.size(), table[i].description) << row.name;
        EXPECT_EQ(row.schema.size(), table[i].schema) << row.name;
    }
}

TEST(ToolFamilies, ShellCommandsThatUseSshCallForTheSshTools)
{
    // Builds a history of one assistant message that holds a single tool call.
    const auto call = [](std::string name, std::string arguments) {
        return std::vector<ChatMessage>{{Role::Assistant, {ai::ToolUseBlock{"c1", std::move(name), std::move(arguments), {}}}}};
    };
    // `scp` counts as well as `ssh`, in commands of `bash` and of `job_start`. A path such as
    // `~/.ssh` does not, and `read` is no shell tool, so its `command` argument is not looked at.
    // A call to one of the ssh tools counts by its name.
    EXPECT_TRUE(history_calls_for_ssh(call("bash", R"({"command":"scp build.tar deploy@web1:/srv"})")));
    EXPECT_TRUE(history_calls_for_ssh(call("job_start", R"({"command":"ssh web1 uptime"})")));
    EXPECT_TRUE(history_calls_for_ssh(call("ssh_get", R"({"host":"h","remote":"a","local":"b"})")));
    EXPECT_FALSE(history_calls_for_ssh(call("bash", R"({"command":"ls ~/.ssh"})")));
    EXPECT_FALSE(history_calls_for_ssh(call("read", R"({"command":"ssh web1"})")));
}

TEST(ToolFamilies, GrowersNeedTheirBaseToolAndAddOnce)
{
    const std::vector<ChatMessage> history;
    HistoryToolFamilyGrowers growers(&history);
    // Without `bash` the ssh and gh families are refused, while json_query is content with `read`.
    // The result tells whether the list was changed.
    std::vector<ai::OfferedToolRow> without_bash = families_base({"read"});
    EXPECT_EQ(growers.grow("ssh", without_bash, false), false);
    EXPECT_EQ(growers.grow("gh", without_bash, false), false);
    EXPECT_EQ(growers.grow("json_query", without_bash, false), true);

    std::vector<ai::OfferedToolRow> offered = families_base({"bash"});
    // The history is empty and the rows are added all the same: for ssh, `grow` does not itself
    // ask whether the history calls for them.
    EXPECT_EQ(growers.grow("ssh", offered, false), true);
    // The rows are there already, so the second call changes nothing and the list below holds each
    // name once.
    EXPECT_EQ(growers.grow("ssh", offered, false), false);
    EXPECT_EQ(families_names(offered), (std::vector<std::string>{"bash", "ssh_run", "ssh_put", "ssh_get", "ssh_close"}));
}

TEST(ToolFamilies, LinearNeedsTheWishTheHistoryAndAReadyClient)
{
    // The growers get a pointer to this vector and not a copy, so it has to outlive them.
    std::vector<ChatMessage> history = {{Role::User, {ai::TextBlock{"look at ENG-123 please"}}}};
    HistoryToolFamilyGrowers growers(&history);
    std::vector<ai::OfferedToolRow> offered = families_base({"bash"});
    EXPECT_EQ(growers.grow("linear", offered, false), false) << "not wanted";
    growers.linear_wanted = true;
    // The history names an issue, so the wish is used up even though no client is there to serve
    // it. That is why it has to be set again before the next try.
    EXPECT_EQ(growers.grow("linear", offered, false), false) << "no client: nothing added";
    EXPECT_FALSE(growers.linear_wanted) << "the wish is spent once the history asks";
    growers.linear_wanted = true;
    // With a ready client all three conditions are met and the whole family is added; its last row
    // is `linear_roadmap`.
    growers.linear_client_ready = [] { return Result<bool>(true); };
    EXPECT_EQ(growers.grow("linear", offered, false), true);
    EXPECT_EQ(offered.back().name, "linear_roadmap");

    EXPECT_TRUE(text_calls_for_linear("see ENG-123"));
    EXPECT_TRUE(text_calls_for_linear("open it in Linear."));
    EXPECT_FALSE(text_calls_for_linear("SHA-256 of the file"));
    EXPECT_FALSE(text_calls_for_linear("ENG-1234567"));
    EXPECT_FALSE(text_calls_for_linear("a nonlinear fit"));
    EXPECT_FALSE(text_calls_for_linear("linear-algebra"));
    EXPECT_FALSE(text_calls_for_linear("xENG-12"));
}

// Issue keys are looked for from each hyphen: the capitals before it, their start, the digits
// after it and what follows them all decide.
TEST(ToolFamilies, AnIssueKeyIsCapitalsAHyphenAndDigitsStandingAlone)
{
    struct Case {
        std::string_view text;
        bool linear;
    };
    // A key has 2 to 10 capitals and 1 to 6 digits: `AB-123456` counts, `AB-1234567` does not. No
    // letter, digit or underscore may touch its start and no letter its end, but a hyphen or a
    // UTF-8 letter after it is allowed. `CVE`, `HTTP` and `SHA` are excluded as whole prefixes, so
    // `XHTTP-2` still counts. The word `linear` matches in any case, but not inside a longer word
    // or before a hyphen.
    const Case cases[] = {
        {"ENG-1", true},
        {"(ENG-7)", true},
        {"--ENG-5--", true},
        {"ENG-12-3", true},
        {"AB-123456", true},
        {"AB-1234567", false},
        {"ABCDEFGHIJ-1", true},
        {"ABCDEFGHIJK-1", false},
        {"A-1", false},
        {"ENG-", false},
        {"ENG-x1", false},
        {"ENG-12x", false},
        {"ENG-12X", false},
        {"ENG-12\xC3\xA9", true},
        {"_ENG-1", false},
        {"9ENG-1", false},
        {"eng-5", false},
        {"Eng-5", false},
        {"CVE-2024 and HTTP-2", false},
        {"XHTTP-2", true},
        {"a SHA-1 sum, then OPS-9", true},
        {"LINEAR algebra", true},
        {"nonLinear", false},
        // A word that does not stand alone before one that does, in a text longer than a step.
        {"nonlinear fits, linear-time sorts and the pull request; then LINEAR", true},
        {"nonlinear fits, linear-time sorts and the pull request; then LINEARS", false},
        {"\xC3\xA9linear", true},
        {"lin\near", false},
        {"linearlinear", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text_calls_for_linear(c.text), c.linear) << c.text;
}

// The person's words that call for gh and json_query, in any case, and near misses.
TEST(ToolFamilies, ThePersonsWordsCallForGhAndJsonQuery)
{
    struct Case {
        std::string_view text;
        bool gh, json;
    };
    // The phrases need no word boundary: `ghgh prgh` counts because `gh pr` stands inside it. They
    // do need a plain space, so a line end or a hyphen between the words breaks them. In
    // `check-check-linux` the first `check-` leads nowhere, and the search must still find the
    // second.
    const Case cases[] = {
        {"why did GH RUN 12 fail", true, false},
        {"open gh pr 3", true, false},
        {"see the GitHub Actions log", true, false},
        {"the pull request is red", true, false},
        {"check-windows, check-LINUX and Check-MacOS", true, false},
        {"though the high road is right", false, false},
        {"a pull-request and a gh-run", false, false},
        {"check-bsd failed", false, false},
        {"read data.JSONL", false, true},
        {"x.ndjson lines", false, true},
        {"use JSON_QUERY", false, true},
        {"plain json", false, false},
        // Split by a line end, overlapping, beside UTF-8 letters, in a text longer than a step.
        {"gh\nrun and pull\nrequest", false, false},
        {"ghgh prgh", true, false},
        {"check-check-linux", true, false},
        {"\xD0\xB4\xD0\xB0 GH PR \xD0\xB8 x.JSONL", true, true},
        {"jsonl.jsonl.ndjso", false, true},
        {"the parser keeps its state in one record of pending bytes: github actions", true, false},
        {"the parser keeps its state in one record of pending bytes: JSON_QUERY", false, true},
    };
    for (const Case& c : cases) {
        // The text is given the user's role because, for these words, only what the person says is
        // read.
        const std::vector<ChatMessage> history = {{Role::User, {ai::TextBlock{std::string(c.text)}}}};
        EXPECT_EQ(history_calls_for_gh(history), c.gh) << c.text;
        EXPECT_EQ(history_calls_for_json_query(history), c.json) << c.text;
    }
}

TEST(ToolFamilies, DetectorsReadCallsAndThePersonsText)
{
    const std::vector<ChatMessage> gh_text = {{Role::User, {ai::TextBlock{"Why did the Pull Request fail?"}}}};
    EXPECT_TRUE(history_calls_for_gh(gh_text));
    // A note comes in under the user's role too, so the role alone cannot tell it from the
    // person's words; its opening tag does.
    const std::vector<ChatMessage> note = {{Role::User, {ai::TextBlock{"<note from=\"quarnel\">gh pr</note>"}}}};
    EXPECT_FALSE(history_calls_for_gh(note)) << "harness notes are not the person's";
    const std::vector<ChatMessage> answer = {{Role::Assistant, {ai::TextBlock{"a pull request"}}}};
    EXPECT_FALSE(history_calls_for_gh(answer));
    // For calls the arguments count: the path ends in `.jsonl`, which is enough although the tool
    // is only `read`.
    const std::vector<ChatMessage> json = {{Role::Assistant, {ai::ToolUseBlock{"i", "read", R"({"path":"d/a.jsonl"})", ""}}}};
    EXPECT_TRUE(history_calls_for_json_query(json));
    // Here the name alone decides, since the arguments are empty.
    const std::vector<ChatMessage> ssh = {{Role::Assistant, {ai::ToolUseBlock{"i", "ssh_get", "{}", ""}}}};
    EXPECT_TRUE(history_calls_for_ssh(ssh));
    EXPECT_FALSE(history_calls_for_ssh(json));
}

// The one reading for all four families answers what the four readings answer.
TEST(ToolFamilies, OneReadingOfTheHistoryAnswersAsTheFourDo)
{
    const auto person = [](std::string_view said) { return ChatMessage{Role::User, {ai::TextBlock{std::string(said)}}}; };
    const auto call = [](std::string_view name, std::string_view args) {
        return ChatMessage{Role::Assistant, {ai::ToolUseBlock{"i", std::string(name), std::string(args), ""}}};
    };
    // Signs are spread over messages, over calls and words, and over two blocks of one message,
    // with near misses between them. The check after the loop uses the history at index 5, so new
    // ones belong at the end.
    const std::vector<std::vector<ChatMessage>> histories = {
        {},
        {person("plain words")},
        {person("gh pr 3 and data.jsonl"), person("ENG-12 in Linear")},
        {person("nonlinear CVE-1"), {Role::Assistant, {ai::TextBlock{"gh run and linear"}}}},
        {person("<note from=\"quarnel\">gh pr ENG-1</note>"), call("linear_search", "{}")},
        {call("bash", R"({"command":"ssh host ls"})"), call("read", R"({"path":"a.ndjson"})"), person("pull request")},
        {person("ENG-12x, check-bsd, json"), call("bash", R"({"command":"gh pr view"})")},
        {{Role::User, {ai::TextBlock{"plain"}, ai::TextBlock{"Check-Linux"}}}, person("JSON_QUERY \xC3\xA9")},
    };
    for (size_t h = 0; h < histories.size(); ++h) {
        const HistoryFamilies found = history_families(histories[h]);
        EXPECT_EQ(found.ssh, history_calls_for_ssh(histories[h])) << h;
        EXPECT_EQ(found.gh, history_calls_for_gh(histories[h])) << h;
        EXPECT_EQ(found.json_query, history_calls_for_json_query(histories[h])) << h;
        EXPECT_EQ(found.linear, history_calls_for_linear(histories[h])) << h;
    }
    // Its three signs come from different places: ssh from a shell command, json_query from a path
    // and gh from the person's words. Finding one must not end the search for the others.
    const HistoryFamilies all = history_families(histories[5]);
    EXPECT_TRUE(all.ssh && all.gh && all.json_query) << "calls and words of one history";
}

TEST(ToolFamilies, LeanCheckFollowsForcingAndEvidence)
{
    const std::vector<ChatMessage> history;
    HistoryToolFamilyGrowers growers(&history);
    std::vector<ai::OfferedToolRow> offered = families_base({"read"});
    // Neither forced nor given an evidence function, the family stays out.
    EXPECT_EQ(growers.grow("lean", offered, false), false);
    growers.lean_forced = true;
    EXPECT_EQ(growers.grow("lean", offered, false), true);
    growers.lean_forced = false;
    // This family can also be taken away again. True means that the list was changed, here by
    // removing the row, so the next line finds only `read`.
    EXPECT_EQ(growers.grow("lean", offered, true), true) << "no evidence and no forcing: removed";
    EXPECT_EQ(families_names(offered), std::vector<std::string>{"read"});
    // Evidence brings the row back without any forcing.
    growers.lean_evidence = [](std::span<const ChatMessage>) { return Result<bool>(true); };
    EXPECT_EQ(growers.grow("lean", offered, true), true);
    EXPECT_EQ(offered.back().name, "lean_check");
}

// The growers keep what they read of the history and read only what was added; whatever happens to
// the history, they answer what a reading of the whole history answers.
TEST(ToolFamilies, KeptReadingsAnswerAsAWholeReadingThroughEveryChange)
{
    const auto person = [](std::string text) { return ChatMessage{Role::User, {ai::TextBlock{std::move(text)}}}; };
    const auto answer = [](std::string text) { return ChatMessage{Role::Assistant, {ai::TextBlock{std::move(text)}}}; };
    const auto ssh_call = [] {
        return ChatMessage{Role::Assistant, {ai::ToolUseBlock{"c1", "bash", R"({"command":"ssh web1 uptime"})", ""}}};
    };
    std::vector<ChatMessage> history;
    // Six pairs make twelve messages, at indexes 0 to 11. The positions used below rest on this.
    for (int n = 0; n < 6; ++n) {
        history.push_back(person("look at file " + std::to_string(n)));
        history.push_back(answer("done " + std::to_string(n)));
    }
    HistoryToolFamilyGrowers growers(&history);
    // Asking also makes the growers read and keep what they found, so each step starts from the
    // readings of the one before. Moving or dropping a step changes what the later ones test.
    const auto agree = [&](std::string_view step) {
        EXPECT_EQ(growers.history_mentions("ssh"), history_calls_for_ssh(history)) << step;
        EXPECT_EQ(growers.history_mentions("json"), history_calls_for_json_query(history)) << step;
        EXPECT_EQ(growers.history_calls_for("linear"), history_calls_for_linear(history)) << step;
    };
    agree("nothing mentioned");
    history.push_back(person("now the logs in out.jsonl"));
    agree("the person's newest words");
    history.push_back(answer("reading"));
    history.push_back(person("thanks"));
    agree("the mention is no longer among the newest");
    // Index 12 is the message with `out.jsonl`, the first one added after the twelve. With it gone
    // the history is shorter and a kept yes for json would be wrong.
    history.erase(history.begin() + 12);
    agree("the mention was removed, the history shorter");
    // Two more messages bring the length from 14 to 16, past the 15 read earlier. Growth by itself
    // therefore does not prove that the older messages are the same.
    history.push_back(person("one"));
    history.push_back(person("two"));
    agree("grown back past its old length");
    history[3] = ssh_call();
    // The change lies in the middle and leaves length and storage alone, so the growers have to be
    // told of it.
    growers.history_rewritten();
    agree("a call folded in place, and said so");
    // This time they are not told. A kept yes still has to be given up once the message it came
    // from no longer matches.
    history[3] = answer("folded away");
    agree("the matching message no longer matches");
    // The newest message gains a block, and then loses its sign again, without a notice either:
    // the end of the history has to be read anew each time.
    history.back().blocks.push_back(ai::TextBlock{"and the ENG-42 issue"});
    agree("a note joined the newest message");
    std::get<ai::TextBlock>(history.back().blocks.back()).text = "and nothing else";
    agree("the newest message rewritten");
    std::vector<ChatMessage> replaced = {person("a"), answer("b"), person("c"), person("tell linear")};
    // The old messages stay in front and the four new ones follow, so the sign for linear is in
    // the very last message of twenty.
    replaced.insert(replaced.begin(), history.begin(), history.end());
    history = std::move(replaced);
    agree("the history replaced by a longer one");
    history.clear();
    agree("cleared");
    history.push_back(ssh_call());
    agree("a new first message");
}

// The agent's own growers keep their readings across requests; every way the program replaces or
// edits the agent's history leaves them answering what a reading of the whole history answers,
// also when the new history sits in storage they read before and differs only in an earlier message.
TEST(ToolFamilies, TheAgentsKeptReadingsFollowEveryHistoryChange)
{
    const auto person = [](std::string text) { return ChatMessage{Role::User, {ai::TextBlock{std::move(text)}}}; };
    const auto answer = [](std::string text) { return ChatMessage{Role::Assistant, {ai::TextBlock{std::move(text)}}}; };
    // Serves both as the test the agent's growers call and as the reference that their answer is
    // compared with.
    const auto lean_said = [](std::span<const ChatMessage> messages) {
        return std::ranges::any_of(messages, [](const ChatMessage& m) {
            return std::ranges::any_of(m.blocks, [](const ai::ContentBlock& b) {
                const auto* text = std::get_if<ai::TextBlock>(&b);
                return text && text->text.find("lean4") != std::string::npos;
            });
        });
    };
    // This setting outlasts the test, so it is cleared at the end; otherwise later tests would go
    // on using it.
    LEAN_MENTION_TEST.set(lean_said);
    // Every family's sign put into an earlier person message and the answer after it, in place: the
    // messages keep their block storage.
    const auto mention_everything = [](auto& history) {
        // Index 2 is a person's message and index 3 the answer after it, both well away from the
        // newest. Only their content changes, so neither an address nor a length gives the edit
        // away.
        std::get<ai::TextBlock>(history[2].blocks[0]).text = "the logs in out.jsonl, the Pull Request, ENG-42, lean4";
        history[3].blocks[0] = ai::ToolUseBlock{"c1", "bash", R"({"command":"ssh web1 uptime"})", ""};
    };
    struct Case {
        const char* name;
        std::function<void(AgentState&)> change;
    };
    const Case cases[] = {
        {"compaction: a summary replaces the history",
         [&](AgentState& agent) {
             agent_replace_history(agent, {person("summary: the logs in out.jsonl"), answer("noted")});
         }},
        {"the history put back in its own storage, an earlier message edited",
         [&](AgentState& agent) {
             // Moving the vector out keeps its storage. When it is put back, the growers see an
             // address and a length they have read before, with other words inside.
             std::vector<ChatMessage> old = std::move(agent.history);
             agent_replace_history(agent, {person("a summary")});
             mention_everything(old);
             agent_replace_history(agent, std::move(old));
         }},
        {"resume: the same history adopted again, an earlier message edited",
         [&](AgentState& agent) {
             std::vector<ChatMessage> old = std::move(agent.history);
             (void)agent_adopt_history(agent, {person("another session")});
             // The edit is made while another session's history is in place, so the agent's own
             // history type has no part in it.
             mention_everything(old);
             (void)agent_adopt_history(agent, std::move(old));
         }},
        {"a switch to the pair's conversation and back, the parked one edited",
         [&](AgentState& agent) {
             // The switch hands back the conversation it parks. That one is edited while it is
             // away and then returns in its old storage.
             std::vector<ChatMessage> parked = agent_conversation_switch(agent, {person("the pair's words")}, "pair");
             mention_everything(parked);
             (void)agent_conversation_switch(agent, std::move(parked), "main");
         }},
        {"a cancelled turn takes the person's message out, a new one mentions everything",
         [&](AgentState& agent) {
             // With twelve messages, index 10 is the last one from the person. The removal needs
             // this index to know which message to take out.
             agent_turn_scratch(agent).person_message_index = 10;
             ASSERT_TRUE(cancelled_turn_message_remove(agent));
             agent.history.push_back(person("the logs in out.jsonl, the Pull Request, ENG-42, lean4"));
             agent.history.push_back(answer("reading"));
             // Two messages follow the one with the signs, so it is found even though it is not
             // the newest.
             agent.history.push_back(person("thanks"));
         }},
        {"rewound, then grown again in the same storage",
         [&](AgentState& agent) {
             // Four messages stay and eight are added, which makes twelve again: the same length
             // as at the first reading, with the signs at indexes 2 and 3.
             agent.history.resize(4);
             mention_everything(agent.history);
             for (int n = 0; n < 8; ++n)
                 agent.history.push_back(person("more " + std::to_string(n)));
         }},
        {"the history cleared",
         [&](AgentState& agent) { agent.history.clear(); }},
    };
    for (const Case& c : cases) {
        AgentState agent;
        std::vector<ChatMessage> history;
        // Room for 32 messages keeps the later additions from moving the storage. A move could
        // reveal the change and hide a stale reading.
        history.reserve(32);
        for (int n = 0; n < 6; ++n) {
            history.push_back(person("look at file " + std::to_string(n)));
            history.push_back(answer("done " + std::to_string(n)));
        }
        (void)agent_conversation_switch(agent, std::move(history), "main");
        AgentToolState& tools = agent_turn_scratch(agent).assembly.tools;
        const auto agree = [&](std::string_view when) {
            // The growers are asked for anew at each check, as a request would do it, with the
            // address of the agent's present messages.
            HistoryToolFamilyGrowers* own = history_growers_of(tools, &agent.history.messages());
            // In a lambda this leaves only the lambda, so the reset of the Lean test at the end is
            // still reached after a failure.
            ASSERT_NE(own, nullptr);
            EXPECT_EQ(own->history_calls_for("ssh"), history_calls_for_ssh(agent.history)) << c.name << when;
            EXPECT_EQ(own->history_calls_for("gh"), history_calls_for_gh(agent.history)) << c.name << when;
            EXPECT_EQ(own->history_calls_for("json_query"), history_calls_for_json_query(agent.history))
                << c.name << when;
            EXPECT_EQ(own->history_calls_for("linear"), history_calls_for_linear(agent.history)) << c.name << when;
            const Result<bool> lean = own->lean_evidence(agent.history);
            ASSERT_TRUE(lean.has_value());
            EXPECT_EQ(*lean, lean_said(agent.history)) << c.name << when;
        };
        // Fills the kept readings with answers for a history without signs. Without this step the
        // change would find nothing stale, and the test would prove nothing.
        agree(": before");
        c.change(agent);
        agree(": after");
        // One more message makes the growers continue from the changed history, so a wrong
        // starting point left behind by the change would show here.
        agent.history.push_back(person("and one more"));
        agree(": after, grown");
    }
    LEAN_MENTION_TEST.set(nullptr);
}

// The Lean test is asked once of each message as the history grows, besides the newest ones.
TEST(ToolFamilies, TheLeanTestReadsOnlyTheMessagesAdded)
{
    size_t asked = 0;
    LEAN_MENTION_TEST.set([&asked](std::span<const ChatMessage> messages) {
        // Counts the messages handed over and not the calls, so the amount read is measured
        // however it is split up.
        asked += messages.size();
        return std::ranges::any_of(messages, [](const ChatMessage& m) {
            return std::ranges::any_of(m.blocks, [](const ai::ContentBlock& b) {
                const auto* text = std::get_if<ai::TextBlock>(&b);
                return text && text->text.find("lean4") != std::string::npos;
            });
        });
    });
    std::vector<ChatMessage> history(100, ChatMessage{Role::User, {ai::TextBlock{"words"}}});
    HistoryToolFamilyGrowers growers(&history);
    EXPECT_EQ(growers.lean_evidence(history), false);
    const size_t first = asked;
    EXPECT_GE(first, 100u);
    // Growing the capacity moves the messages, which forces one full reading now. It also leaves
    // room for the fifty added below, so none of them moves the storage again.
    history.reserve(200);
    const size_t before_move = asked;
    EXPECT_EQ(growers.lean_evidence(history), false) << "the storage moved: read again";
    EXPECT_GE(asked - before_move, 100u);
    for (int n = 0; n < 50; ++n) {
        history.push_back(ChatMessage{Role::User, {ai::TextBlock{"more words"}}});
        const size_t before = asked;
        EXPECT_EQ(growers.lean_evidence(history), false);
        // At most three: the added message and a few of the newest, which are read again each
        // time. A full reading would ask about more than a hundred.
        EXPECT_LE(asked - before, 3u);
    }
    history[120].blocks.push_back(ai::TextBlock{"in lean4"});
    // Message 120 is one of the fifty added, already read and no longer among the newest, so
    // without this notice the new words would go unseen.
    growers.history_rewritten();
    EXPECT_EQ(growers.lean_evidence(history), true);
    // Taken back without a notice: a yes is checked again against the message it came from.
    history[120].blocks.pop_back();
    EXPECT_EQ(growers.lean_evidence(history), false) << "the matching message no longer matches";
    // The stored function refers to the local counter, so it has to be gone before the counter is.
    LEAN_MENTION_TEST.set(nullptr);
}

} // namespace
} // namespace quarnel::agent
