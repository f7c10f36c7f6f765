// agent/deep/deep_args.cpp: reading `/deep`'s words and the depth window's title.
#include "agent/deep/deep_args.h"

#include <atomic>

#include "state/lang/lang.h"
#include "text/ascii.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::agent {

namespace {

// Relaxed order is enough for this value, since no other data is published through it.
std::atomic<uint8_t> g_deep_depth_published{0};

// Counted in decoded UTF-8 characters, not bytes.
constexpr size_t DEEP_TITLE_CHARS = 64;

// The byte length of the first token (up to the first white space).
size_t deep_token_length(std::string_view text)
{
    // Steps by whole characters so that multi-byte white space also ends a token; text that begins
    // with white space gives 0.
    for (size_t pos = 0; pos < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, pos);
        if (text::is_unicode_white_space(step.code_point))
            return pos;
        pos += step.length;
    }
    return text.size();
}

} // namespace

std::optional<std::string_view> strip_word_prefix(std::string_view text, std::string_view word)
{
    if (!text.starts_with(word))
        return std::nullopt;
    const std::string_view rest = text.substr(word.size());
    if (rest.empty())
        return rest;
    // Keeps "resumed" from matching "resume". For "resume x" the rest is " x", with its leading
    // space left for the caller to trim.
    if (!text::is_unicode_white_space(text::utf8_decode_at(rest, 0).code_point))
        return std::nullopt;
    return rest;
}

DeepDepth deep_depth_parse(std::string_view word)
{
    const std::string lower = text::ascii_lower(text::trim_unicode_white_space(word));
    if (lower == "quick")
        return DeepDepth::Quick;
    if (lower == "standard")
        return DeepDepth::Standard;
    if (lower == "thorough")
        return DeepDepth::Thorough;
    if (lower == "max")
        return DeepDepth::Max;
    return DeepDepth::None;
}

DeepArgs deep_args_parse(std::string_view text)
{
    const std::string_view trimmed = text::trim_unicode_white_space(text);
    // Matches only when it is the whole text: "list all" falls through and becomes a run whose
    // problem is "list all".
    if (trimmed == "list" || trimmed == "--list")
        return DeepList{};
    // Everything after the word becomes the slug, so "resume two words" asks for the slug "two
    // words" and does not start a run.
    for (std::string_view word : {"resume", "--resume"})
        if (const std::optional<std::string_view> rest = strip_word_prefix(trimmed, word)) {
            const std::string_view slug = text::trim_unicode_white_space(*rest);
            DeepResume resume;
            if (!slug.empty())
                resume.slug = std::string(slug);
            return resume;
        }
    DeepRun run;
    std::string_view remainder = trimmed;
    // Every round drops one token, so the loop ends within the text's length.
    while (!remainder.empty()) {
        // At least 1, because the remainder is trimmed at its start before every round; a zero
        // length would loop forever.
        const size_t length = deep_token_length(remainder);
        const std::string_view token = remainder.substr(0, length);
        // Lets a problem begin with an option's spelling: "-- --web pages" gives the problem
        // "--web pages" and leaves the web choice alone.
        if (token == "--") {
            run.problem = std::string(text::trim_unicode_white_space_start(remainder.substr(length)));
            return run;
        }
        if (token.size() < 2 || !token.starts_with("--"))
            break;
        // Options may come in any order and the last of a kind wins: "--quick --max why" gives Max
        // with the problem "why". An unknown one such as "--fast" ends the options and stays in
        // the problem.
        if (const DeepDepth depth = deep_depth_parse(token.substr(2)); depth != DeepDepth::None)
            run.depth = depth;
        else if (token == "--web")
            run.web = DeepWeb::Yes;
        else if (token == "--no-web")
            run.web = DeepWeb::No;
        else
            break;
        remainder = text::trim_unicode_white_space_start(remainder.substr(length));
    }
    run.problem = std::string(remainder);
    return run;
}

std::string deep_depth_title(std::string_view problem)
{
    std::string title(state::translate_ui_text("Choose research & elaboration depth"));
    std::string_view line;
    // The `<=` lets an empty problem, or an empty line after a final newline, take one harmless
    // round; the last line sets `start` past the size, which ends the loop.
    for (size_t start = 0; start <= problem.size();) {
        size_t end = problem.find('\n', start);
        if (end == std::string_view::npos)
            end = problem.size();
        std::string_view candidate = problem.substr(start, end - start);
        if (candidate.ends_with('\r'))
            candidate.remove_suffix(1);
        candidate = text::trim_unicode_white_space(candidate);
        if (!candidate.empty()) {
            line = candidate;
            break;
        }
        start = end + 1;
    }
    if (line.empty())
        return title + ":";
    title += " \xE2\x80\x94 ";
    size_t pos = 0;
    // Advances by whole characters, so the cut never splits one; `pos` ends as a byte offset.
    for (size_t chars = 0; pos < line.size() && chars < DEEP_TITLE_CHARS; ++chars)
        pos += text::utf8_decode_at(line, pos).length;
    title += line.substr(0, pos);
    // Added only when something was cut: a line of exactly 64 characters is shown whole without
    // it.
    if (pos < line.size())
        title += "\xE2\x80\xA6";
    return title;
}

bool slug_push_word(std::string& slug, std::string& word)
{
    if (word.empty())
        return true;
    // Counts the joining "-" too: a slug of 40 bytes takes a word of 7 (48 in all) but not one of
    // 8.
    const size_t joined = slug.size() + word.size() + (slug.empty() ? 0 : 1);
    if (joined <= SLUG_MAX_BYTES) {
        if (!slug.empty())
            slug += '-';
        slug += word;
        word.clear();
        return true;
    }
    // Only a first word is cut, back to a character boundary at or below the limit; a later word
    // that does not fit is dropped whole, leaving the slug as it was.
    if (slug.empty())
        slug = word.substr(0, text::utf8_floor_boundary(word, SLUG_MAX_BYTES));
    word.clear();
    return false;
}

void deep_depth_publish(uint8_t published) { g_deep_depth_published.store(published, std::memory_order_relaxed); }
uint8_t deep_depth_published() { return g_deep_depth_published.load(std::memory_order_relaxed); }

uint32_t deep_investigator_steps(uint8_t published)
{
    // The cases are shifted by one from the enum, because 0 means no research: Quick is published
    // as 1 and Max as 4. A published `None` is 5 and gets 0 through the default.
    switch (published) {
    case uint8_t(DeepDepth::Quick) + 1:
        return 20;
    case uint8_t(DeepDepth::Standard) + 1:
        return 30;
    case uint8_t(DeepDepth::Thorough) + 1:
    case uint8_t(DeepDepth::Max) + 1:
        return 40;
    default:
        return 0;
    }
}

} // namespace quarnel::agent
