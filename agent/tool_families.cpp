/*
 * Decides which optional groups of tools join the offered list, by looking for signs of need in
 * the chat history. Word, issue-key and tool-call tests feed two paths: a scan of a whole history
 * into bits or facts, and HistoryToolFamilyGrowers, which asks for one family at a time. Facts
 * read earlier can seed the growers' readers, so both paths must judge a message alike. grow then
 * changes the offered list through tool_family_add or tool_remove. The growers hold a pointer to
 * the history, so they must be rebound when it moves and told when it is rewritten.
 */
#include "agent/tool_families.h"

#include "agent/agent_session.h"
#include "agent/agent_state.h"
#include "agent/attachment_rules.h"
#include "agent/context/fold_notes.h"
#include "agent/context/history_size.h"
#include "agent/history_scans.h"
#include "ai/usage.h"
#include "agent/history_facts.h"
#include "agent/memory/recall/recall_state.h"
#include "agent/step_helpers.h"
#include "agent/permissions/shell/command_prefixes.h"
#include "agent/run/harness_reads.h"
#include "agent/run/opening_notes.h"
#include "agent/tool_call_args.h"
#include "text/ascii_find.h"
#include "text/char_class.h"
#include "text/packed_rows.h"
#include "text/packed_texts.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <utility>

