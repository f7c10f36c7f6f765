// agent/run/harness_reads.cpp: readers of harness texts and of answer marker lines.
#include "agent/run/harness_reads.h"

#include "agent/harness_notes.h"
#include "text/ascii.h"
#include "text/packed_rows.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <array>

namespace quarnel::agent {

namespace {

// Lines split at line feeds, a carriage return before one dropped.
std::vector<std::string_view> lines_of(std::string_view text)
{
    // The views point into `text`, so they hold only while its storage lives. Empty text still
    // gives one empty line, and "a\r\nb\n" gives "a", "b" and a last empty line.
    std::vector<std::string_view> lines;
    for (;;) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // This runs for the last line too, so a carriage return at the very end of the text is
        // dropped even with no line feed after it.
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            return lines;
        text.remove_prefix(end + 1);
    }
}

// A prompt is recognised by its two ends alone; whatever stands between them is not looked at.
struct UltraPrompt {
    std::string_view head; // with its line break
    std::string_view tail;
};
constexpr auto each_ultra_prompts_text = [](auto& row, auto&& text) {
    text(row.head);
    text(row.tail);
};
constexpr auto ULTRA_PROMPTS_PACKED = text::pack_rows(
    [] {
        return std::array<UltraPrompt, 5>{{
            {harness_open::INTERVIEW, harness_wrap::INTERVIEW},
            {harness_open::ENHANCE, harness_wrap::ENHANCE},
            {harness_open::DEEP, harness_wrap::DEEP},
            {harness_open::DESIGN, harness_wrap::DESIGN},
            {harness_open::BOOST, harness_wrap::BOOST},
        }};
    },
    each_ultra_prompts_text);
constexpr text::RowsView<text::packed_rows<ULTRA_PROMPTS_PACKED, decltype(each_ultra_prompts_text)>> ULTRA_PROMPTS{};

// Recognised by its opening only: the ultra opening with the answered head directly after it. The
// rest of the note is free, which is why the path reader below has to search it.
bool ultra_answered_note(std::string_view text)
{
    return text.size() >= harness_open::ULTRA.size() + ULTRA_ANSWERED_HEAD.size() && text.starts_with(harness_open::ULTRA)
        && text.substr(harness_open::ULTRA.size()).starts_with(ULTRA_ANSWERED_HEAD);
}

bool goal_blocked_line(std::string_view text)
{
    for (std::string_view line : lines_of(text)) {
        while (!line.empty() && text::is_ascii_white_space(line.front()))
            line.remove_prefix(1);
        // A prefix match, case-sensitive: "  GOAL: blocked by a missing key" counts, while ">
        // GOAL: blocked" and "The GOAL: blocked" do not, since only white space may stand before
        // it.
        if (line.starts_with("GOAL: blocked"))
            return true;
    }
    return false;
}

} // namespace

bool ultra_mode_notes(std::string_view text)
{
    for (const UltraPrompt& p : ULTRA_PROMPTS)
        if (text.size() >= p.tail.size() && text.starts_with(p.head) && text.ends_with(p.tail))
            return true;
    return ultra_answered_note(text);
}

std::optional<std::string> deep_artifact_path_in_problem_note(std::string_view text)
{
    if (text.size() < harness_wrap::DEEP.size() || !text.starts_with(harness_open::DEEP)
        || !text.ends_with(harness_wrap::DEEP))
        return std::nullopt;
    // The path runs from the end of this lead to the next backtick. A note without the lead or
    // without the closing backtick names no path.
    const size_t lead = text.find(DEEP_FILE_LEAD);
    if (lead == std::string_view::npos)
        return std::nullopt;
    std::string_view path = text.substr(lead + DEEP_FILE_LEAD.size());
    const size_t close = path.find('`');
    if (close == std::string_view::npos)
        return std::nullopt;
    path = path.substr(0, close);
    // With the lead followed by ".quarnel/deep/knapsack.md`", the cut leaves
    // ".quarnel/deep/knapsack.md", which passes; a path in another directory or with another
    // ending is refused.
    if (path.size() <= 13 || !path.starts_with(".quarnel/deep/") || !path.ends_with(".md"))
        return std::nullopt;
    return std::string(path);
}

std::optional<std::string> deep_artifact_path_in_ultra_note(std::string_view text)
{
    if (text.size() <= 100 || !ultra_answered_note(text))
        return std::nullopt;
    // Only the first mention of the directory is tried. If that one is the placeholder or does not
    // end in ".md", the answer is empty even when a later mention would do.
    const size_t start = text.find(".quarnel/deep/");
    if (start == std::string_view::npos)
        return std::nullopt;
    std::string_view path = text.substr(start);
    const size_t close = path.find('`');
    if (close == std::string_view::npos)
        return std::nullopt;
    path = path.substr(0, close);
    if (path.size() <= 2 || !path.ends_with(".md") || path == DEEP_PLACEHOLDER_PATH)
        return std::nullopt;
    return std::string(path);
}

// The result is a view into the message's own block, so it must not outlive the message or a
// change to that block.
std::optional<std::string_view> person_words_of(const ai::ChatMessage& message)
{
    if (message.role != ai::Role::User)
        return std::nullopt;
    std::optional<std::string_view> words;
    for (const ai::ContentBlock& block : message.blocks) {
        // A tool result at any position rules the whole message out, even when words were already
        // found in an earlier block.
        if (std::holds_alternative<ai::ToolResultBlock>(block))
            return std::nullopt;
        const auto* text = std::get_if<ai::TextBlock>(&block);
        if (!text || text::trim_ascii_white_space(text->text).empty() || is_harness_input(text->text) ||
            text->text.starts_with("<todo>"))
            continue;
        // Each later match replaces the earlier one, so the last block that qualifies wins.
        words = text->text;
    }
    return words;
}

bool answer_declares_goal_blocked(const std::vector<ai::ChatMessage>& history, std::optional<std::string_view> text)
{
    if (text && goal_blocked_line(*text))
        return true;
    for (auto it = history.rbegin(); it != history.rend(); ++it)
        if (it->role == ai::Role::Assistant) {
            for (const ai::ContentBlock& block : it->blocks)
                if (const auto* t = std::get_if<ai::TextBlock>(&block); t && goal_blocked_line(t->text))
                    return true;
            // The search ends at the newest assistant message: a blocked line in an older answer
            // no longer counts.
            return false;
        }
    return false;
}

bool provider_limit_words_check(std::string_view lowered)
{
    // Both groups must match, and the words are lower case, so the caller has to lower the text
    // first. "daily limit reached" passes; "rate limit exceeded" fails because it names no day.
    const auto has = [&](std::string_view word) { return lowered.find(word) != std::string_view::npos; };
    return (has("per day") || has("daily")) && (has("quota") || has("limit") || has("exceeded") || has("exhausted"));
}

} // namespace quarnel::agent
