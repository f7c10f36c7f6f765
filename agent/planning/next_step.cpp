// agent/planning/next_step.cpp: the /next request texts and the reader of its answer.
#include "agent/planning/next_step.h"

#include "agent/journal/records/goal_text.h"
#include "text/ascii.h"
#include "text/lines.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::agent {

const std::string_view NEXT_STEP_SYSTEM_PROMPT =
    "You are deciding the single best concrete next step for an active coding/ops CLI session (/next).\n"
    "Decide what you yourself would definitely do next right now given the session history and <session-state>.\n"
    "Rules:\n"
    "- Prefer unfinished failures, blocked checks, active todo steps, marked follow-ups, or unverified edits over "
    "inventing busywork.\n"
    "- If nothing concrete remains, output VERDICT: done with an empty PROMPT.\n"
    "- If work is already running and must finish first, output VERDICT: wait.\n"
    "- If progress requires a human decision or approval, output VERDICT: blocked and state the exact decision "
    "needed.\n"
    "- When VERDICT: act, write ONE concrete, ready-to-send prompt in the user's language.\n"
    "- You may bundle 2-3 tightly coupled items ONLY when they share one coherent objective and one verification "
    "check; put independent topics in DEFERRED.\n"
    "- Respect project rules and active session duties; never propose destructive or unapproved ship/push/commit "
    "actions unless already requested.\n"
    "- Never call tools. Output ONLY the exact sectioned format below (no code fences, no intro, no outro):\n"
    "VERDICT: act | wait | blocked | done\n"
    "MODE: turn | goal\n"
    "PROMPT:\n"
    "<ready-to-send next prompt in the user's language; leave empty for done>\n"
    "WHY:\n"
    "- <1-3 concise facts from the session explaining why this is next>\n"
    "DEFERRED: <optional 1 line for items intentionally left for later>";

