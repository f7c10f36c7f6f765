// agent/planning/recap.cpp: the recap's prompt, its request and the reading of its answer.
#include "agent/planning/recap.h"

#include "agent/journal/records/goal_text.h"
#include "agent/request_assembly.h"
#include "agent/sessions/catalog_text.h"
#include "ai/secrets.h"
#include "state/models/model_ref.h"
#include "text/ascii.h"
#include "text/char_class.h"
#include "text/lines.h"
#include "text/packed_texts.h"
#include "text/terminal_safe.h"
#include "text/unicode_alnum.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::agent {

// Asks a model for a short recap of a session and reads the answer into a headline and a body.
// recap_request makes the round trip: recap_prompt_write builds the input, the side channel sends
// it with the system prompt below, and recap_answer_parse reads what comes back.
// recap_user_messages and recap_session_text turn a chat history into the kinds of text that input
// holds. Prompt and parser share one format, a HEADLINE line, a blank line and the body, so a
// change to one needs the other.
const std::string_view RECAP_SYSTEM_PROMPT =
    "You write a brief, human-friendly recap of a coding session so the person can orient themselves in 3 seconds.\n"
    "\n"
    "Language rule (STRICT):\n"
    "- Write HEADLINE and the entire recap strictly in the natural language used by the person in "
    "`<user-messages>`.\n"
    "- Ignore the UI language, English system/tool output, code snippets, logs, and IGNORE the language of "
    "`<focus>` (e.g. `/recap parser` in a Russian session must still be written in Russian).\n"
    "- Use `<fallback-language>` ONLY when `<user-messages>` is empty or absent (the person wrote no "
    "natural-language words, only commands, paths, or code).\n"
    "\n"
    "Format strictly as:\n"
    "HEADLINE: <2 to 7 words naming what this session is about, <= 60 chars, no quotes or trailing period>\n"
    "\n"
    "<1 short lead paragraph (1-2 sentences) explaining the gist and where things stand>\n"
    "\n"
    "- <short bullet 1>\n"
    "- <short bullet 2>\n"
    "- <optional bullet 3-4>\n"
    "\n"
    "Rules:\n"
    "- Keep the whole body concise (~5-7 lines total: 1 short lead paragraph + 2 to 4 short bullets).\n"
    "- Do NOT use Markdown section headings (`## Goal`, `## Done`, `## Key Decisions`, `## Files`, `## Next Step`, "
    "etc.).\n"
    "- Write in plain human language for the person, not a machine handoff: avoid lists of file paths, symbol "
    "names, commit SHAs, CLI flags, or raw logs. Mention a short file, branch, or command name ONLY when essential "
    "to meaning.\n"
    "- Cover what was done, current status, and the next step naturally inside the paragraph and bullets.\n"
    "- If `<focus>` is present, foreground what relates to that topic while keeping the same brief human format "
    "and the session's language.\n"
    "- Never invent facts and never include secrets, tokens, or keys.\n"
    "- Reply ONLY with HEADLINE, a blank line, and the body. No preamble or outer code fence.";