namespace quarnel::agent {

namespace {

// Names a row's text fields to the packer. The same callable is a parameter of the ROWS view
// below, so both sides visit the fields in one order, and a new text field of ToolFamilyRow has to
// be added here.
constexpr auto each_rows_text = [](auto& row, auto&& text) {
    text(row.family);
    text(row.name);
    text(row.description);
    text(row.schema);
};
// The rows of one family are offered together and in this order. The schemas are JSON inside C++
// strings, split over adjacent literals, so an edit must keep the braces and escaped quotes
// balanced across the pieces. The memory and sessions families have rows here too, though grow
// answers false for their names.
constexpr auto ROWS_PACKED = text::pack_rows(
    [] {
        return std::to_array<ToolFamilyRow>({
            {"ssh", "ssh_run",
             "Run command on host over a kept SSH connection; use instead of `bash ssh`. host: [user@]host[:port] or "
             "ssh config alias; several: a,b. Key auth only, no prompts; key: identity file; accept_new: trust a new "
             "host's key; jump: host to go through; stdin_file: local file as stdin.",
             "{\"type\":\"object\",\"properties\":{\"host\":{\"type\":\"string\"},\"command\":{\"type\":\"string\"},"
             "\"stdin\":{\"type\":\"string\"},\"stdin_file\":{\"type\":\"string\"},\"jump\":{\"type\":\"string\"},"
             "\"key\":{\"type\":\"string\"},\"accept_new\":{\"type\":\"boolean\"},\"timeout_ms\":{\"type\":\"integer\"}"
             "},\"required\":[\"host\",\"command\"]}"},
            {"ssh", "ssh_put", "Copy local file to host; a directory when local ends with /.",
             "{\"type\":\"object\",\"properties\":{\"host\":{\"type\":\"string\"},\"local\":{\"type\":\"string\"},"
             "\"remote\":{\"type\":\"string\"},\"key\":{\"type\":\"string\"},\"accept_new\":{\"type\":\"boolean\"},"
             "\"jump\":{\"type\":\"string\"},\"timeout_ms\":{\"type\":\"integer\"}},\"required\":[\"host\",\"local\","
             "\"remote\"]}"},
            {"ssh", "ssh_get", "Copy host's file here; a directory when local ends with /.",
             "{\"type\":\"object\",\"properties\":{\"host\":{\"type\":\"string\"},\"remote\":{\"type\":\"string\"},"
             "\"local\":{\"type\":\"string\"},\"key\":{\"type\":\"string\"},\"accept_new\":{\"type\":\"boolean\"},"
             "\"jump\":{\"type\":\"string\"},\"timeout_ms\":{\"type\":\"integer\"}},\"required\":[\"host\",\"remote\","
             "\"local\"]}"},
            {"ssh", "ssh_close", "Drop stuck connection (auto-closed on exit); no host: all.",
             "{\"type\":\"object\",\"properties\":{\"host\":{\"type\":\"string\"}}}"},
            {"gh", "gh", "Read-only GitHub CI/PR digest: ci_status, ci_failed, pr_summary.",
             "{\"type\":\"object\",\"properties\":{\"op\":{\"type\":\"string\",\"enum\":[\"ci_status\",\"ci_failed\","
             "\"pr_summary\"]},\"repo\":{\"type\":\"string\"},\"branch\":{\"type\":\"string\"},\"run_id\":{\"type\":"
             "\"string\"},\"pr\":{\"type\":\"string\"},\"limit\":{\"type\":\"integer\"}},\"required\":[\"op\"]}"},
            {"json_query", "json_query", "Inspect JSON/JSONL in-process: schema, sample, count_by, filter.",
             "{\"type\":\"object\",\"properties\":{\"path\":{\"type\":\"string\"},\"op\":{\"type\":\"string\",\"enum\":"
             "[\"schema\",\"sample\",\"count_by\",\"filter\"]},\"field\":{\"type\":\"string\"},\"fields\":{\"type\":"
             "\"string\"},\"equals\":{\"type\":\"string\"},\"contains\":{\"type\":\"string\"},\"offset\":{\"type\":"
             "\"integer\"},\"limit\":{\"type\":\"integer\"}},\"required\":[\"path\",\"op\"]}"},
            {"linear", "linear_search", "Search issues; mine/team/project filter.",
             "{\"type\":\"object\",\"properties\":{\"query\":{\"type\":\"string\"},\"mine\":{\"type\":\"boolean\"},"
             "\"team\":{\"type\":\"string\"},\"project\":{\"type\":\"string\"}}}"},
            {"linear", "linear_issue", "Read issue by ENG-123, id or URL.",
             "{\"type\":\"object\",\"properties\":{\"id\":{\"type\":\"string\"}},\"required\":[\"id\"]}"},
            {"linear", "linear_create", "Create Linear issue.",
             "{\"type\":\"object\",\"properties\":{\"title\":{\"type\":\"string\"},\"description\":{\"type\":"
             "\"string\"},\"team\":{\"type\":\"string\"},\"project\":{\"type\":\"string\"},\"milestone\":{\"type\":"
             "\"string\"},\"parent\":{\"type\":\"string\"},\"priority\":{\"type\":\"string\"}},\"required\":[\"title\"]"
             "}"},
            {"linear", "linear_update", "Update Linear issue or add blocks link.",
             "{\"type\":\"object\",\"properties\":{\"id\":{\"type\":\"string\"},\"state\":{\"type\":\"string\"},"
             "\"assignee\":{\"type\":\"string\"},\"priority\":{\"type\":\"string\"},\"title\":{\"type\":\"string\"},"
             "\"description\":{\"type\":\"string\"},\"project\":{\"type\":\"string\"},\"milestone\":{\"type\":"
             "\"string\"},\"parent\":{\"type\":\"string\"},\"blocks\":{\"type\":\"string\"}},\"required\":[\"id\"]}"},
            {"linear", "linear_comment", "Comment on issue.",
             "{\"type\":\"object\",\"properties\":{\"id\":{\"type\":\"string\"},\"body\":{\"type\":\"string\"}},"
             "\"required\":[\"id\",\"body\"]}"},
            {"linear", "linear_roadmap",
             "Manage Linear roadmaps: action list|preview|apply. Always preview before apply.",
             "{\"type\":\"object\",\"properties\":{\"action\":{\"type\":\"string\",\"enum\":[\"list\",\"preview\","
             "\"apply\"]},\"team\":{\"type\":\"string\"},\"project\":{\"type\":\"string\"},\"plan\":{\"type\":"
             "\"string\"}},\"required\":[\"action\"]}"},
            {"lean", "lean_check",
             "Verifies Lean 4 proofs with the embedded CIC kernel, strictly (no `sorry`, no custom axioms). Pass "
             "`code` or `path`.",
             "{\"type\":\"object\",\"properties\":{\"code\":{\"type\":\"string\",\"description\":\"Lean 4 source code "
             "to verify\"},\"path\":{\"type\":\"string\",\"description\":\"Path to a .lean file to verify\"}}}"},
            {"memory", "memory_write", "Save ≤1024, src<=512, pin<=8, global.",
             "{\"type\":\"object\",\"properties\":{\"key\":{\"type\":\"string\",\"description\":\"area.topic\"},"
             "\"text\":{\"type\":\"string\",\"description\":\"≤1024\"},\"source\":{\"type\":\"string\"},\"scope\":{"
             "\"type\":\"string\"},\"pinned\":{\"type\":\"boolean\"},\"deleted\":{\"type\":\"boolean\"},\"verify\":{"
             "\"type\":\"boolean\"}}}"},
            {"memory", "memory_search", "Search.",
             "{\"type\":\"object\",\"properties\":{\"query\":{\"type\":\"string\"},\"key\":{\"type\":\"string\"},"
             "\"archived\":{\"type\":\"boolean\"}}}"},
            {"sessions", "session_search", "Search sessions by query XOR read a hit by source_id/episode_key.",
             "{\"type\":\"object\",\"properties\":{\"query\":{\"type\":\"string\"},\"limit\":{\"type\":\"integer\"},"
             "\"source_id\":{\"type\":\"string\"},\"offset\":{\"type\":\"integer\"}}}"},
        });
    },
    each_rows_text);
constexpr text::RowsView<text::packed_rows<ROWS_PACKED, decltype(each_rows_text)>> ROWS{};

// Capital words that are often followed by a hyphen and a number, as in "UTF-8" or "SHA-256", and
// so have the shape of an issue key. The array size must grow with the list.
constexpr auto NOT_ISSUE_KEYS = text::pack_texts([] {
    return std::array<std::string_view, 26>{
        "UTF", "SHA", "ISO", "TLS", "RFC", "CVE", "AMD", "ARM", "GNU", "TCP", "UDP", "DNS", "SSH",
        "SSL", "API", "CPU", "GPU", "RAM", "XDG", "AES", "RSA", "PEM", "JWT", "SQL", "HTTP", "POSIX"};
});

// Such blocks can sit in messages of the user role without being the person's words, so they must
// not call for a family. The tag has to open the text; one further in does not count.
bool harness_block(std::string_view text)
{
    return text.starts_with("<memory from=\"quarnel\"") || text.starts_with("<note from=\"quarnel\"");
}

// Calls are tested in messages of any role, but text only in user messages, so what the model
// writes calls for nothing. The first hit ends the walk.
template <class CallTest, class TextTest>
bool message_shows(const ai::ChatMessage& message, CallTest call_test, TextTest text_test)
{
    for (const ai::ContentBlock& block : message.blocks) {
        if (const auto* call = std::get_if<ai::ToolUseBlock>(&block)) {
            if (call_test(*call))
                return true;
        } else if (const auto* text = std::get_if<ai::TextBlock>(&block)) {
            if (message.role == ai::Role::User && !harness_block(text->text) && text_test(text->text))
                return true;
        }
    }
    return false;
}

bool ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }

// Whether an issue key ("ENG-123") ends at this hyphen: two to ten capitals after no letter, digit
// or underscore, the hyphen, one to six digits, no letter after them.
bool issue_key_at(std::string_view text, size_t hyphen)
{
    size_t at = hyphen;
    while (at > 0 && ascii_upper(text[at - 1]))
        --at;
    const size_t count = hyphen - at;
    // The character before the capitals matters because the walk back stops at the first one that
    // is not a capital: in "xENG-1" it stops at "x", and the text is refused.
    if (count < 2 || count > 10 || (at > 0 && (text::is_ascii_alnum(text[at - 1]) || text[at - 1] == '_')))
        return false;
    size_t digits = hyphen + 1;
    while (digits < text.size() && text::is_ascii_digit(text[digits]))
        ++digits;
    // "ENG-1234567" has seven digits and is refused whole, not cut to six.
    const size_t digit_count = digits - hyphen - 1;
    if (digit_count < 1 || digit_count > 6)
        return false;
    // A letter after the digits refuses the key, as in "ENG-12a". Punctuation does not, so
    // "ENG-12." and "ENG-12-fix" both count.
    if (digits < text.size() && ((text[digits] >= 'a' && text[digits] <= 'z') || ascii_upper(text[digits])))
        return false;
    // The whole run of capitals is compared, so "SHA-1" is refused while "SHAX-1" is not.
    return std::ranges::find(NOT_ISSUE_KEYS, text.substr(at, count)) == NOT_ISSUE_KEYS.end();
}

// Whether the word "linear" found here stands alone.
bool linear_word_at(std::string_view said, size_t at)
{
    constexpr size_t SIZE = std::string_view("linear").size();
    // Refuses "nonlinear", "non-linear" and "linear-gradient". The underscore is tested on the
    // left side only, so a tool name such as "linear_search" counts as the word.
    const bool before_ok = at == 0 || !(text::is_ascii_alnum(said[at - 1]) || said[at - 1] == '-' || said[at - 1] == '_');
    const size_t end = at + SIZE;
    const bool after_ok = end >= said.size() || !(text::is_ascii_alnum(said[end]) || said[end] == '-');
    return before_ok && after_ok;
}

// One bit for each family, so that sets can be joined and masked. Lean has no bit, since its own
// installed test finds it and its answer can also be unknown.
enum : unsigned { FAMILY_SSH = 1, FAMILY_GH = 2, FAMILY_JSON = 4, FAMILY_LINEAR = 8 };

// The words of a person's text that call for a family, ASCII case ignored, each with its family;
// "linear" counts only standing alone.
struct FamilyWord {
    std::string_view word;
    unsigned family;
};
// No word stands for ssh, which only tool calls bring in. A match is reported by its index, so
// that index must find the same entry here and in FAMILY_WORD_TEXTS.
constexpr FamilyWord FAMILY_WORDS[] = {
    {"gh run", FAMILY_GH},         {"gh pr", FAMILY_GH},          {"github actions", FAMILY_GH},
    {"pull request", FAMILY_GH},   {"check-windows", FAMILY_GH},  {"check-linux", FAMILY_GH},
    {"check-macos", FAMILY_GH},    {".jsonl", FAMILY_JSON},       {".ndjson", FAMILY_JSON},
    {"json_query", FAMILY_JSON},   {"linear", FAMILY_LINEAR},
};
// Built from the table above in its order, which keeps the two indexes equal when words are added.
constexpr auto FAMILY_WORD_TEXTS = [] {
    std::array<std::string_view, std::size(FAMILY_WORDS)> words{};
    for (size_t k = 0; k < words.size(); ++k)
        words[k] = FAMILY_WORDS[k].word;
    return words;
}();
constexpr text::AsciiWordsNocase FAMILY_WORD_SET{FAMILY_WORD_TEXTS};

// Looked for from each hyphen, which most texts have few of.
bool issue_key_in(std::string_view text)
{
    for (size_t hyphen = text.find('-'); hyphen != std::string_view::npos; hyphen = text.find('-', hyphen + 1))
        if (issue_key_at(text, hyphen))
            return true;
    return false;
}

// The families among `wanted` a person's text calls for by its words (and issue keys), from one
// reading of the text for all the words.
unsigned text_families(std::string_view said, unsigned wanted)
{
    constexpr unsigned BY_WORDS = FAMILY_GH | FAMILY_JSON | FAMILY_LINEAR;
    unsigned found = 0;
    // Goes on from one character after each match, so a refused "linear" does not hide a later
    // good one: "nonlinear, then linear" is found at the second place. The loop ends early once no
    // wanted family is left to find.
    for (auto place = FAMILY_WORD_SET.find(said); place.at != std::string_view::npos && (wanted & BY_WORDS & ~found) != 0;
         place = FAMILY_WORD_SET.find(said, place.at + 1)) {
        const unsigned family = FAMILY_WORDS[place.word].family;
        if (family != FAMILY_LINEAR || linear_word_at(said, place.at))
            found |= family;
    }
    // Issue keys need a scan of their own, which is skipped when the word has already settled
    // Linear.
    if ((wanted & FAMILY_LINEAR) && !(found & FAMILY_LINEAR) && issue_key_in(said))
        found |= FAMILY_LINEAR;
    // The word set holds all families, so a search for GitHub words can meet ".jsonl" first and
    // set the JSON bit; the mask drops what was not asked for.
    return found & wanted;
}

bool gh_words_in(std::string_view said) { return text_families(said, FAMILY_GH) != 0; }
bool json_words_in(std::string_view said) { return text_families(said, FAMILY_JSON) != 0; }

// A service that fails counts as "no", so an error does not bring a tool in.
bool family_service_yes(const Result<bool>& answer) { return answer && *answer; }

} // namespace