namespace {

constexpr std::string_view INLINE_REQUEST =
    "<next-request>\n"
    "Side request from the person (/next): do NOT execute work or call any tool. Looking at this conversation, "
    "project rules, active duties, and <session-state> below, decide what single concrete next step you would "
    "definitely take right now (or bundle 2-3 tightly coupled items sharing one verification boundary). If nothing "
    "remains, say VERDICT: done (empty PROMPT). If work is running, say VERDICT: wait. If a human decision is "
    "needed, say VERDICT: blocked.\n"
    "Write PROMPT, WHY, and DEFERRED in the user's language (fallback language noted in <session-state>). Reply "
    "ONLY with these exact headers and nothing else:\n"
    "VERDICT: act | wait | blocked | done\n"
    "MODE: turn | goal\n"
    "PROMPT:\n"
    "<ready-to-send next prompt; empty for done>\n"
    "WHY:\n"
    "- <1-3 concise session facts>\n"
    "DEFERRED: <optional 1 line>\n"
    "</next-request>";

constexpr size_t STATE_BLOCK_CAP = 8192;
constexpr size_t EXCERPT_BUDGET = 24576;
constexpr size_t TEXT_CAP_LAST_ANSWER = 4096;
constexpr size_t TEXT_CAP = 2048;
constexpr size_t TOOL_ARGUMENTS_CAP = 240;
constexpr size_t TOOL_RESULT_TAIL = 1536;
constexpr size_t WHY_MAX = 4;

std::string_view next_trimmed(std::string_view text)
{
    return text::trim_unicode_white_space(text);
}

void next_push_clipped(std::string& out, std::string_view text, size_t limit)
{
    out += text_clip_bytes(next_trimmed(text), limit);
}

struct NextNamedList {
    std::string_view name;
    const std::vector<std::string>* items;
    size_t count;
    size_t limit;
};

void next_push_list(std::string& out, const NextNamedList& list)
{
    if (list.items->empty())
        return;
    out.append(list.name).append(":\n");
    for (size_t i = 0; i < list.items->size() && i < list.count; ++i) {
        if (next_trimmed((*list.items)[i]).empty())
            continue;
        out += "- ";
        next_push_clipped(out, (*list.items)[i], list.limit);
        out += '\n';
    }
}

void next_push_todo_open(std::string& out, std::span<const TodoStep> steps)
{
    bool any = false;
    size_t written = 0;
    for (const TodoStep& step : steps) {
        if (step.state == TodoState::Done)
            continue;
        if (!any) {
            out += "todo_open:\n";
            any = true;
        }
        if (written++ == 20)
            break;
        out += "- #" + std::to_string(step.id) + " ";
        out += todo_state_word(step.state);
        if (step.by)
            out += " (person)";
        if (!step.after.empty()) {
            out += " after=";
            for (size_t i = 0; i < step.after.size(); ++i)
                out += (i ? "," : "") + std::to_string(step.after[i]);
        }
        out += ": ";
        next_push_clipped(out, step.text, 200);
        out += '\n';
    }
}

void next_push_follow_ups(std::string& out, const NextStepContext& context)
{
    if (context.follow_ups.empty())
        return;
    out += "open_follow_ups";
    if (context.goal_mode)
        out += " (goal_mode=on)";
    out += ":\n";
    for (size_t i = 0; i < context.follow_ups.size() && i < 8; ++i) {
        const NextFollowUp& item = context.follow_ups[i];
        out += "- [" + std::to_string(i + 1) + "]";
        if (item.marked)
            out += " [MARKED BY USER]";
        if (item.stars > 0) {
            out += ' ';
            for (uint8_t s = 0; s < item.stars && s < 3; ++s)
                out += "\xE2\x98\x85";
        }
        out += ' ';
        next_push_clipped(out, item.text, 260);
        out += '\n';
    }
}

// The first character boundary at or after `pos`.
size_t next_utf8_ceil_boundary(std::string_view text, size_t pos)
{
    while (pos < text.size() && !text::utf8_is_char_boundary(text, pos))
        ++pos;
    return pos;
}

std::string next_tool_result_text(const ai::ToolResultBlock& result)
{
    const std::string_view content = next_trimmed(result.content);
    std::string out = result.is_error ? "[tool error:\n" : "[tool result:\n";
    if (content.size() > TOOL_RESULT_TAIL) {
        out += "\xE2\x80\xA6[earlier output omitted]\xE2\x80\xA6\n";
        out += content.substr(next_utf8_ceil_boundary(content, content.size() - TOOL_RESULT_TAIL));
    } else {
        out += content;
    }
    out += "\n]";
    return out;
}

std::string next_message_excerpt(const ai::ChatMessage& message, size_t cap)
{
    std::string out;
    auto push = [&out](std::string_view part) {
        if (!out.empty())
            out += '\n';
        out += part;
    };
    for (const ai::ContentBlock& block : message.blocks) {
        if (const auto* text = std::get_if<ai::TextBlock>(&block)) {
            const std::string_view body = next_trimmed(text->text);
            if (!body.empty())
                push(text_clip_bytes(body, cap));
        } else if (const auto* use = std::get_if<ai::ToolUseBlock>(&block)) {
            push("[tool " + use->name + ": " + text_clip_bytes(next_trimmed(use->arguments), TOOL_ARGUMENTS_CAP) + "]");
        } else if (const auto* result = std::get_if<ai::ToolResultBlock>(&block)) {
            if (!next_trimmed(result->content).empty())
                push(next_tool_result_text(*result));
        }
    }
    return out;
}

// The rest after a header word when the line begins with it (ASCII case-insensitive).
std::optional<std::string_view> next_header_rest(std::string_view line, std::string_view header)
{
    if (!text::ascii_starts_with_nocase(line, header))
        return std::nullopt;
    return line.substr(header.size());
}

// Trimmed, with the marks a model wraps a word in removed from both ends.
std::string_view next_unwrap_marks(std::string_view text)
{
    constexpr std::string_view MARKS = "*.[]_`";
    text = next_trimmed(text);
    const size_t first = text.find_first_not_of(MARKS);
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(MARKS);
    return text.substr(first, last - first + 1);
}

std::string next_first_word_lower(std::string_view text)
{
    const text::FirstWord split = text::split_first_unicode_word(next_unwrap_marks(text));
    return text::ascii_lower(split.word);
}

std::string next_safe_form(std::string_view text)
{
    if (text::text_is_terminal_safe(text))
        return std::string(text);
    std::string out;
    text::push_sanitized_text(text, out);
    return out;
}

void next_why_push(std::vector<std::string>& why, std::string_view text)
{
    if (why.size() >= WHY_MAX)
        return;
    std::string_view rest = next_trimmed(text);
    while (true) {
        if (rest.starts_with('*') || rest.starts_with('-'))
            rest.remove_prefix(1);
        else if (rest.starts_with("\xE2\x80\xA2"))
            rest.remove_prefix(3);
        else
            break;
    }
    rest = next_trimmed(rest);
    if (!rest.empty())
        why.push_back(next_safe_form(rest));
}

void next_append_line(std::string& out, std::string_view line)
{
    if (!out.empty())
        out += '\n';
    out += line;
}

bool next_has_control_character(std::string_view text)
{
    for (size_t pos = 0; pos < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, pos);
        const char32_t c = step.code_point;
        if ((c < 0x20 && c != '\t' && c != '\n') || (c >= 0x7F && c <= 0x9F))
            return true;
        pos += step.length;
    }
    return false;
}

