#include "agent/pair/pair_prompts.h"

#include "state/lang/lang.h"
#include "state/models/model_ref.h"
#include "text/ascii.h"
#include "text/number.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <limits>

namespace quarnel::agent {

namespace {

constexpr size_t ASK_EXCERPT_MAX = 2048;
constexpr size_t ASK_CONTEXT_MAX = 4096;
constexpr size_t ASK_QUESTION_MAX = 2048;
constexpr size_t ASK_EXCERPTS_MAX = 6;
constexpr size_t ASK_EXCERPT_BUDGET = 12289;
constexpr std::string_view MAX_TEXT = "100"; // PAIR_ROUNDS_MAX

bool has_inner_white_space(std::string_view text)
{
    return text::split_first_unicode_word(text).word.size() != text.size();
}

std::optional<PairCommand> pair_keyword(std::string_view word)
{
    const std::string lower = text::ascii_lower(word);
    if (lower == "status")
        return PairCommandStatus{};
    if (lower == "pause")
        return PairCommandPause{};
    if (lower == "resume")
        return PairCommandResume{};
    if (lower == "stop" || lower == "off" || lower == "end")
        return PairCommandStop{};
    if (lower == "pass" || lower == "next")
        return PairCommandPass{};
    if (lower == "swap")
        return PairCommandSwap{};
    return std::nullopt;
}

// A partner mention ("@B ...") and an e-mail-like word begin the task instead.
bool pair_partner_reference(std::string_view word)
{
    const size_t at = word.rfind('@');
    if (at == std::string_view::npos || word.starts_with("@A") || word.starts_with("@B") || at + 1 == word.size())
        return false;
    if (word.substr(at + 1).find('.') != std::string_view::npos)
        return false;
    return state::model_ref_parse(word).has_value();
}

bool option_word(std::string_view rest, std::string_view option)
{
    if (!rest.starts_with(option))
        return false;
    const std::string_view after = rest.substr(option.size());
    return after.empty() || text::trim_unicode_white_space_start(after).size() != after.size();
}

// The rounds value word: an optional "+" and decimal digits within 2..100.
std::variant<uint32_t, PairCommandError> rounds_value(std::string_view word)
{
    const std::optional<uint64_t> value = text::parse_u64(word, text::LeadingPlus::allowed);
    if (!value || *value > std::numeric_limits<uint32_t>::max())
        return PairCommandError{state::translate_filled("invalid --rounds value `{}` (expected 2..={})", {word, MAX_TEXT})};
    if (*value < PAIR_ROUNDS_MIN || *value > PAIR_ROUNDS_MAX)
        return PairCommandError{state::translate_filled("--rounds must be between 2 and {} (got {})", {MAX_TEXT, std::to_string(*value)})};
    return static_cast<uint32_t>(*value);
}

std::string closing_paragraph(const PairState& state, std::string_view other)
{
    if (state.discuss && state.turn == 0)
        return state::fill_placeholders("\nDiscussion turn (Turn 1 \u2014 plan only, NO file edits yet): inspect the codebase read-only, address "
            "Partner {} directly with a concrete plan, key trade-offs, and 1\u20133 focused questions (you may also "
            "call `ask_partner` for a quick mid-turn check). Do NOT edit or write any files in this turn, and do NOT "
            "write a final report to the user. End with `PAIR: continue`.", {other});
    if (state.done_streak == 1)
        return state::fill_placeholders("\nPartner {} signaled `PAIR: done`. Independently verify the code and tests; if everything is verified "
            "and needs no further edits, write a concise closing summary for the user and end with `PAIR: done`. "
            "Otherwise address Partner {} directly with the issues you found or fixed and end with `PAIR: continue`.",
            {other, other});
    if (state.discuss && state.turn == 1)
        return state::fill_placeholders("\nPartner {} proposed the initial plan above. Address Partner {} directly: critique or refine the plan, "
            "answer their questions, state the agreed approach, and begin implementing/editing files and running "
            "checks now (or push back with counter-arguments if you disagree). End with `PAIR: done` ONLY when the "
            "task is completely verified and needs no further edits; otherwise end with `PAIR: continue`.",
            {other, other});
    return state::fill_placeholders("\nAddress Partner {} directly: build on or critique their changes and arguments, answer any open questions, "
        "and run verification checks. End with `PAIR: done` (with a concise closing summary for the user) ONLY when "
        "the task is completely verified and needs no further edits; otherwise end with `PAIR: continue`.", {other});
}

// The message's non-empty texts, trimmed and joined by line breaks.
std::string message_text(const ai::ChatMessage& message)
{
    std::string joined;
    for (const ai::ContentBlock& block : message.blocks) {
        const auto* text = std::get_if<ai::TextBlock>(&block);
        if (!text)
            continue;
        const std::string_view trimmed = text::trim_unicode_white_space(text->text);
        if (trimmed.empty())
            continue;
        if (!joined.empty())
            joined += '\n';
        joined += trimmed;
    }
    return joined;
}

} // namespace

PairCommand pair_command_parse(std::string_view text)
{
    std::string_view rest = text::trim_unicode_white_space(text);
    if (rest.empty())
        return PairCommandStatus{};
    if (!has_inner_white_space(rest))
        if (std::optional<PairCommand> keyword = pair_keyword(rest))
            return *keyword;
    PairCommandStart start;
    while (!rest.empty()) {
        const bool long_rounds = rest.starts_with("--rounds") && rest.size() > 8 && (rest[8] == ' ' || rest[8] == '=');
        const bool short_rounds = rest.starts_with("-r ");
        if (long_rounds || short_rounds || rest == "--rounds" || rest == "-r") {
            const size_t skip = long_rounds ? 9 : short_rounds ? 3 : rest.size();
            const text::FirstWord value =
                text::split_first_unicode_word(text::trim_unicode_white_space_start(rest.substr(skip)));
            auto rounds = rounds_value(value.word);
            if (auto* error = std::get_if<PairCommandError>(&rounds))
                return *error;
            start.rounds = std::get<uint32_t>(rounds);
            rest = value.rest;
            continue;
        }
        if (option_word(rest, "--no-discuss") || option_word(rest, "--discuss")) {
            start.discuss = rest.starts_with("--discuss");
            rest = text::split_first_unicode_word(rest).rest;
            continue;
        }
        const text::FirstWord word = text::split_first_unicode_word(rest);
        if (!start.model && !word.rest.empty() && pair_partner_reference(word.word)) {
            start.model = std::string(word.word);
            rest = word.rest;
            continue;
        }
        break;
    }
    start.task = std::string(text::trim_unicode_white_space(rest));
    if (start.task.empty())
        return PairCommandError{std::string(TEXT_PAIR_USAGE)};
    return start;
}

std::string pair_turn_prompt(const PairState& state, PairSide side)
{
    const PairSide other = pair_side_other(side);
    const std::string_view x = pair_side_letter(side);
    const std::string_view y = pair_side_letter(other);
    const uint32_t round = state.turn == std::numeric_limits<uint32_t>::max() ? state.turn : state.turn + 1;
    std::string prompt = "<pair from=\"quarnel\">\n";
    prompt += state::fill_placeholders("You are Partner {} ({}) in an equal-rights Ping-Pong pair programming session with Partner "
                          "{} ({}).\n", {x, pair_model(state, side), y, pair_model(state, other)});
    prompt += state::fill_placeholders("Round {}/{}. Both partners have full tools and share the workspace.\n", {std::to_string(round), std::to_string(state.max_turns)});
    prompt += state::fill_placeholders("Dialogue rules: address Partner {} directly as an equal peer \u2014 respond to their specific points, "
        "questions, and edits, critique or negotiate trade-offs, and coordinate the next step. Do NOT write a "
        "user-facing progress report or restate the whole task from scratch on intermediate turns; write a concise "
        "user-facing summary ONLY when closing with `PAIR: done`.\n", {y});
    prompt += state::fill_placeholders("Mid-turn alignment: call `ask_partner(question, context?)` (fast text-only reply from Partner {}, up to "
        "{}/turn) whenever you want quick alignment or a sanity check before editing, instead of guessing alone or "
        "spending an entire turn on one question.\n", {y, std::to_string(PAIR_ASKS_PER_TURN)});
    prompt += state::fill_placeholders("Task: {}{}\n", {state.task, closing_paragraph(state, y)});
    prompt += "Do not emit `<quarnel-follow-ups>` on intermediate pair turns (if also in `/goal`, place any "
              "`<quarnel-follow-ups>` line immediately before the final `PAIR:` / `GOAL:` markers and write no prose "
              "after `PAIR:`).\n";
    prompt += "</pair>";
    return prompt;
}

AskPartnerRequest ask_partner_request_build(PairSide asking, std::string_view answering_model, std::string_view task,
                                            const std::vector<ai::ChatMessage>& history, std::string_view question,
                                            std::optional<std::string_view> context)
{
    const std::string_view q = pair_side_letter(asking);
    const std::string_view r = pair_side_letter(pair_side_other(asking));
    AskPartnerRequest request;
    request.system = state::fill_placeholders("You are Partner {} ({}) in a live pair-programming session with Partner {}. Partner {} is asking you a "
        "quick mid-turn alignment question while holding the floor. Reply directly to Partner {} in a concise, "
        "concrete, text-only answer (no tools, no `PAIR:` control lines, no user-facing report). State your "
        "recommendation, trade-offs, or objections clearly.", {r, answering_model, q, q, q});

    std::string text = "Pair task: ";
    text += text::trim_unicode_white_space(task);
    std::vector<std::string> excerpts; // newest first
    size_t total = 0;
    for (auto message = history.rbegin(); message != history.rend(); ++message) {
        const std::string joined = message_text(*message);
        if (joined.empty())
            continue;
        std::string excerpt = message->role == ai::Role::Assistant ? "[You] " : "[User/Partner] ";
        excerpt += text::truncate_with_ellipsis(joined, ASK_EXCERPT_MAX);
        if (!excerpts.empty() && total + excerpt.size() >= ASK_EXCERPT_BUDGET)
            break;
        total += excerpt.size() + 2;
        excerpts.push_back(std::move(excerpt));
        if (excerpts.size() == ASK_EXCERPTS_MAX)
            break;
    }
    if (!excerpts.empty()) {
        text += "\n\nRecent session context:\n";
        for (auto excerpt = excerpts.rbegin(); excerpt != excerpts.rend(); ++excerpt) {
            if (excerpt != excerpts.rbegin())
                text += "\n\n";
            text += *excerpt;
        }
    }
    if (context) {
        const std::string_view trimmed = text::trim_unicode_white_space(*context);
        if (!trimmed.empty()) {
            text += state::fill_placeholders("\n\nContext from Partner {}:\n", {q});
            text += text::truncate_with_ellipsis(trimmed, ASK_CONTEXT_MAX);
        }
    }
    text += state::fill_placeholders("\n\nQuestion from Partner {}:\n", {q});
    text += text::truncate_with_ellipsis(text::trim_unicode_white_space(question), ASK_QUESTION_MAX);
    request.message = ai::ChatMessage{ai::Role::User, {ai::TextBlock{std::move(text)}}};
    return request;
}

} // namespace quarnel::agent