// Rows already offered are left alone, so repeating the call adds no duplicates and returns false.
// An unknown family also gives false. True tells the caller that the list has changed.
bool tool_family_add(std::vector<ai::OfferedToolRow>& offered, std::string_view family)
{
    bool added = false;
    for (const ToolFamilyRow& row : ROWS)
        if (row.family == family && !tool_offered(offered, row.name)) {
            offered.push_back({std::string(row.name), std::string(row.description), std::string(row.schema)});
            added = true;
        }
    return added;
}

namespace {

// ssh_close alone is no sign of need. For shell calls the permission layer's hint is used as a
// plain test: its presence means the command is one the ssh tools could do, and its text is
// dropped. Arguments that do not parse call for nothing.
bool call_calls_for_ssh(const ai::ToolUseBlock& call)
{
    if (call.name == "ssh_run" || call.name == "ssh_put" || call.name == "ssh_get")
        return true;
    // A shell command that runs ssh or copies with scp.
    if (call.name != "bash" && call.name != "job_start")
        return false;
    const auto fields = json::tool_args_parse_text(call.arguments);
    if (!fields)
        return false;
    const std::optional<std::string_view> command = json::tool_arg_string(*fields, "command");
    return command && ssh_tool_hint_for_command(*command).has_value();
}

bool call_calls_for_gh(const ai::ToolUseBlock& call) { return tool_call_uses_gh(call.name, call.arguments); }
bool call_calls_for_json_query(const ai::ToolUseBlock& call) { return tool_call_works_on_json(call.name, call.arguments); }
bool call_calls_for_linear(const ai::ToolUseBlock& call) { return call.name.starts_with("linear_"); }

// The text test always says no, since a person's words do not bring in ssh.
bool message_calls_for_ssh(const ai::ChatMessage& message)
{
    return message_shows(message, call_calls_for_ssh, [](std::string_view) { return false; });
}

bool message_calls_for_gh(const ai::ChatMessage& message)
{
    return message_shows(message, call_calls_for_gh,
                         gh_words_in);
}

bool message_calls_for_json_query(const ai::ChatMessage& message)
{
    return message_shows(message, call_calls_for_json_query,
                         json_words_in);
}

bool message_calls_for_linear(const ai::ChatMessage& message)
{
    return message_shows(message, call_calls_for_linear,
                         text_calls_for_linear);
}

// The families among `wanted` the message calls for.
unsigned message_families(const ai::ChatMessage& message, unsigned wanted)
{
    // Gives the same verdicts as the message_calls_for functions, but for several families in one
    // walk. Change the two together: facts found here seed the readers that use those functions,
    // and a difference would make them skip a message they should match.
    unsigned families = 0;
    for (const ai::ContentBlock& block : message.blocks) {
        if (const auto* call = std::get_if<ai::ToolUseBlock>(&block)) {
            // The bit is tested first, because the call tests may parse arguments and split shell
            // lines, work that is wasted on a family nobody asked for.
            if ((wanted & FAMILY_SSH) && call_calls_for_ssh(*call))
                families |= FAMILY_SSH;
            if ((wanted & FAMILY_GH) && call_calls_for_gh(*call))
                families |= FAMILY_GH;
            if ((wanted & FAMILY_JSON) && call_calls_for_json_query(*call))
                families |= FAMILY_JSON;
            if ((wanted & FAMILY_LINEAR) && call_calls_for_linear(*call))
                families |= FAMILY_LINEAR;
        } else if (const auto* text = std::get_if<ai::TextBlock>(&block)) {
            // The same filter as in message_shows: a user message, and not a harness block.
            if (message.role != ai::Role::User || harness_block(text->text))
                continue;
            families |= text_families(text->text, wanted & ~FAMILY_SSH);
        }
    }
    return families & wanted;
}

} // namespace