// A reply wrapped whole in a fence loses the fence.
std::string_view next_unfence(std::string_view text)
{
    if (!text.starts_with("```"))
        return text;
    const size_t feed = text.find('\n');
    if (feed == std::string_view::npos)
        return text;
    const std::string_view rest = text.substr(feed + 1);
    if (!rest.ends_with("```"))
        return text;
    return next_trimmed(rest.substr(0, rest.size() - 3));
}

enum class NextSection : uint8_t { None, Prompt, Why, Deferred };

} // namespace

std::string session_state_block_write(std::span<const TodoStep> steps, std::optional<std::string_view> role,
                                      const NextStepContext& context, bool with_role)
{
    std::string out = "<session-state>\n";
    if (context.focus && !next_trimmed(*context.focus).empty()) {
        out += "focus: ";
        next_push_clipped(out, *context.focus, 400);
        out += '\n';
    }
    if (with_role && role && !next_trimmed(*role).empty()) {
        out += "active_role:\n";
        next_push_clipped(out, *role, 800);
        out += '\n';
    }
    next_push_todo_open(out, steps);
    if (context.goal && !next_trimmed(*context.goal).empty()) {
        out += "goal:\n";
        next_push_clipped(out, *context.goal, 1200);
        out += '\n';
    }
    next_push_follow_ups(out, context);
    for (const NextNamedList& list : {NextNamedList{"recent_checks", &context.recent_checks, 8, 220},
                                  NextNamedList{"edited_files", &context.edited_files, 16, 160},
                                  NextNamedList{"jobs", &context.jobs, 8, 200},
                                  NextNamedList{"peers_waiting", &context.peers_waiting, 6, 200},
                                  NextNamedList{"avoid_previous_next", &context.avoid_previous, 4, 300},
                                  NextNamedList{"user_language_samples", &context.language_samples, 4, 180}})
        next_push_list(out, list);
    if (!next_trimmed(context.fallback_language).empty()) {
        out += "fallback_language: ";
        next_push_clipped(out, context.fallback_language, 32);
        out += '\n';
    }
    if (out.size() > STATE_BLOCK_CAP) {
        out.resize(text::utf8_floor_boundary(out, STATE_BLOCK_CAP));
        out += "\n\xE2\x80\xA6";
    }
    out += "</session-state>";
    return out;
}

std::string next_step_inline_request(std::span<const TodoStep> steps, const NextStepContext& context)
{
    return std::string(INLINE_REQUEST) + "\n\n" + session_state_block_write(steps, std::nullopt, context, false);
}

void history_append_user_text(std::vector<ai::ChatMessage>& messages, std::string text)
{
    if (!messages.empty() && messages.back().role == ai::Role::User) {
        messages.back().blocks.emplace_back(ai::TextBlock{std::move(text)});
        return;
    }
    messages.push_back(ai::ChatMessage{ai::Role::User, {ai::TextBlock{std::move(text)}}});
}

std::vector<ai::ChatMessage> next_step_history_request(std::span<const ai::ChatMessage> history,
                                                       std::span<const TodoStep> steps,
                                                       std::optional<std::string_view> role,
                                                       const NextStepContext& context)
{
    size_t last_answer = history.size();
    for (size_t i = history.size(); i-- > 0;)
        if (history[i].role == ai::Role::Assistant) {
            last_answer = i;
            break;
        }
    std::vector<ai::ChatMessage> taken;
    size_t sum = 0;
    for (size_t i = history.size(); i-- > 0;) {
        std::string text = next_message_excerpt(history[i], i == last_answer ? TEXT_CAP_LAST_ANSWER : TEXT_CAP);
        if (text.empty())
            continue;
        if (sum + text.size() > EXCERPT_BUDGET && !taken.empty())
            break;
        sum += text.size();
        taken.push_back(ai::ChatMessage{history[i].role, {ai::TextBlock{std::move(text)}}});
    }
    std::vector<ai::ChatMessage> messages(std::make_move_iterator(taken.rbegin()),
                                          std::make_move_iterator(taken.rend()));
    size_t lead = 0;
    while (lead < messages.size() && messages[lead].role == ai::Role::Assistant)
        ++lead;
    messages.erase(messages.begin(), messages.begin() + std::ptrdiff_t(lead));
    history_append_user_text(messages, std::string(NEXT_STEP_HISTORY_INSTRUCTION) + "\n\n" +
                                           session_state_block_write(steps, role, context, true));
    return messages;
}

