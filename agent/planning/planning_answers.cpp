// agent/planning/planning_answers.cpp: the planning worker's answer readers.
#include "agent/planning/planning_answers.h"

#include "agent/planning/prompt_blocks.h"
#include "agent/sessions/catalog_text.h"
#include "text/packed_texts.h"
#include "text/terminal_safe.h"
#include "text/unicode_alnum.h"
#include "text/unicode_lower.h"
#include "text/unicode_upper.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::agent {

namespace {

// The text up to its first line feed, a carriage return before it dropped.
std::string_view answer_first_line(std::string_view text)
{
    // Without a line feed find gives npos and substr keeps the whole text, so one-line answers
    // need no special case. A closing carriage return is dropped then too.
    text = text.substr(0, text.find('\n'));
    if (!text.empty() && text.back() == '\r')
        text.remove_suffix(1);
    return text;
}

// Drops line breaks only, not spaces: a leading space in the answer says that a new word begins,
// and the plain reader must still see it.
std::string_view answer_without_leading_breaks(std::string_view text)
{
    while (!text.empty() && (text.front() == '\r' || text.front() == '\n'))
        text.remove_prefix(1);
    return text;
}

// The last character of a text, 0 for an empty one.
char32_t answer_last_char(std::string_view text)
{
    if (text.empty())
        return 0;
    // Steps back from the last byte to the first byte of its character: for a two-byte letter
    // alone, from 1 to 0. The empty check above keeps size() - 1 from wrapping around.
    const size_t at = text::utf8_floor_boundary(text, text.size() - 1);
    return text::utf8_decode_at(text, at).code_point;
}

char32_t answer_first_char(std::string_view text)
{
    return text.empty() ? 0 : text::utf8_decode_at(text, 0).code_point;
}

bool answer_ends_in_white_space(std::string_view text)
{
    return !text.empty() && text::is_unicode_white_space(answer_last_char(text));
}

// A letter: alphabetic or numeric in Unicode's sense, less the decimal digits of the scripts a
// person types in.
bool answer_is_letter(char32_t c)
{
    if (c >= '0' && c <= '9')
        return false;
    // Digits are left out so that answer_joins puts no case or script rule on them: after "port
    // 80" any letter may follow.
    if ((c >= 0x0660 && c <= 0x0669) || (c >= 0x06F0 && c <= 0x06F9) || (c >= 0x0966 && c <= 0x096F) ||
        (c >= 0xFF10 && c <= 0xFF19))
        return false;
    return text::unicode_is_alphanumeric(c);
}

// Cased letters: an uppercase one lowercases to another code point; a lowercase one has an
// uppercase form of its own.
bool answer_is_uppercase(char32_t c)
{
    return text::unicode_lower_char(c) != c;
}

bool answer_is_lowercase(char32_t c)
{
    if (answer_is_uppercase(c))
        return false;
    // The comparison is between UTF-8 strings, not code points, because Unicode gives some letters
    // an uppercase form of several characters. Characters without case map to themselves and so
    // are not lowercase.
    std::string upper;
    text::unicode_upper_append(upper, c);
    std::string self;
    text::utf8_push(self, c);
    return upper != self;
}

bool answer_is_cyrillic(char32_t c)
{
    return c >= 0x0400 && c <= 0x04FF;
}

// The completion as the typed text's continuation: a capital after a lowercase letter, or a
// change of script between Cyrillic and any other letters, does not continue a word.
bool answer_joins(std::string_view typed, std::string_view text)
{
    if (typed.empty())
        return true;
    const char32_t c = answer_last_char(typed);
    const char32_t d = answer_first_char(text);
    // The rules below hold only between two letters; a space, digit or punctuation mark on either
    // side joins freely.
    if (!answer_is_letter(c) || !answer_is_letter(d))
        return true;
    // "par" followed by "Ser" is rejected, while "PAR" followed by "Ser" passes, since only a
    // lowercase letter before a capital counts.
    if (answer_is_lowercase(c) && answer_is_uppercase(d))
        return false;
    return answer_is_cyrillic(c) == answer_is_cyrillic(d);
}

// The last white-space-separated word of the typed text.
std::string_view answer_last_word(std::string_view typed)
{
    // Walks back one whole character at a time until white space or the start: "run te" gives
    // "te", a text without white space gives all of itself, and one that ends in white space gives
    // an empty view.
    size_t start = typed.size();
    while (start > 0) {
        const size_t prev = text::utf8_floor_boundary(typed, start - 1);
        if (text::is_unicode_white_space(text::utf8_decode_at(typed, prev).code_point))
            break;
        start = prev;
    }
    return typed.substr(start);
}

// The last gate of both completion readers. Trimming serves only the blank test; the returned text
// keeps its leading space, which parts it from the typed word. An empty result means no
// completion.
std::string answer_completion_of(std::string_view text)
{
    if (prompt_trimmed(text).empty() || !text::text_is_terminal_safe(text))
        return {};
    return std::string(prompt_cut_bytes(text, PREDICTION_MAX_BYTES));
}

constexpr auto ANSWER_TITLE_MARKS = text::pack_texts([] {
    return std::to_array<std::string_view>({"\u00AB", "\u00BB", "\"", "'", "."});
});

// Takes off one mark and reports it, so the caller loops until false. An empty text matches no
// mark, which ends the loop.
bool answer_strip_title_mark_front(std::string_view& text)
{
    for (std::string_view mark : ANSWER_TITLE_MARKS)
        if (text.starts_with(mark)) {
            text.remove_prefix(mark.size());
            return true;
        }
    return false;
}

bool answer_strip_title_mark_back(std::string_view& text)
{
    for (std::string_view mark : ANSWER_TITLE_MARKS)
        if (text.ends_with(mark)) {
            text.remove_suffix(mark.size());
            return true;
        }
    return false;
}

} // namespace