bool text_calls_for_linear(std::string_view text) { return text_families(text, FAMILY_LINEAR) != 0; }

// Each message is asked only for the families still missing, and the walk ends when all four are
// found.
HistoryFamilies history_families(std::span<const ai::ChatMessage> history)
{
    constexpr unsigned ALL = FAMILY_SSH | FAMILY_GH | FAMILY_JSON | FAMILY_LINEAR;
    unsigned found = 0;
    for (size_t m = 0; m < history.size() && found != ALL; ++m)
        found |= message_families(history[m], ALL & ~found);
    return {.ssh = (found & FAMILY_SSH) != 0,
            .gh = (found & FAMILY_GH) != 0,
            .json_query = (found & FAMILY_JSON) != 0,
            .linear = (found & FAMILY_LINEAR) != 0};
}

// The facts of an empty history, and the right start for history_facts_read. The counts are
// engaged with their defaults, because an unset count would stay unset for good. Lean is a known
// "no" only if a test is installed; otherwise it stays unknown.
HistoryFacts history_facts_none()
{
    HistoryFacts none;
    none.counts.emplace();
    if (LEAN_MENTION_TEST.get())
        none.lean = false;
    return none;
}

// A cheap first test that may say yes too often: it looks for "://" in each text block, harness
// blocks included, and does not check what stands around it.
bool message_may_hold_address(const ai::ChatMessage& message)
{
    // The person's text is one of its text blocks, and copying it out is the dearer step.
    if (message.role != ai::Role::User)
        return false;
    return std::ranges::any_of(message.blocks, [](const ai::ContentBlock& block) {
        const auto* text = std::get_if<ai::TextBlock>(&block);
        return text && text->text.find("://") != std::string::npos;
    });
}