std::optional<NextVerdict> next_verdict_parse(std::string_view text)
{
    const std::string word = next_first_word_lower(text);
    for (std::string_view w : {"act", "do", "run", "proceed"})
        if (word == w)
            return NextVerdict::Act;
    for (std::string_view w : {"wait", "waiting"})
        if (word == w)
            return NextVerdict::Wait;
    for (std::string_view w : {"ask", "blocked", "need_decision"})
        if (word == w)
            return NextVerdict::Blocked;
    for (std::string_view w : {"done", "complete", "completed", "nothing"})
        if (word == w)
            return NextVerdict::Done;
    return std::nullopt;
}

std::expected<NextStepAnswer, std::string> next_step_answer_parse(std::string_view text, bool in_session)
{
    const std::string_view body = next_unfence(next_trimmed(text));
    if (body.empty())
        return std::unexpected(std::string(TEXT_NEXT_EMPTY));
    NextStepAnswer answer;
    answer.in_session = in_session;
    std::optional<NextVerdict> verdict;
    std::string prompt;
    std::string deferred;
    NextSection section = NextSection::None;
    for (std::string_view line : text::split_lines(body)) {
        while (line.ends_with('\r'))
            line.remove_suffix(1);
        const std::string_view lead = text::trim_unicode_white_space_start(line);
        if (const auto rest = next_header_rest(lead, "verdict:")) {
            verdict = next_verdict_parse(*rest);
            section = NextSection::None;
        } else if (const auto rest = next_header_rest(lead, "mode:")) {
            const std::string word = next_first_word_lower(*rest);
            if (word == "message" || word == "turn" || word == "chat")
                answer.mode = NextMode::Turn;
            else if (word == "goal" || word == "/goal")
                answer.mode = NextMode::Goal;
            section = NextSection::None;
        } else if (const auto rest = next_header_rest(lead, "prompt:")) {
            if (const std::string_view value = next_trimmed(*rest); !value.empty())
                next_append_line(prompt, value);
            section = NextSection::Prompt;
        } else if (const auto rest = next_header_rest(lead, "why:")) {
            next_why_push(answer.why, *rest);
            section = NextSection::Why;
        } else if (const auto rest = next_header_rest(lead, "deferred:")) {
            if (const std::string_view value = next_trimmed(*rest); !value.empty())
                next_append_line(deferred, value);
            section = NextSection::Deferred;
        } else if (section == NextSection::Prompt) {
            if (prompt.empty() && next_trimmed(line).empty())
                continue;
            // The first line of a section opened empty stands alone; later ones follow a feed.
            if (prompt.empty())
                prompt = line;
            else
                prompt.append("\n").append(line);
        } else if (section == NextSection::Why) {
            next_why_push(answer.why, line);
        } else if (section == NextSection::Deferred) {
            if (const std::string_view value = next_trimmed(line); !value.empty())
                next_append_line(deferred, value);
        }
    }
    std::string_view step = next_trimmed(prompt);
    if (text::ascii_equal_nocase(step, "none") || text::ascii_equal_nocase(step, "(empty)"))
        step = {};
    if (next_has_control_character(step))
        return std::unexpected(std::string(TEXT_NEXT_CONTROL));
    answer.prompt = std::string(step);
    if (!verdict) {
        if (answer.prompt.empty())
            return std::unexpected(std::string(TEXT_NEXT_NO_VERDICT));
        verdict = NextVerdict::Act;
    }
    if (*verdict == NextVerdict::Act && answer.prompt.empty())
        return std::unexpected(std::string(TEXT_NEXT_ACT_EMPTY));
    answer.verdict = *verdict;
    const std::string_view put_off = next_trimmed(deferred);
    const bool none = put_off.empty() || put_off == "-" || text::ascii_equal_nocase(put_off, "n/a") ||
                      text::ascii_equal_nocase(put_off, "none") || put_off == "\xE2\x80\x94";
    if (!none)
        answer.deferred = next_safe_form(put_off);
    return answer;
}

} // namespace quarnel::agent