namespace {

constexpr size_t SESSION_TEXT_MAX = 24576;
constexpr size_t FOCUS_MAX = 600;
constexpr size_t MESSAGE_MAX = 400;
constexpr size_t MESSAGES_TOTAL = 4096;
constexpr size_t HEADLINE_CHARS = 60;
constexpr SideChannelLimits RECAP_LIMITS{512, 1536, 45};
constexpr auto BLOCK_TAGS = text::pack_texts([] {
    return std::to_array<std::string_view>(
        {"memory", "note", "ultra", "checkpoint", "goal", "todo", "quarnel-follow-ups"});
});

std::string recap_remove_program_blocks(std::string text)
{
    for (std::string_view name : BLOCK_TAGS) {
        const std::string opening = "<" + std::string(name);
        const std::string closing = "</" + std::string(name) + ">";
        size_t from = 0;
        while ((from = text.find(opening, from)) != std::string::npos) {
            const size_t after = from + opening.size();
            // Only a blank or ">" may follow the name, so "<notebook>" is not taken for a note
            // block, and a tag cut off at the end of the text stays.
            if (after >= text.size() || (text[after] != ' ' && text[after] != '>')) {
                from = after;
                continue;
            }
            const size_t close = text.find(closing, after);
            // A block without a closing tag runs to the end of the text. In "a<note>x</note>b"
            // `from` is 1 and `close` 8, so 8 + 7 - 1 = 14 bytes go and "ab" is left. `from` stays
            // put, since the text behind has moved up to it.
            text.erase(from, close == std::string::npos ? std::string::npos : close + closing.size() - from);
        }
    }
    return text;
}

bool recap_char_is_alnum(char32_t c)
{
    return c < 0x80 ? text::is_ascii_alnum(char(c)) : text::unicode_is_alphanumeric(c);
}

// Tells prose from flags, paths and assignments. A piece that starts with "--" or holds one of the
// listed signs is refused at once; the rest is judged by the core left after stripping both ends.
bool recap_piece_is_word(std::string_view piece)
{
    if (piece.starts_with("--") || piece.find_first_of(".:/=\\") != std::string_view::npos)
        return false;
    // Strip what is neither letter nor digit from both ends.
    size_t first = piece.size();
    size_t last_end = 0;
    for (size_t pos = 0; pos < piece.size();) {
        const text::Utf8Step step = text::utf8_decode_at(piece, pos);
        if (recap_char_is_alnum(step.code_point)) {
            first = std::min(first, pos);
            last_end = pos + step.length;
        }
        pos += step.length;
    }
    if (first >= last_end)
        return false;
    const std::string_view core = piece.substr(first, last_end - first);
    // One non-ASCII letter or digit settles it as a word. Otherwise the core needs two ASCII
    // letters and nothing else but hyphens and apostrophes: "(don't)" passes with four letters,
    // "x2" fails on the digit and "a" on the count.
    size_t letters = 0;
    bool plain = true;
    for (size_t pos = 0; pos < core.size();) {
        const text::Utf8Step step = text::utf8_decode_at(core, pos);
        const char32_t c = step.code_point;
        if (c >= 0x80 && text::unicode_is_alphanumeric(c))
            return true;
        if (c < 0x80 && text::is_ascii_letter(char(c)))
            ++letters;
        else if (c != '-' && c != '\'')
            plain = false;
        pos += step.length;
    }
    return plain && letters >= 2;
}

void recap_append_joined(std::string& out, std::string_view line, std::string_view separator)
{
    if (!out.empty())
        out += separator;
    out += line;
}

} // namespace

// The filters run in a fixed order: blocks go first because they can span lines, then marked
// lines, then fenced code, empty lines and lines starting with a slash. What is left is joined
// with spaces: "/recap", "fix the parser" and "please" on three lines give "fix the parser
// please".
std::string user_message_clean(std::string_view text)
{
    const std::string without_blocks = recap_remove_program_blocks(std::string(text));
    std::string kept;
    bool first = true;
    for (std::string_view line : text::split_at(without_blocks, '\n')) {
        if (line.starts_with("[quarnel ") || line.starts_with("[The harness "))
            continue;
        if (!first)
            kept += '\n';
        kept += line;
        first = false;
    }
    std::string prose;
    bool fenced = false;
    for (std::string_view line : text::split_at(kept, '\n')) {
        if (line.starts_with("```")) {
            // A fence that is not closed hides the rest of the message.
            fenced = !fenced;
            continue;
        }
        if (fenced || line.empty() || line.starts_with('/'))
            continue;
        recap_append_joined(prose, line, " ");
    }
    return prose;
}

bool text_has_natural_words(std::string_view text)
{
    for (std::string_view piece : text::split_unicode_words(text))
        if (recap_piece_is_word(piece))
            return true;
    return false;
}

std::vector<std::string> user_messages_select(std::span<const std::string> messages)
{
    if (messages.size() <= 12)
        return {messages.begin(), messages.end()};
    // The two ranges cannot overlap: at least thirteen messages get here, and with thirteen only
    // the third is left out.
    std::vector<std::string> picked(messages.begin(), messages.begin() + 2);
    picked.insert(picked.end(), messages.end() - 10, messages.end());
    return picked;
}