// Adds the messages to the counts passed in, so a history can be read in parts if they come in
// order, oldest first. The flags stay set once true, and their tests are then skipped.
HistoryCounts history_counts_read(std::span<const ai::ChatMessage> messages, HistoryCounts counts)
{
    for (const ai::ChatMessage& message : messages) {
        const bool words = person_words_of(message).has_value();
        counts.person_words += words ? 1 : 0;
        // Only the very first message of the history may set this, so the message count must still
        // be the old one here; it is raised at the end of the loop body.
        counts.first_person = counts.messages == 0 ? words : counts.first_person;
        counts.person_turns += person_turn_of(message) ? 1 : 0;
        counts.bytes = counts.bytes || std::ranges::any_of(message.blocks, attachment_holds_bytes);
        counts.addresses = counts.addresses || message_may_hold_address(message);
        counts.blank_texts += blank_texts_in(message.blocks);
        counts.calls_to_repair = counts.calls_to_repair || message_calls_need_repair(message);
        // The sum stops at its maximum, since a wrapped weight would make a huge history look
        // small.
        counts.weight = ai::saturating_add(counts.weight, message_size_estimate(message));
        counts.results += tool_results_in(message.blocks);
        counts.body_bytes += message_body_bytes(message);
        recall_state_note_message(message, counts.recalls);
        ++counts.messages;
    }
    return counts;
}

