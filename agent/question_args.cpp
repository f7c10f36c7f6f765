/*
 * Turns the JSON arguments of one call into a QuestionRequest, or into a refusal text that says
 * what to change. question_args_parse finds the questions member and hands its array to
 * question_list_parse, which builds the specs one by one through read_question_object and
 * question_options_parse. They advance one shared JsonReader, so a branch that accepts a value
 * must consume it whole before the next key or element is asked for. An array may also arrive
 * wrapped in a JSON string and is then parsed by a second reader over the decoded text. Limits and
 * empty texts are checked on the way down, duplicates last, over the whole list.
 */
#include "agent/question_args.h"

#include "text/packed_texts.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <array>

namespace quarnel::agent {

namespace {

// Serves broken JSON, a missing member and an empty list alike. The limit is spelled out in the
// text, so it has to change together with QUESTION_MAX_QUESTIONS.
constexpr std::string_view QUESTIONS_NEEDED = "questions: 1-4 questions are needed, each {question, header, options}";

std::string number_text(size_t n) { return std::to_string(n); }

std::string question_not_an_object(size_t n)
{
    return "question " + number_text(n) + " is not an object {question, header, options}";
}

// The text offers fallbacks that the parsers accept: plain strings, divided by split_option, and
// questions sent as a JSON string. Dropping one of these forms means rewording this refusal.
std::string options_error(size_t n)
{
    return "question " + number_text(n) +
           ": options is an array of {label, description} or \"Label — description\" strings (if nested objects "
           "were mangled into numbers, pass options as [\"Label — description\", ...] strings or pass questions as "
           "a JSON string)";
}

// The text a JSON string value holds, escapes decoded and trimmed; none when it is no valid string.
std::optional<std::string> read_string_payload(json::JsonReader& reader)
{
    auto raw = json::json_read_string(reader);
    if (!raw)
        return std::nullopt;
    std::string decoded;
    if (!json::json_unescape_into(raw->bytes, decoded))
        return std::nullopt;
    // Trimming lets the caller's first peek meet the opening bracket. White space further in stays
    // as it is, because the result is parsed as JSON again.
    return std::string(text::trim_unicode_white_space(decoded));
}

// Splits "Label — description" at the first separator that leaves text on both sides.
QuestionOption split_option(std::string text)
{
    // The spaces belong to the separators, so the hyphen in "read-only" does not split a label.
    static constexpr auto SEPARATORS = text::pack_texts([] {
        return std::array<std::string_view, 4>{" — ", " – ", " -- ", " - "};
    });
    // The order of the separators outranks their position in the text: "a - b — c" is split at the
    // em dash into "a - b" and "c", although the hyphen comes first.
    for (std::string_view sep : SEPARATORS) {
        for (size_t at = text.find(sep); at != std::string::npos; at = text.find(sep, at + 1)) {
            std::string_view label = text::trim_unicode_white_space(std::string_view(text).substr(0, at));
            // Offsets count bytes, and an em dash takes three in UTF-8: in "Use A — fast" the
            // five-byte separator is found at 5 and the description starts at 10.
            std::string_view rest = text::trim_unicode_white_space(std::string_view(text).substr(at + sep.size()));
            if (!label.empty() && !rest.empty())
                return {std::string(label), std::string(rest)};
        }
    }
    // Without a usable separator the whole text is the label, and the description stays empty,
    // which is allowed.
    return {std::move(text), {}};
}

// Takes the keys in any order until the object closes. A missing label is not refused here: the
// option comes back with an empty one, and read_question_object rejects it.
QuestionResult<QuestionOption> read_option_object(json::JsonReader& reader, size_t n)
{
    QuestionOption option;
    if (!json::json_begin_object(reader))
        return std::unexpected(options_error(n));
    for (;;) {
        auto key = json::json_next_key(reader);
        if (!key)
            return std::unexpected(options_error(n));
        if (!*key)
            return option;
        if (json::json_key_equals(**key, "label")) {
            auto text = question_text_read(reader);
            // A label that is no string ends the parse, while a description that is no string is
            // passed over and leaves the field as it was.
            if (!text || !*text)
                return std::unexpected(options_error(n));
            option.label = std::move(**text);
        } else if (json::json_key_equals(**key, "description")) {
            auto text = question_text_read(reader);
            if (!text)
                return std::unexpected(options_error(n));
            if (*text)
                option.description = std::move(**text);
        } else if (!json::json_skip_value(reader)) {
            return std::unexpected(options_error(n));
        }
    }
}

// The required members are checked after the object has closed, since the keys may come in any
// order and a later key may replace an earlier value.
QuestionResult<QuestionSpec> read_question_object(json::JsonReader& reader, size_t n)
{
    QuestionSpec spec;
    if (!json::json_begin_object(reader))
        return std::unexpected(question_not_an_object(n));
    for (;;) {
        auto key = json::json_next_key(reader);
        if (!key)
            return std::unexpected(question_not_an_object(n));
        if (!*key)
            break;
        const json::JsonRawStr& name = **key;
        if (json::json_key_equals(name, "header") || json::json_key_equals(name, "question")) {
            auto text = question_text_read(reader);
            if (!text)
                return std::unexpected(question_not_an_object(n));
            // A later key replaces an earlier one; a value that is no string counts as absent.
            std::string value = *text ? std::move(**text) : std::string();
            (json::json_key_equals(name, "header") ? spec.header : spec.question) = std::move(value);
        } else if (json::json_key_equals(name, "options")) {
            int next = reader.peek();
            if (next == '"') {
                // Accepts an array sent as text: the value "[\"A\",\"B\"]" decodes to ["A","B"]
                // and is parsed like a plain array. One layer is unwrapped; a string within that
                // string fails the bracket test in question_options_parse.
                std::optional<std::string> held = read_string_payload(reader);
                if (!held)
                    return std::unexpected(options_error(n));
                // The inner reader works on the text in held, so held has to live until parsing
                // ends. The parsed options own their strings and can leave this block.
                json::JsonReader inner(*held);
                auto options = question_options_parse(inner, n);
                if (!options)
                    return std::unexpected(options.error());
                spec.options = std::move(*options);
            } else {
                auto options = question_options_parse(reader, n);
                if (!options)
                    return std::unexpected(options.error());
                spec.options = std::move(*options);
            }
        } else if (json::json_key_equals(name, "multiSelect")) {
            auto flag = question_bool_read(reader);
            if (!flag)
                return std::unexpected(question_not_an_object(n));
            spec.multi_select = *flag;
        } else if (!json::json_skip_value(reader)) {
            return std::unexpected(question_not_an_object(n));
        }
    }
    // The default is set before the checks below because the next refusal quotes the header: a
    // second question without one is reported as question 2 ("Q2").
    if (spec.header.empty())
        spec.header = "Q" + number_text(n);
    if (spec.options.size() < QUESTION_MIN_OPTIONS)
        return std::unexpected("question " + number_text(n) + " (\"" + spec.header +
                               "\") has fewer than 2 options: a single path is not a question — say it is the "
                               "approach you are taking and go on; do not invent a second option");
    // Catches labels that were blank as well as option objects that had no label key.
    bool empty_label = false;
    for (const QuestionOption& option : spec.options)
        empty_label = empty_label || option.label.empty();
    if (spec.question.empty() || empty_label)
        return std::unexpected("question " + number_text(n) + ": the question text and every label must be non-empty");
    return spec;
}

// Compares every pair exactly, case included. The texts have been collapsed before, so two that
// differ just in the amount of white space count as equal. The same label may appear under two
// different questions.
bool has_duplicates(const std::vector<QuestionSpec>& questions)
{
    for (size_t i = 0; i < questions.size(); ++i) {
        for (size_t j = i + 1; j < questions.size(); ++j)
            if (questions[i].question == questions[j].question)
                return true;
        const auto& options = questions[i].options;
        for (size_t a = 0; a < options.size(); ++a)
            for (size_t b = a + 1; b < options.size(); ++b)
                if (options[a].label == options[b].label)
                    return true;
    }
    return false;
}

} // namespace

// Remembers a run of white space and writes its one space when the next other character arrives. A
// run at the start is forgotten because out is still empty, and one at the end is never written: "
// a \n b " gives "a b".
std::string collapse_whitespace(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    bool pending_space = false;
    size_t pos = 0;
    while (pos < text.size()) {
        text::Utf8Step step = text::utf8_decode_at(text, pos);
        // U+000B is tested by itself, so it counts as white space whatever the helper answers.
        // Bytes that are not valid UTF-8 are never taken for space and are copied unchanged.
        bool space = step.valid && (step.code_point == 0x0B || text::is_unicode_white_space(step.code_point));
        if (space) {
            pending_space = !out.empty();
        } else {
            if (pending_space)
                out.push_back(' ');
            pending_space = false;
            out.append(text.substr(pos, step.length));
        }
        pos += step.length;
    }
    return out;
}

// Keeps two outcomes apart: an error means the JSON itself could not be read, an empty optional
// means a readable value of another type, with the reader already past it.
json::JsonResult<std::optional<std::string>> question_text_read(json::JsonReader& reader)
{
    if (reader.peek() != '"') {
        if (auto skipped = json::json_skip_value(reader); !skipped)
            return std::unexpected(skipped.error());
        return std::optional<std::string>();
    }
    auto raw = json::json_read_string(reader);
    if (!raw)
        return std::unexpected(raw.error());
    std::string decoded;
    if (auto unescaped = json::json_unescape_into(raw->bytes, decoded); !unescaped)
        return std::unexpected(unescaped.error());
    return std::optional<std::string>(collapse_whitespace(decoded));
}

json::JsonResult<bool> question_bool_read(json::JsonReader& reader)
{
    // The first character decides, so the string "true" and the number 1 are skipped and read as
    // false.
    int next = reader.peek();
    if (next == 't' || next == 'f')
        return json::json_read_bool(reader);
    if (auto skipped = json::json_skip_value(reader); !skipped)
        return std::unexpected(skipped.error());
    return false;
}

// Checks the upper limit but not the lower one, nor empty labels; read_question_object does both
// once the array is back.
QuestionResult<std::vector<QuestionOption>> question_options_parse(json::JsonReader& reader, size_t number)
{
    std::vector<QuestionOption> options;
    if (reader.peek() != '[' || !json::json_begin_array(reader))
        return std::unexpected(options_error(number));
    for (;;) {
        auto more = json::json_array_has_next(reader);
        if (!more)
            return std::unexpected(options_error(number));
        if (!*more)
            return options;
        // Tested before the element is read, so a fifth option is refused without being parsed,
        // while exactly four pass.
        if (options.size() == QUESTION_MAX_OPTIONS)
            return std::unexpected("question " + number_text(number) + " has more than " +
                                   number_text(QUESTION_MAX_OPTIONS) + " options: group them or split the question");
        int next = reader.peek();
        if (next == '"') {
            auto text = question_text_read(reader);
            if (!text || !*text)
                return std::unexpected(options_error(number));
            options.push_back(split_option(std::move(**text)));
        } else if (next == '{') {
            auto option = read_option_object(reader, number);
            if (!option)
                return std::unexpected(option.error());
            options.push_back(std::move(*option));
        } else {
            return std::unexpected(options_error(number));
        }
    }
}

// An empty array is a success here; question_args_parse turns it into a refusal.
QuestionResult<std::vector<QuestionSpec>> question_list_parse(json::JsonReader& reader)
{
    std::vector<QuestionSpec> questions;
    if (reader.peek() != '[' || !json::json_begin_array(reader))
        return std::unexpected(std::string(QUESTIONS_NEEDED));
    for (;;) {
        auto more = json::json_array_has_next(reader);
        if (!more)
            return std::unexpected(std::string(QUESTIONS_NEEDED));
        if (!*more)
            return questions;
        if (questions.size() == QUESTION_MAX_QUESTIONS)
            return std::unexpected(std::string("at most 4 questions in one call: ask the ones that block the work "
                                               "first, the rest after their answers"));
        // The 1-based place used in refusals: with two questions stored, the next is question 3.
        size_t n = questions.size() + 1;
        if (reader.peek() != '{')
            return std::unexpected(question_not_an_object(n));
        auto spec = read_question_object(reader, n);
        if (!spec)
            return std::unexpected(spec.error());
        questions.push_back(std::move(*spec));
    }
}

QuestionResult<QuestionRequest> question_args_parse(std::string_view id, std::string_view arguments)
{
    // The size in the refusal is rounded up, so it never equals the limit: 16385 bytes are
    // reported as 17 KiB of 16.
    if (arguments.size() > QUESTION_ARGS_MAX_BYTES)
        return std::unexpected("the questions are too long (" + number_text((arguments.size() + 1023) / 1024) +
                               " KiB of 16): shorten the descriptions");
    std::string_view text = text::trim_unicode_white_space(arguments);
    if (text.empty() || text.front() != '{')
        return std::unexpected(std::string("the JSON of the arguments is not valid: an object is expected"));
    json::JsonReader reader(text);
    const std::string needed(QUESTIONS_NEEDED);
    if (!json::json_begin_object(reader))
        return std::unexpected(needed);
    for (;;) {
        auto key = json::json_next_key(reader);
        // Unreadable JSON and an object that closes without a questions member end in the same
        // refusal.
        if (!key || !*key)
            return std::unexpected(needed);
        // Members ahead of questions are skipped. The first questions member settles the call, and
        // what follows it is not read.
        if (!json::json_key_equals(**key, "questions")) {
            if (!json::json_skip_value(reader))
                return std::unexpected(needed);
            continue;
        }
        QuestionResult<std::vector<QuestionSpec>> list;
        if (reader.peek() == '"') {
            std::optional<std::string> held = read_string_payload(reader);
            if (!held)
                return std::unexpected(needed);
            json::JsonReader inner(*held);
            list = question_list_parse(inner);
        } else {
            list = question_list_parse(reader);
        }
        if (!list)
            return std::unexpected(list.error());
        if (list->empty())
            return std::unexpected(needed);
        // Runs after the whole list has parsed, because it compares questions with one another.
        if (has_duplicates(*list))
            return std::unexpected(std::string("question texts must differ, and labels must differ within a question"));
        return QuestionRequest{std::string(id), std::move(*list)};
    }
}

} // namespace quarnel::agent
