/*
 * Builds the texts sent to the model during a `/boost` run, reads its closing answer, and tells
 * from wording alone whether a person's message is about git work. The two prompt builders share
 * one wrapper that puts the opening and closing harness text around a fixed body. The two tests
 * decode UTF-8 step by step, because people and models write in more than ASCII. Nothing here
 * keeps state, so the calls need no order among themselves.
 */
#include "agent/boost_prompts.h"

#include "agent/harness_notes.h"
#include "state/lang/lang.h"
#include "text/ascii.h"
#include "text/packed_texts.h"
#include "text/unicode_alnum.h"
#include "text/unicode_lower.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <array>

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

// Both limits are inclusive: two lines or twelve words still pass, three lines or thirteen words
// do not.
constexpr size_t GIT_ONLY_MAX_LINES = 2;
constexpr size_t GIT_ONLY_MAX_WORDS = 12;

// A word that asks for work to be written: the message is more than git.
constexpr auto IMPLEMENTATION_STEMS = text::pack_texts([] {
    // Stems are compared with lowercased words and match as prefixes, so they must be written in
    // lower case; "добав" catches "добавь" and "добавить".
    return std::to_array<std::string_view>({"implement", "rewrite", "refactor", "добав", "реализ", "рефактор", "перепиш"});
});

// A stem also catches the endings of its word: "commit" matches "commits" and "committed". The
// short "pr" is kept out of this table, since as a prefix it would match "print" or "project".
constexpr auto GIT_STEMS = text::pack_texts([] {
    return std::to_array<std::string_view>({
        "commit", "merge", "push", "rebase", "deploy", "release", "cherry", "коммит", "закоммит", "пуш", "запуш",
        "мерж", "смерж", "влей", "слей", "слить", "влить", "деплой", "задепло", "релиз", "зарелиз", "ребейз",
        "заребейз", "выложи", "вылож", "выклад", "выкат", "отправ", "черри", "додел", "продолж",
    });
});
// Adding or removing a stem means changing this number too, or the build stops.
static_assert(GIT_STEMS.size() == 31);

template <class Stems>
bool begins_with_any(std::string_view word, const Stems& stems)
{
    return std::any_of(stems.begin(), stems.end(), [&](std::string_view stem) { return word.starts_with(stem); });
}

} // namespace

// `tail` lands between the body and the closing line with no separator added, so a caller that
// wants it on its own line starts it with a line feed, as next_message_prompt does.
std::string boost_prompt_wrap(std::string_view text, std::string_view tail)
{
    std::string prompt(harness_open::BOOST);
    prompt.append(text).append(tail).append(harness_wrap::BOOST);
    return prompt;
}

// Round 2 ends the prompt with "This is refinement 2 of 3." The round is printed as given, with no
// range check.
std::string next_message_prompt(uint32_t round)
{
    return boost_prompt_wrap(NEXT_MESSAGE, state::fill_placeholders("\nThis is refinement {} of {}.",
                                                                    {std::to_string(round), std::to_string(BOOST_ROUNDS)}));
}

std::string boost_brief_prompt()
{
    return boost_prompt_wrap(BRIEF, "");
}

// Peels the decoration off both ends and compares what is left. In `**BOOST: done.**` two
// asterisks go from the front, two asterisks and the period from the back, and the rest matches.
// Extra words on either side, or an empty answer, give false.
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
    // Walking backwards, the last byte may be the tail of a longer character, such as a no-break
    // space, so `begin` steps back to a boundary before decoding. It cannot pass `start`, which
    // keeps the substr below in range.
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

} // namespace quarnel::agent

namespace quarnel::agent {

bool git_only_request(std::string_view text)
{
    const std::string_view trimmed = text::trim_unicode_white_space(text);
    // Blank lines inside the message count as well: "commit", an empty line and "push" make three
    // lines and are refused.
    size_t lines = 0;
    for (size_t at = 0; at < trimmed.size();) {
        const size_t lf = trimmed.find('\n', at);
        ++lines;
        if (lf == std::string_view::npos)
            break;
        at = lf + 1;
    }
    if (lines > GIT_ONLY_MAX_LINES || text::split_unicode_words(trimmed).size() > GIT_ONLY_MAX_WORDS)
        return false;
    const std::string lower = text::unicode_lowercase(trimmed);
    // The loop below sees one word at a time, so the two-word phrase has to be looked for here. It
    // decides nothing final: "implement the pull request" still ends as false.
    bool verdict = lower.find("pull request") != std::string::npos;
    for (size_t at = 0; at < lower.size();) {
        const text::Utf8Step first = text::utf8_decode_at(lower, at);
        // A step of zero length still advances by one byte, or the loop would never end.
        const size_t step = first.length == 0 ? 1 : first.length;
        if (!text::unicode_is_alphanumeric(first.code_point)) {
            at += step;
            continue;
        }
        size_t end = at;
        while (end < lower.size()) {
            const text::Utf8Step next = text::utf8_decode_at(lower, end);
            if (next.length == 0 || !text::unicode_is_alphanumeric(next.code_point))
                break;
            end += next.length;
        }
        const std::string_view word = std::string_view(lower).substr(at, end - at);
        at = end;
        // Tested even when a git word was already found, so that "commit and refactor" gives false
        // whatever the order of the words.
        if (begins_with_any(word, IMPLEMENTATION_STEMS))
            return false;
        if (!verdict)
            verdict = word == "pr" || word == "prs" || begins_with_any(word, GIT_STEMS);
    }
    return verdict;
}

} // namespace quarnel::agent