// Extends `before` by the messages that follow it. A family already known stays known and is not
// searched for again, the goal and flags carry over, and the result can serve as `before` for the
// next part.
HistoryFacts history_facts_read(std::span<const ai::ChatMessage> messages, const HistoryFacts& before)
{
    constexpr unsigned ALL = FAMILY_SSH | FAMILY_GH | FAMILY_JSON | FAMILY_LINEAR;
    const LeanMentionTest lean_test = LEAN_MENTION_TEST.get();
    // Without an installed test nothing could keep this answer up to date, so even a known earlier
    // one is dropped to unknown.
    std::optional<bool> lean = lean_test ? before.lean : std::nullopt;
    unsigned found = 0;
    for (const auto& [known, family] : {std::pair{before.ssh, FAMILY_SSH}, std::pair{before.gh, FAMILY_GH},
                                        std::pair{before.json_query, FAMILY_JSON}, std::pair{before.linear, FAMILY_LINEAR}})
        if (known)
            found |= family;
    // The adoption mends malformed call arguments before anything reads them: a message with
    // calls is read as it will stand then.
    std::string goal = before.goal;
    bool fold_note = before.fold_note;
    // Unknown counts stay unknown, because a count of the new messages alone would pass for the
    // total.
    const std::optional<HistoryCounts> counts =
        before.counts ? std::optional(history_counts_read(messages, *before.counts)) : std::nullopt;
    // A vector of one, since the repair works on a list of messages; it is reused for each message
    // that needs a copy.
    std::vector<ai::ChatMessage> mended(1);
    for (const ai::ChatMessage& message : messages) {
        // The newest goal wins, as history_goal_text_find reads it from the end.
        for (const ai::ContentBlock& block : message.blocks)
            if (const auto* text = std::get_if<ai::TextBlock>(&block)) {
                // A later goal overwrites an earlier one, so the walk must run from oldest to
                // newest. Only user messages set a goal, while a fold note counts in any role.
                if (message.role == ai::Role::User)
                    if (std::optional<std::string> set = message_goal_text(text->text))
                        goal = std::move(*set);
                fold_note = fold_note || fold_note_text(text->text);
            }
        // Comes after the goal and fold note, which have to be read from each message even when
        // nothing else is sought. An unknown lean answer counts as settled, since there is no test
        // to run.
        if (found == ALL && lean.value_or(true))
            continue;
        const ai::ChatMessage* read = &message;
        // Only messages that hold calls are copied for mending; the others are read in place.
        if (std::ranges::any_of(message.blocks,
                                [](const ai::ContentBlock& b) { return std::holds_alternative<ai::ToolUseBlock>(b); })) {
            mended[0] = message;
            history_repair_tool_calls(mended);
            read = &mended[0];
        }
        if (found != ALL)
            found |= message_families(*read, ALL & ~found);
        // Compares with a known "no", so neither an unknown nor a settled "yes" runs the test. A
        // known value here also implies that lean_test is installed.
        if (lean == false && lean_test(std::span<const ai::ChatMessage>(read, 1)))
            lean = true;
    }
    return {.ssh = (found & FAMILY_SSH) != 0,
            .gh = (found & FAMILY_GH) != 0,
            .json_query = (found & FAMILY_JSON) != 0,
            .linear = (found & FAMILY_LINEAR) != 0,
            .lean = lean,
            .goal = std::move(goal),
            .fold_note = fold_note,
            .counts = counts};
}

