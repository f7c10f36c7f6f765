/*
 * Runs three of the agent's tools from the raw JSON text of their arguments: a note card, a Lean
 * check and a question to the pair partner. Each run walks the members of the object once, keeps
 * the first value of a repeated key, skips keys it does not know, and then checks what it read.
 * What leaves a run besides its result (the pending note, the pending Lean record, the partner
 * exchange) is written only near the end, so a refused call leaves an earlier one in place.
 * Refusals come back as error outcomes.
 */
#include "turn/own_tools.h"

#include "ai/secrets.h"
#include "json/reader.h"
#include "text/ascii.h"
#include "text/packed_texts.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "tools/cards/note_card.h"
#include "tools/fsutil/judged_open.h"

#include <algorithm>
#include <array>

namespace quarnel::turn {

namespace {

constexpr std::string_view TEXT_NOTE_NOT_OBJECT = "invalid drovik_note args: expected JSON object";
constexpr std::string_view TEXT_NOTE_BAD = "invalid drovik_note args";
constexpr std::string_view TEXT_NOTE_KIND =
    "invalid drovik_note kind: expected summary, decision, plan, incident, or reference";
constexpr std::string_view TEXT_NOTE_EMPTY = "drovik_note requires non-empty `title` and `text`";
constexpr std::string_view TEXT_NOTE_SECRET = "refused drovik_note: looks like it contains a secret or token";
// Lower case only, because `drovik_note_run` lowers the given kind before it looks here.
constexpr auto NOTE_KINDS = text::pack_texts([] {
    return std::array<std::string_view, 5>{"summary", "decision", "plan", "incident", "reference"};
});

// A string value (escapes decoded) or null (none); any other value is an error.
json::JsonResult<std::optional<std::string>> optional_string(json::JsonReader& reader)
{
    // The first character only picks the branch; a broken null or string still fails in the read
    // below and ends the whole argument walk.
    if (reader.peek() == 'n') {
        if (auto null = json::json_read_null(reader); !null)
            return std::unexpected(null.error());
        return std::optional<std::string>{};
    }
    auto raw = json::json_read_string(reader);
    if (!raw)
        return std::unexpected(raw.error());
    // The raw string still holds its escapes, so the text is decoded into a buffer of its own.
    std::string text;
    if (auto decoded = json::json_unescape_into(raw->bytes, text); !decoded)
        return std::unexpected(decoded.error());
    return std::optional<std::string>(std::move(text));
}

// `new`: a boolean, or "true"/"false" in any case; anything else leaves it unset.
json::JsonResult<std::optional<bool>> fresh_flag(json::JsonReader& reader)
{
    // Only a broken value is an error here. A well-formed value of the wrong kind counts as unset,
    // so the caller falls back to its default for the note's kind.
    const int next = reader.peek();
    if (next == 't' || next == 'f') {
        auto value = json::json_read_bool(reader);
        if (!value)
            return std::unexpected(value.error());
        return std::optional<bool>(*value);
    }
    if (next == '"') {
        auto raw = json::json_read_string(reader);
        if (!raw)
            return std::unexpected(raw.error());
        const std::string word = json::json_raw_text(*raw);
        if (text::ascii_equal_nocase(word, "true"))
            return std::optional<bool>(true);
        if (text::ascii_equal_nocase(word, "false"))
            return std::optional<bool>(false);
        // Some other word, such as "yes": the string is already read, so there is nothing left to
        // skip.
        return std::optional<bool>{};
    }
    // Numbers, null, arrays and objects must still be read past, or the walk would not stand at
    // the next member.
    if (auto skipped = json::json_skip_value(reader); !skipped)
        return std::unexpected(skipped.error());
    return std::optional<bool>{};
}

// True for no value, an empty text and one made only of Unicode white space, so a caller that got
// false may dereference the optional.
bool blank(const std::optional<std::string>& text)
{
    return !text || text::trim_unicode_white_space(*text).empty();
}

} // namespace

// The checks run from shape to content: object, members, kind, empty fields, secrets. `pending` is
// assigned only after all of them pass.
tools::ToolOutcome drovik_note_run(std::string_view arguments, std::optional<NoteCardRequest>& pending)
{
    json::JsonReader reader(arguments);
    if (reader.peek() != '{')
        return tools::tool_error(std::string(TEXT_NOTE_NOT_OBJECT));
    std::optional<std::string> title, brief, kind, body;
    std::optional<bool> fresh;
    bool seen_title = false, seen_brief = false, seen_kind = false, seen_text = false, seen_new = false;
    const auto read = json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        // A repeated key is still read, so the reader moves on and a broken repeat fails, but its
        // value is dropped. A null counts as the first value: with title null and then title "A",
        // the title stays unset and the call is refused as empty.
        const auto take = [&](bool& seen, std::optional<std::string>& slot) -> json::JsonResult<void> {
            auto value = optional_string(reader);
            if (!value)
                return std::unexpected(value.error());
            if (!seen)
                slot = std::move(*value);
            seen = true;
            return {};
        };
        if (json::json_key_equals(key, "title"))
            return take(seen_title, title);
        if (json::json_key_equals(key, "brief"))
            return take(seen_brief, brief);
        if (json::json_key_equals(key, "kind"))
            return take(seen_kind, kind);
        if (json::json_key_equals(key, "text"))
            return take(seen_text, body);
        if (json::json_key_equals(key, "new")) {
            auto value = fresh_flag(reader);
            if (!value)
                return std::unexpected(value.error());
            if (!seen_new)
                fresh = *value;
            seen_new = true;
            return {};
        }
        return json::json_skip_value(reader);
    });
    if (!read)
        return tools::tool_error(std::string(TEXT_NOTE_BAD));
    // A missing or null kind is accepted as none. "Decision" becomes "decision" and passes, while
    // an empty string is refused because it is not in the list.
    if (kind) {
        *kind = text::ascii_lower(*kind);
        if (std::find(NOTE_KINDS.begin(), NOTE_KINDS.end(), *kind) == NOTE_KINDS.end())
            return tools::tool_error(std::string(TEXT_NOTE_KIND));
    }
    // This has to come before the lines below, which dereference both the title and the body
    // without asking again.
    if (blank(title) || blank(body))
        return tools::tool_error(std::string(TEXT_NOTE_EMPTY));
    // The free texts are scanned in one go, joined by line feeds. The kind is left out because by
    // now it can only be one of the listed words.
    if (ai::text_has_secret_material(*title + "\n" + brief.value_or("") + "\n" + *body))
        return tools::tool_error(std::string(TEXT_NOTE_SECRET));
    // An explicit flag wins. Without one, a decision or an incident gives true and the other
    // kinds, or no kind, give false: kind "plan" with new "TRUE" is fresh, kind "incident" with
    // new false is not.
    const bool fresh_card = fresh.value_or(kind == "decision" || kind == "incident");

    std::string result = "queued note `" + *title
        + "` for drovik (delivered asynchronously over OSC; delivery errors are reported in the TUI)";
    // Problems do not refuse the card; they are listed under the queued message so the model
    // learns what will look different.
    const std::vector<std::string> problems = tools::notecard_problems(*body);
    if (!problems.empty()) {
        result += "\nNot shown as written:";
        for (const std::string& problem : problems)
            result += "\n- " + problem;
    }
    // The title and body are moved out here, so the result text and the problem scan, which read
    // them, have to come first.
    pending = NoteCardRequest{std::move(*title), std::move(brief), std::move(kind), std::move(*body), fresh_card};
    return tools::tool_text(std::move(result));
}

