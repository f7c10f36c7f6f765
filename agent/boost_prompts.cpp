#include "agent/boost_prompts.h"

#include "agent/harness_notes.h"
#include "state/lang/lang.h"
#include "text/ascii.h"
#include "text/unicode_lower.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <array>
#include <vector>

namespace quarnel::agent {

namespace {

constexpr std::string_view NEXT_MESSAGE =
    "The work above is done. Do not change anything now: write the next message the person should send you to make "
    "the result markedly stronger.\n- Look at the result as it is (read the files if you must), find what is weakest "
    "against the request: missing parts, thin content, rough behaviour, untested paths, plain looks.\n- Your whole "
    "answer is that message and nothing else: second person, imperative, the person's language, 60–200 words, the "
    "concrete changes one by one with their attributes, and what must stay as it is.\n- The work was not done at all "
    "(no result to look at): the message asks for it in full, and says so in its first line.\n- When nothing worth a "
    "pass is left, answer exactly `BOOST: done` and nothing else.";

constexpr std::string_view BRIEF =
    "The person's short request follows. Do not do the work now: write the brief for it — the message that will be "
    "sent back to you as the task.\n- Your whole answer is the brief and nothing else: no preface, no code fence "
    "around it, no questions, no tool calls beyond a quick look at the files the request names.\n- Second person, "
    "imperative, the person's language. 120–300 words.\n- Name the parts of the result one by one, and for each the "
    "concrete attributes it must have: content, structure, behaviour, look, edge cases — what applies. Numbers and "
    "names, not adjectives.\n- State the constraints: files, stack, size, what must not change.\n- State the quality "
    "bar in one line, with what does not count as done (placeholders, stubs, lorem ipsum, TODOs, a single happy "
    "path).\n- Keep everything the person asked for; invent only what a careful professional would add unasked.";

constexpr std::array<std::string_view, 7> IMPLEMENTATION_STEMS = {"implement", "rewrite", "refactor", "добав",
                                                                    "реализ",    "рефактор", "перепиш"};
constexpr std::array<std::string_view, 31> GIT_STEMS = {
    "commit",  "merge",  "push",    "rebase",   "deploy", "release", "cherry", "коммит", "закоммит", "пуш",  "запуш",
    "мерж",    "смерж",  "влей",    "слей",     "слить",  "влить",   "деплой", "задепло", "релиз",   "зарелиз",
    "ребейз", "заребейз", "выложи", "вылож",    "выклад", "выкат",   "отправ", "черри",  "додел",   "продолж"};

bool starts_with_any(std::string_view word, std::span<const std::string_view> stems)
{
    for (std::string_view stem : stems)
        if (word.starts_with(stem))
            return true;
    return false;
}

// Letters and digits: ASCII ones, and non-ASCII characters outside the blocks of white space,
// punctuation and symbols.
bool is_word_char(char32_t cp)
{
    if (cp < 0x80)
        return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    if (text::is_unicode_white_space(cp))
        return false;
    if (cp <= 0xBF || cp == 0xD7 || cp == 0xF7)
        return false;
    if ((cp >= 0x2000 && cp <= 0x2BFF) || (cp >= 0x3000 && cp <= 0x303F) || (cp >= 0xFE30 && cp <= 0xFE4F)
        || (cp >= 0xFF00 && cp <= 0xFF0F) || (cp >= 0xFF1A && cp <= 0xFF20) || (cp >= 0x1F000 && cp <= 0x1FAFF))
        return false;
    return true;
}

} // namespace

std::string boost_prompt_wrap(std::string_view text, std::string_view tail)
{
    std::string prompt(harness_open::BOOST);
    prompt.append(text).append(tail).append(harness_wrap::BOOST);
    return prompt;
}

std::string next_message_prompt(uint32_t round)
{
    return boost_prompt_wrap(NEXT_MESSAGE, state::fill_placeholders("\nThis is refinement {} of {}.",
                                                                    {std::to_string(round), std::to_string(BOOST_ROUNDS)}));
}

std::string boost_brief_prompt()
{
    return boost_prompt_wrap(BRIEF, "");
}

bool boost_done_reply(std::string_view answer)
{
    const auto stripped = [](char32_t cp) {
        return text::is_unicode_white_space(cp) || cp == '"' || cp == '*' || cp == '.' || cp == '`';
    };
    size_t start = 0;
    while (start < answer.size()) {
        const text::Utf8Step step = text::utf8_decode_at(answer, start);
        if (!step.valid || !stripped(step.code_point))
            break;
        start += step.length;
    }
    size_t end = answer.size();
    while (end > start) {
        size_t begin = end - 1;
        while (begin > start && !text::utf8_is_char_boundary(answer, begin))
            --begin;
        const text::Utf8Step step = text::utf8_decode_at(answer, begin);
        if (!step.valid || !stripped(step.code_point))
            break;
        end = begin;
    }
    return text::ascii_equal_nocase(answer.substr(start, end - start), "BOOST: done");
}

bool git_only_request(std::string_view text)
{
    const std::string_view trimmed = text::trim_unicode_white_space(text);
    size_t lines = 0;
    for (std::string_view rest = trimmed; !rest.empty();) {
        ++lines;
        const size_t end = rest.find('\n');
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    if (lines > 2)
        return false;
    size_t words = 0;
    bool in_word = false;
    for (size_t at = 0; at < trimmed.size();) {
        const text::Utf8Step step = text::utf8_decode_at(trimmed, at);
        const bool space = step.valid && text::is_unicode_white_space(step.code_point);
        if (!space && !in_word)
            ++words;
        in_word = !space;
        at += step.length == 0 ? 1 : step.length;
    }
    if (words > 12)
        return false;

    const std::string lower = text::unicode_lowercase(trimmed);
    bool verdict = lower.find("pull request") != std::string::npos;
    std::string word;
    const auto judge = [&]() -> bool { // false: an implementation word ends the test
        if (word.empty())
            return true;
        if (starts_with_any(word, IMPLEMENTATION_STEMS))
            return false;
        if (!verdict && (word == "pr" || word == "prs" || starts_with_any(word, GIT_STEMS)))
            verdict = true;
        word.clear();
        return true;
    };
    for (size_t at = 0; at < lower.size();) {
        const text::Utf8Step step = text::utf8_decode_at(lower, at);
        const size_t length = step.length == 0 ? 1 : step.length;
        if (step.valid && is_word_char(step.code_point)) {
            word.append(lower, at, length);
        } else if (!judge()) {
            return false;
        }
        at += length;
    }
    if (!judge())
        return false;
    return verdict;
}

} // namespace quarnel::agent