// Each family has its own reader, so what one has found says nothing about another. Lean is not
// answered here, and an unknown name gives false.
bool HistoryToolFamilyGrowers::history_calls_for(std::string_view family)
{
    const std::span<const ai::ChatMessage> history = *m_history;
    if (family == "ssh")
        return m_ssh_read.any(history, message_calls_for_ssh);
    if (family == "gh")
        return m_gh_read.any(history, message_calls_for_gh);
    if (family == "json_query")
        return m_json_read.any(history, message_calls_for_json_query);
    if (family == "linear")
        return m_linear_read.any(history, message_calls_for_linear);
    return false;
}

// Call it with facts that cover the current history, because it marks those messages as holding no
// match. A family that was found is not seeded, which leaves its reader to find the match itself.
// Lean is seeded only on a known "no", as unknown proves nothing.
void HistoryToolFamilyGrowers::history_facts_seed(const HistoryFacts& facts)
{
    const std::span<const ai::ChatMessage> history = *m_history;
    if (!facts.ssh)
        m_ssh_read.seed_unmatched(history);
    if (!facts.gh)
        m_gh_read.seed_unmatched(history);
    if (!facts.json_query)
        m_json_read.seed_unmatched(history);
    if (!facts.linear)
        m_linear_read.seed_unmatched(history);
    if (facts.lean == false)
        m_lean_read->seed_unmatched(history);
}

// What the readers remember belongs to the old messages. A reader added to the class must be
// cleared here too, or it would answer from text that is gone.
void HistoryToolFamilyGrowers::history_rewritten()
{
    m_ssh_read.forget();
    m_gh_read.forget();
    m_json_read.forget();
    m_linear_read.forget();
    m_lean_read->forget();
}