std::string recap_headline_clean(std::string_view text)
{
    const std::string line = text_title_line(text);
    std::string_view rest = line;
    constexpr auto QUOTES = text::pack_texts([] {
        return std::to_array<std::string_view>({"\xC2\xAB", "\xC2\xBB", "\"", "#", "'", "."});
    });
    // Repeats until a whole round strips nothing, since marks may be nested: '"Fix"' loses its
    // single quotes in the first round and its double quotes in the second. Each strip shortens
    // `rest`, so the loop ends.
    for (bool changed = true; changed;) {
        changed = false;
        for (std::string_view mark : QUOTES) {
            if (rest.starts_with(mark)) {
                rest.remove_prefix(mark.size());
                changed = true;
            }
            if (rest.ends_with(mark)) {
                rest.remove_suffix(mark.size());
                changed = true;
            }
        }
    }
    rest = prompt_trimmed(rest);
    for (bool changed = true; changed;) {
        changed = false;
        for (std::string_view mark : {std::string_view("*"), std::string_view("-"), std::string_view("\xE2\x80\xA2")})
            if (rest.starts_with(mark)) {
                rest.remove_prefix(mark.size());
                changed = true;
            }
    }
    rest = prompt_trimmed(rest);
    // To recap_answer_parse an empty result means there is no headline yet, and it then tries the
    // body.
    if (!text::text_is_terminal_safe(rest))
        return {};
    // Steps by decoded characters, so the limit is not one of bytes: sixty Cyrillic letters stay
    // whole at 120 bytes.
    size_t end = 0;
    for (size_t chars = 0; end < rest.size() && chars < HEADLINE_CHARS; ++chars)
        end += text::utf8_decode_at(rest, end).length;
    return std::string(rest.substr(0, end));
}

std::vector<std::string> recap_user_messages(std::span<const ai::ChatMessage> history)
{
    std::vector<std::string> messages;
    for (const ai::ChatMessage& message : history) {
        if (message.role != ai::Role::User)
            continue;
        // Blocks are joined with a line feed because user_message_clean goes by how lines begin,
        // and a fence or slash that opens a block must be seen as such.
        std::string joined;
        for (const ai::ContentBlock& block : message.blocks)
            if (const auto* text = std::get_if<ai::TextBlock>(&block))
                recap_append_joined(joined, text->text, "\n");
        std::string cleaned = user_message_clean(joined);
        if (text_has_natural_words(cleaned))
            messages.push_back(std::move(cleaned));
    }
    return messages;
}

// Gives each text, tool call and tool result its own clipped entry, so that one long output cannot
// crowd out the rest; the tail cut at the end then favours the newest. Any role other than User is
// labelled assistant.
std::string recap_session_text(std::span<const ai::ChatMessage> history, size_t budget)
{
    std::string out;
    for (const ai::ChatMessage& message : history) {
        const std::string_view who = message.role == ai::Role::User ? "user: " : "assistant: ";
        for (const ai::ContentBlock& block : message.blocks) {
            std::string part;
            if (const auto* text = std::get_if<ai::TextBlock>(&block)) {
                if (!prompt_trimmed(text->text).empty())
                    part = std::string(who) + text_clip_bytes(prompt_trimmed(text->text), 2048);
            } else if (const auto* use = std::get_if<ai::ToolUseBlock>(&block)) {
                part = "[tool " + use->name + ": " + text_clip_bytes(prompt_trimmed(use->arguments), 200) + "]";
            } else if (const auto* result = std::get_if<ai::ToolResultBlock>(&block)) {
                if (!prompt_trimmed(result->content).empty())
                    part = std::string(result->is_error ? "[tool error: " : "[tool result: ") +
                           text_clip_bytes(prompt_trimmed(result->content), 400) + "]";
            }
            if (!part.empty())
                recap_append_joined(out, part, "\n");
        }
    }
    // Redaction goes by lines, so it runs before the cut, which may leave the front line
    // incomplete. The result is copied because the cut returns a view of a temporary.
    return std::string(prompt_tail_bytes(ai::text_redact_secret_lines(out), budget));
}