// Read afresh by each `lean_check_run`, so a checker installed later serves the next call.
platform::Installed<LeanToolChecker> LEAN_TOOL_CHECKER;

// Picks the input, asks the installed checker, then completes the record it returns. A check that
// ran but found the proof wanting still stores its record; only a call that could not be checked
// leaves `pending` as it was.
tools::ToolOutcome lean_check_run(std::string_view arguments, const std::filesystem::path& working_dir,
                                  std::optional<LeanCheckRecord>& pending)
{
    json::JsonReader reader(arguments);
    std::optional<std::string> code, path;
    bool seen_code = false, seen_path = false;
    const auto read = json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        // Both known keys share the code below, and this flag picks the slot and its seen mark.
        // Unlike the note's members, they are read as plain strings with no branch for null.
        const bool is_code = json::json_key_equals(key, "code");
        if (!is_code && !json::json_key_equals(key, "path"))
            return json::json_skip_value(reader);
        auto raw = json::json_read_string(reader);
        if (!raw)
            return std::unexpected(raw.error());
        bool& seen = is_code ? seen_code : seen_path;
        if (!seen)
            (is_code ? code : path) = json::json_raw_text(*raw);
        seen = true;
        return {};
    });
    if (!read)
        return tools::tool_error("invalid lean_check args: " + json::json_error_text(read.error()));
    LeanCheckInput input;
    std::string label;
    // With both given, the path is checked and the code is ignored. The checker gets the resolved
    // path, while the label keeps the path as the caller wrote it.
    if (path) {
        const std::filesystem::path given(*path);
        // The checker opens the file by its name: the name of the place judged, links resolved.
        tools::FsResult<std::filesystem::path> judged =
            tools::judged_search_root(given.is_absolute() ? given : working_dir / given);
        if (!judged)
            return tools::tool_error(judged.error().text);
        input.path = std::move(*judged);
        label = *path;
    } else if (code) {
        input.code = std::move(code);
        input.base = working_dir;
        label = "inline";
    } else {
        return tools::tool_error("lean_check requires either `code` (Lean 4 source) or `path` (path to `.lean` file)");
    }
    // An empty slot turns into a ready error, so a missing checker and a failed check leave
    // through the same return below.
    const LeanToolChecker checker = LEAN_TOOL_CHECKER.get();
    Result<LeanCheckRecord> checked =
        checker ? checker(input) : Result<LeanCheckRecord>(std::unexpected(Error::not_available("lean_check")));
    if (!checked)
        return tools::tool_error(checked.error().message());
    checked->source = std::move(label);
    checked->origin = agent::LeanOrigin::Tool;
    // Sorting comes first because `std::unique` drops only equal neighbours: b, a, b becomes a, b,
    // b and then a, b.
    std::sort(checked->axioms.begin(), checked->axioms.end());
    checked->axioms.erase(std::unique(checked->axioms.begin(), checked->axioms.end()), checked->axioms.end());
    tools::ToolOutcome outcome = tools::tool_text(checked->summary);
    // One sorry, custom axiom or failure is enough to flag the verdict as an error, though its
    // text is still the summary.
    outcome.is_error = checked->sorry != 0 || checked->custom_axiom != 0 || checked->fail != 0;
    pending = std::move(*checked);
    return outcome;
}