// True means the offered list was changed, not that the family is offered. `asked` matters for
// lean alone.
Result<bool> HistoryToolFamilyGrowers::grow(std::string_view family, std::vector<ai::OfferedToolRow>& offered,
                                            bool asked)
{
    const std::span<const ai::ChatMessage> history = *m_history;
    // These families ride on a base tool: without bash there is no ssh or gh, and without read no
    // json_query. The history is not consulted at this point.
    if (family == "ssh" || family == "gh")
        return tool_offered(offered, "bash") && tool_family_add(offered, family);
    if (family == "json_query")
        return tool_offered(offered, "read") && tool_family_add(offered, family);
    if (family == "linear") {
        // Until the history calls for Linear the flag stays set, so a later call looks again.
        if (!linear_wanted || !history_calls_for("linear"))
            return false;
        // Cleared before the client is asked, so the question is not repeated at each call. A "no"
        // or an error also releases the callback.
        linear_wanted = false;
        if (!linear_client_ready || !family_service_yes(linear_client_ready())) {
            linear_client_ready = nullptr;
            return false;
        }
        return tool_family_add(offered, "linear");
    }
    if (family == "lean") {
        const bool offered_now = tool_offered(offered, "lean_check");
        // Unasked, lean can only be added, and only when forced; the evidence is not consulted and
        // nothing is removed.
        if (!asked)
            return !offered_now && lean_forced && tool_family_add(offered, "lean");
        const bool evidence = lean_evidence && family_service_yes(lean_evidence(history));
        // Taken away only between turns, when it is neither forced nor supported by evidence.
        // During a running turn the tool stays, even if its evidence is gone.
        if (offered_now)
            return !lean_forced && !evidence && !turn_running && tool_remove(offered, "lean_check");
        return (lean_forced || evidence) && tool_family_add(offered, "lean");
    }
    return false;
}

platform::Installed<LeanMentionTest> LEAN_MENTION_TEST;

// Maps the outward names to family names: "github" to "gh" and "json" to "json_query". Other
// names, Linear included, answer false.
Result<bool> HistoryToolFamilyGrowers::history_mentions(std::string_view what)
{
    if (what == "ssh")
        return history_calls_for("ssh");
    if (what == "github")
        return history_calls_for("gh");
    if (what == "json")
        return history_calls_for("json_query");
    return false;
}

// Makes the growers on first use and points existing ones at the given history. The result is
// owned by tools.growers, so it must not be kept beyond that. It is null when growers of another
// class are installed, and callers have to test for that.
HistoryToolFamilyGrowers* history_growers_of(AgentToolState& tools, const std::vector<ai::ChatMessage>* history)
{
    if (!tools.growers) {
        auto own = std::make_shared<HistoryToolFamilyGrowers>(history);
        HistoryToolFamilyGrowers* made = own.get();
        tools.growers = std::move(own);
        return made;
    }
    auto* own = dynamic_cast<HistoryToolFamilyGrowers*>(tools.growers.get());
    if (own)
        own->history_rebind(history);
    return own;
}

// Needed when the agent's history has a new address, as the growers keep a plain pointer to it. It
// creates nothing, and growers of another class are left alone.
void history_growers_rebind(AgentState& agent)
{
    AgentToolState& tools = agent_turn_scratch(agent).assembly.tools;
    if (auto* own = dynamic_cast<HistoryToolFamilyGrowers*>(tools.growers.get()))
        own->history_rebind(&agent.history.messages());
}

// Switching on records the wish, and the row itself is added by grow's forced path; switching off
// removes the row at once.
void lean_forcing_set(AgentState& agent, bool on)
{
    AgentTurnScratch& scratch = agent_turn_scratch(agent);
    AgentToolState& tools = scratch.assembly.tools;
    if (HistoryToolFamilyGrowers* own = history_growers_of(tools, &agent.history.messages()))
        own->lean_forced = on;
    const bool offered = tool_offered(tools.offered_tools, "lean_check");
    // When switching on, a tool not yet offered counts as a change ahead of its arrival. When
    // switching off, tool_remove's answer tells whether there was a row to take away.
    const bool changed = on ? !offered : tool_remove(tools.offered_tools, "lean_check");
    // Marked only if a turn has started; before that, there is no turn whose tool list could
    // differ.
    if (changed && scratch.run.turn_started_at)
        tools.prefix_changed = true;
}

} // namespace quarnel::agent