std::string recap_prompt_write(const RecapInput& input)
{
    const std::string redacted_session = ai::text_redact_secret_lines(prompt_trimmed(input.session_text));
    const std::string_view session = prompt_tail_bytes(redacted_session, SESSION_TEXT_MAX);
    const std::string focus = ai::text_redact_secret_lines(prompt_cut_bytes(prompt_trimmed(input.focus), FOCUS_MAX));
    std::string prompt;
    prompt.reserve(session.size() + focus.size() + 6952);
    if (const std::string_view language = prompt_trimmed(input.fallback_language); !language.empty())
        prompt += "<fallback-language>" + prompt_escape_for(language, "fallback-language") + "</fallback-language>\n";
    // Cleaning and the word test run here too, so messages that did not come through
    // recap_user_messages meet the same rule. When none has words the block is left out, the case
    // in which the system prompt allows the fallback language.
    std::vector<std::string> worded;
    for (const std::string& message : input.user_messages) {
        std::string cleaned = user_message_clean(message);
        if (text_has_natural_words(cleaned))
            worded.push_back(std::move(cleaned));
    }
    const std::vector<std::string> selected = user_messages_select(worded);
    if (!selected.empty()) {
        prompt += "<user-messages>\n";
        size_t sum = 0;
        for (size_t i = 0; i < selected.size(); ++i) {
            const std::string text =
                prompt_escape_for(ai::text_redact_secret_lines(prompt_cut_bytes(selected[i], MESSAGE_MAX)), "user-messages");
            // The first message goes in whatever its size, and the list stops at the first later
            // one that does not fit. The 6 covers number, ". " and line feed, at most 5 bytes with
            // twelve messages. Messages of 400 bytes count 406 each: ten make 4060, and an
            // eleventh would make 4466, over 4096.
            if (i > 0 && sum + text.size() + 6 > MESSAGES_TOTAL)
                break;
            prompt += std::to_string(i + 1) + ". " + text + "\n";
            sum += text.size() + 6;
        }
        prompt += "</user-messages>\n";
    }
    prompt_append_tagged_block(prompt, "aim", prompt_cut_bytes(prompt_trimmed(input.aim), 800));
    prompt_append_tagged_block(prompt, "last-task", prompt_cut_bytes(prompt_trimmed(input.last_task), 1800));
    // Without a focus no tag is written, which the system prompt's rule for a present `<focus>`
    // relies on.
    prompt_append_tagged_block(prompt, "focus", focus);
    prompt_append_tagged_block(prompt, "session", session);
    return prompt;
}

std::expected<Recap, std::string> recap_answer_parse(std::string_view answer)
{
    std::string_view text = prompt_trimmed(answer);
    // The outer fence goes only when both its ends are there. Its first line is dropped whole, so
    // a language label after the backticks goes with it.
    if (text.size() > 2 && text.starts_with("```")) {
        const size_t feed = text.find('\n', 3);
        if (feed != std::string_view::npos) {
            const std::string_view rest = text::trim_unicode_white_space_end(text.substr(feed + 1));
            if (rest.size() > 2 && rest.ends_with("```"))
                text = prompt_trimmed(rest.substr(0, rest.size() - 3));
        }
    }
    Recap recap;
    std::string body;
    bool header = true;
    bool first_body = true;
    // `header` lasts until a blank line after a headline or the first worded line that is not one.
    // That line already belongs to the body, so an answer without a headline is kept in full.
    for (std::string_view line : text::split_lines_trim_cr(text)) {
        if (header) {
            const std::string_view bare = prompt_trimmed(line);
            if (bare.empty()) {
                if (!recap.headline.empty())
                    header = false;
                continue;
            }
            if (recap.headline.empty() && bare.size() >= 9 && text::ascii_starts_with_nocase(bare, "HEADLINE:")) {
                recap.headline = recap_headline_clean(prompt_trimmed(bare.substr(9)));
                continue;
            }
            header = false;
        }
        if (!first_body)
            body += '\n';
        body += line;
        first_body = false;
    }
    recap.body = std::string(prompt_trimmed(body));
    if (recap.headline.empty())
        recap.headline = recap_headline_clean(recap.body.empty() ? text : std::string_view(recap.body));
    // A success has a body in every case: a lone headline doubles as one. The headline can still
    // be empty beside a body if cleaning rejected it.
    if (recap.body.empty()) {
        if (recap.headline.empty())
            return std::unexpected(std::string(TEXT_RECAP_EMPTY));
        recap.body = recap.headline;
    }
    return recap;
}

std::expected<Recap, std::string> recap_request(SessionProvider& provider, std::string_view model,
                                                std::string_view account, const RecapInput& input,
                                                const ai::http::SharedFlag& stop)
{
    // A stop raised beforehand costs no request. A null `stop` skips the checks and leaves the
    // provider's present cancel flag in place.
    if (stop && stop->load())
        return std::unexpected(std::string(TEXT_SIDE_CANCELLED));
    if (stop)
        provider.set_cancel_flag(stop);
    SuggestContext context;
    context.model = std::string(state::model_ref_split(model).name);
    context.provider = std::string(account_provider(account));
    context.aim = input.aim;
    context.last_task = input.last_task;
    auto answer = side_channel_request(provider, context, RECAP_SYSTEM_PROMPT, recap_prompt_write(input),
                                       RECAP_LIMITS);
    // With the flag raised, any failure is reported as a cancellation, whatever the request said.
    // An answer that came through in spite of the flag is still parsed.
    if (!answer)
        return std::unexpected(stop && stop->load() ? std::string(TEXT_SIDE_CANCELLED) : std::move(answer.error()));
    return recap_answer_parse(*answer);
}

} // namespace quarnel::agent