// Bad arguments, an empty question and a reached limit are answered without asking the partner,
// and none of them uses up a question.
tools::ToolOutcome ask_partner_run(agent::PairConnector& connector, uint8_t& asked, std::string_view arguments,
                                   std::vector<PartnerExchange>& exchanges)
{
    json::JsonReader reader(arguments);
    std::optional<std::string> question, context;
    bool seen_question = false, seen_context = false;
    const auto read = json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        const bool is_question = json::json_key_equals(key, "question");
        if (!is_question && !json::json_key_equals(key, "context"))
            return json::json_skip_value(reader);
        // `optional_string` would accept null as no value, which is fine for the context but not
        // for the question, so anything but a string goes to a read that fails on it.
        if (is_question && reader.peek() != '"') {
            // The question must be text.
            auto raw = json::json_read_string(reader);
            return std::unexpected(raw.error());
        }
        auto value = optional_string(reader);
        if (!value)
            return std::unexpected(value.error());
        bool& seen = is_question ? seen_question : seen_context;
        if (!seen)
            (is_question ? question : context) = std::move(*value);
        seen = true;
        return {};
    });
    if (!read)
        return tools::tool_error("invalid ask_partner arguments: " + json::json_error_text(read.error()));
    // A view into `question`, which therefore must stay unchanged until the exchange is recorded.
    std::string_view asked_text = question ? text::trim_unicode_white_space(*question) : std::string_view{};
    if (asked_text.empty())
        return tools::tool_error("ask_partner requires a non-empty `question`");
    // The cut never splits a character: if a two-byte one starts at byte 2047, the text ends
    // before it at 2047 bytes.
    asked_text = asked_text.substr(0, text::utf8_floor_boundary(asked_text, std::min(asked_text.size(), ASK_PARTNER_QUESTION_MAX)));
    if (asked >= ASK_PARTNER_LIMIT)
        return tools::tool_error("ask_partner limit reached (" + std::to_string(ASK_PARTNER_LIMIT) + "/"
                                 + std::to_string(ASK_PARTNER_LIMIT)
                                 + " this turn): finish your current turn and hand the floor to your partner.");
    // Counted before the partner is asked, so a failed answer also costs one of the questions of
    // the turn.
    ++asked;
    std::optional<std::string_view> given;
    if (context)
        given = *context;
    Result<std::string> answer = connector.answer(asked_text, given);
    if (!answer)
        return tools::tool_error("ask_partner failed: " + answer.error().message());
    // Records the trimmed and shortened question, the one the partner saw. The answer is copied
    // here because the next line moves it away.
    exchanges.push_back({std::string(asked_text), *answer});
    return tools::tool_text(std::move(*answer));
}

} // namespace quarnel::turn