std::string prediction_prefill_completion(std::string_view answer, std::string_view prefill, std::string_view typed)
{
    // The prefill goes first, before the line is cut or trimmed, because it must match byte for
    // byte. With "run" typed, "Next message: run the tests" gives " the tests"; an answer that
    // just goes on with " the tests" gives the same.
    if (answer.starts_with(prefill))
        answer.remove_prefix(prefill.size());
    std::string_view line = text::trim_unicode_white_space_end(answer_first_line(answer));
    // The typed text already has its space, so a second one from the answer is dropped.
    if (answer_ends_in_white_space(typed))
        line = text::trim_unicode_white_space_start(line);
    return answer_completion_of(line);
}

std::string prediction_plain_completion(std::string_view answer, std::string_view typed)
{
    std::string_view text = text::trim_unicode_white_space_end(answer_first_line(answer_without_leading_breaks(answer)));
    if (typed.empty()) {
        text = text::trim_unicode_white_space_start(text);
    } else if (text.starts_with(typed)) {
        text.remove_prefix(typed.size());
    } else if (answer_ends_in_white_space(typed)) {
        text = text::trim_unicode_white_space_start(text);
    } else {
        const std::string_view word = answer_last_word(typed);
        // Handles an answer that starts the unfinished word again: "run te" typed and "tests"
        // answered gives "sts". The minimum is counted in characters, so one two-byte letter does
        // not pass as two; a one-letter match could easily be chance.
        if (text::utf8_char_count(word) >= 2 && text.size() > word.size() && text.starts_with(word))
            text.remove_prefix(word.size());
    }
    // The join is judged on what is left after the repeated part is gone, since those are the
    // characters that will meet on the line.
    if (prompt_trimmed(text).empty() || !text::text_is_terminal_safe(text) || !answer_joins(typed, text))
        return {};
    return answer_completion_of(text);
}

// Meant for an answer whose completion is already known to be empty: it does not test that itself,
// and would call a good answer one that does not go on. It picks the line as the plain reader
// does, then tells apart a pure repetition, a rejected text and no text.
std::string prediction_empty_reason(std::string_view answer, std::string_view typed, ai::EffortLevel effort)
{
    std::string_view line = answer_first_line(answer_without_leading_breaks(answer));
    if (!prompt_trimmed(line).empty()) {
        if (line.starts_with(typed))
            line.remove_prefix(typed.size());
        line = prompt_trimmed(line);
        if (line.empty())
            return "it only repeated what is typed";
        const std::string_view cut = prompt_cut_bytes(line, 60);
        std::string shown;
        // The rejected text may be the very one that failed the terminal check, so it is sanitized
        // before it goes into a notice.
        if (text::text_is_terminal_safe(cut))
            shown = std::string(cut);
        else
            text::push_sanitized_text(cut, shown);
        return "its answer \u00AB" + shown + "\u00BB does not go on from the line";
    }
    if (effort != ai::EffortLevel::Off)
        return "the answer was empty: at effort " + std::string(ai::effort_word(effort)) + " the thought can take all " +
               std::to_string(PREDICTION_PLAIN_TOKENS) +
               " tokens it may write \u2014 set the suggester's effort to off";
    return "it had nothing to offer";
}

std::string planning_title_clean(std::string_view answer)
{
    const std::string line = text_title_line(answer);
    // `rest` is a view into `line`, so `line` must outlive it; only the return makes a copy.
    std::string_view rest = line;
    while (answer_strip_title_mark_front(rest)) {
    }
    while (answer_strip_title_mark_back(rest)) {
    }
    rest = prompt_trimmed(rest);
    if (!text::text_is_terminal_safe(rest))
        return {};
    // Counts characters but advances by their byte lengths, so the cut never splits one: 60
    // two-byte letters are 120 bytes and stay whole.
    size_t end = 0;
    for (size_t chars = 0; end < rest.size() && chars < TITLE_MAX_CHARS; ++chars)
        end += text::utf8_decode_at(rest, end).length;
    return std::string(rest.substr(0, end));
}

std::string model_ref_account_provider(std::string_view model_ref)
{
    const size_t at = model_ref.find('@');
    if (at == std::string_view::npos)
        return {};
    // The slash is searched for only after the "@", so one in the model's name does no harm:
    // "org/m@work/x" gives "work". Without a later slash everything after the "@" is returned.
    const std::string_view rest = model_ref.substr(at + 1);
    return std::string(rest.substr(0, rest.find('/')));
}

} // namespace quarnel::agent
