/*
 * Pins how question_args_parse turns the raw JSON arguments of a call into a record of questions,
 * and how collapse_whitespace tidies text. Each parser test builds an argument string and reads
 * either the record or the error. Refusals are compared as whole texts, so a change of wording in
 * the parser fails here. The two constants hold the messages that several rows of the refusal
 * table share. The table rows are independent: the parser is given the whole input on each call.
 */
#include "agent/question_args.h"

#include <gtest/gtest.h>

#include <string>

namespace quarnel::agent {
namespace {

constexpr std::string_view NEEDED = "questions: 1-4 questions are needed, each {question, header, options}";
constexpr std::string_view OBJECT_EXPECTED = "the JSON of the arguments is not valid: an object is expected";

// Leaves out the header, so the parser has to supply one. The number keeps the texts apart,
// because equal question texts in one call are refused. The options go in as raw JSON, which lets
// a caller pass something that is not an array: question_json(2, "{}") gives {"question": "Q text
// 2?", "options": {}}.
std::string question_json(int n, std::string_view options = R"(["A", "B"])")
{
    return R"({"question": "Q text )" + std::to_string(n) + R"(?", "options": )" + std::string(options) + "}";
}

TEST(QuestionArgs, ReadsShapesIntoOneRecord)
{
    // Inside the raw string \t is a JSON escape, so the parser first decodes it to a tab and then
    // collapses the tab and the space after it into one space.
    auto plain = question_args_parse("call_1", R"({"questions": [{"header": " Plan ", "question": "Which\t way?",
        "options": [{"label": "Fast", "description": "cut  corners"}, {"label": "Slow"}], "multiSelect": true}]})");
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(plain->id, "call_1");
    ASSERT_EQ(plain->questions.size(), 1u);
    const QuestionSpec& q = plain->questions[0];
    EXPECT_EQ(q.header, "Plan");
    EXPECT_EQ(q.question, "Which way?");
    EXPECT_TRUE(q.multi_select);
    EXPECT_FALSE(q.other);
    // A missing description is an empty string, not an error, and the double space in "cut
    // corners" shrinks like those in the other texts.
    EXPECT_EQ(q.options, (std::vector<QuestionOption>{{"Fast", "cut corners"}, {"Slow", ""}}));

    // The same array sent as a JSON string, and options sent as a string too.
    auto nested = question_args_parse("", R"({"questions": " [{\"question\": \"Which way?\", \"header\": \"Plan\", )"
                                          R"(\"options\": \"[\\\"Fast\\\", \\\"Slow\\\"]\"}] "})");
    // The array is unpacked from one string and its options from a second string within it, hence
    // the two depths of backslashes. The blanks around the outer array do no harm.
    ASSERT_TRUE(nested) << nested.error();
    EXPECT_EQ(nested->questions[0].options, (std::vector<QuestionOption>{{"Fast", ""}, {"Slow", ""}}));
}

TEST(QuestionArgs, SplitsOptionStrings)
{
    struct Case {
        std::string_view option;
        QuestionOption want;
    };
    // A dash splits only with a space on both sides. "A-B" therefore stays one label, and "Only —
    // " loses its trailing spaces in the collapse, which leaves its dash at the end with nothing
    // to split off.
    const Case cases[] = {
        {"Yes — go ahead", {"Yes", "go ahead"}},
        {"No - stop", {"No", "stop"}},
        {"A-B", {"A-B", ""}},
        {"X – en dash", {"X", "en dash"}},
        {"Y -- two", {"Y", "two"}},
        {" - lead - tail", {"- lead", "tail"}}, // collapsing drops the leading space before the split
        {"Only —  ", {"Only —", ""}},
    };
    for (const Case& c : cases) {
        // The second option is needed because a question with fewer than two is refused before
        // anything could be compared.
        std::string args = R"({"questions":[{"question":"q","options":[")" + std::string(c.option) + R"(","Other"]}]})";
        auto got = question_args_parse("", args);
        ASSERT_TRUE(got) << c.option << ": " << got.error();
        EXPECT_EQ(got->questions[0].options[0], c.want) << c.option;
    }
}

TEST(QuestionArgs, HeadersDefaultByPlace)
{
    // One question has no header and the other has only blanks. Both count as missing and get Q
    // plus their place, counted from 1.
    auto got = question_args_parse("", "{\"questions\": [" + question_json(1) + "," +
                                           R"({"header": "   ", "question": "two", "options": ["A","B"]}]})");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->questions[0].header, "Q1");
    EXPECT_EQ(got->questions[1].header, "Q2");
}

TEST(QuestionArgs, RefusesWithTextsTheModelCanAct_on)
{
    // Four is the largest number accepted: this list alone must parse, and the same list with a
    // fifth question must be refused.
    std::string four = question_json(1) + "," + question_json(2) + "," + question_json(3) + "," + question_json(4);
    std::string options_error =
        "question 1: options is an array of {label, description} or \"Label — description\" strings (if nested "
        "objects were mangled into numbers, pass options as [\"Label — description\", ...] strings or pass questions "
        "as a JSON string)";
    struct Case {
        std::string args;
        std::string want;
    };
    // Similar mistakes get different answers. A label of the wrong type, such as 3, is an error of
    // shape, but a missing label reads as empty, and so does a question text that is a number.
    // Duplicates are looked for after tidying: "same  one" and " same one" both become "same one",
    // and "A - x" and "A - y" both have the label "A". Input that breaks off inside the list is
    // answered like a missing list.
    const Case cases[] = {
        {"[1]", std::string(OBJECT_EXPECTED)},
        {"\"text\"", std::string(OBJECT_EXPECTED)},
        {"", std::string(OBJECT_EXPECTED)},
        {"{}", std::string(NEEDED)},
        {R"({"other": 1})", std::string(NEEDED)},
        {R"({"questions": []})", std::string(NEEDED)},
        {R"({"questions": "not json"})", std::string(NEEDED)},
        {R"({"questions": 5})", std::string(NEEDED)},
        {R"({"questions": [)" + question_json(1), std::string(NEEDED)},
        {"{\"questions\": [" + four + "]}", ""},
        {"{\"questions\": [" + four + "," + question_json(5) + "]}",
         "at most 4 questions in one call: ask the ones that block the work first, the rest after their answers"},
        {R"({"questions": [7]})", "question 1 is not an object {question, header, options}"},
        {"{\"questions\": [" + question_json(1) + ", \"x\"]}", "question 2 is not an object {question, header, options}"},
        {"{\"questions\": [" + question_json(1, "[1, 2]") + "]}", options_error},
        {"{\"questions\": [" + question_json(1, "{}") + "]}", options_error},
        {"{\"questions\": [" + question_json(1, R"([{"label": 3}, "B"])") + "]}", options_error},
        {"{\"questions\": [" + question_json(1, R"("not an array")") + "]}", options_error},
        {"{\"questions\": [" + question_json(1, R"(["A","B","C","D","E"])") + "]}",
         "question 1 has more than 4 options: group them or split the question"},
        {R"({"questions": [{"header": "Pick", "question": "q", "options": ["Only"]}]})",
         "question 1 (\"Pick\") has fewer than 2 options: a single path is not a question — say it is the approach "
         "you are taking and go on; do not invent a second option"},
        {R"({"questions": [{"question": "q", "options": [{"label": ""}, "B"]}]})",
         "question 1: the question text and every label must be non-empty"},
        {R"({"questions": [{"question": "q", "options": [{"description": "d"}, "B"]}]})",
         "question 1: the question text and every label must be non-empty"},
        {R"({"questions": [{"question": 4, "options": ["A", "B"]}]})",
         "question 1: the question text and every label must be non-empty"},
        {R"({"questions": [{"question": "same  one", "options": ["A","B"]}, {"question": " same one", "options": ["A","B"]}]})",
         "question texts must differ, and labels must differ within a question"},
        {R"({"questions": [{"question": "q", "options": ["A - x", "A - y"]}]})",
         "question texts must differ, and labels must differ within a question"},
    };
    for (const Case& c : cases) {
        auto got = question_args_parse("", c.args);
        // An empty text marks a row that must parse, so there is no error to compare.
        if (c.want.empty()) {
            EXPECT_TRUE(got) << c.args << ": " << got.error();
            continue;
        }
        ASSERT_FALSE(got) << c.args;
        EXPECT_EQ(got.error(), c.want) << c.args;
    }
}

TEST(QuestionArgs, LengthLimitCountsStartedKiB)
{
    std::string base = R"({"questions": [{"question": "q", "options": ["A", "B"]}]})";
    // Trailing spaces are valid JSON white space, so the padding brings the input to exactly the
    // limit without changing what it means.
    std::string exact = base + std::string(QUESTION_ARGS_MAX_BYTES - base.size(), ' ');
    EXPECT_TRUE(question_args_parse("", exact));
    auto over = question_args_parse("", exact + " ");
    ASSERT_FALSE(over);
    // The size is rounded up: one byte past 16 KiB already starts the 17th.
    EXPECT_EQ(over.error(), "the questions are too long (17 KiB of 16): shorten the descriptions");
}

TEST(QuestionArgs, MultiSelectOnlyForLiteralTrue)
{
    // Other values do not switch the flag on, not even "true" as a string or 1, but they do not
    // make the call fail either.
    const std::pair<std::string_view, bool> cases[] = {{"true", true}, {"false", false}, {"\"true\"", false},
                                                       {"1", false},   {"null", false},  {"[true]", false}};
    for (auto [value, want] : cases) {
        auto got = question_args_parse("", R"({"questions": [{"question": "q", "options": ["A", "B"], "multiSelect": )" +
                                               std::string(value) + "}]}");
        ASSERT_TRUE(got) << value << ": " << got.error();
        EXPECT_EQ(got->questions[0].multi_select, want) << value;
    }
}

TEST(QuestionArgs, CollapsesAsciiAndUnicodeWhiteSpace)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"  a \t\n b  ", "a b"}, {"a\vb\fc\rd", "a b c d"}, {"a\u00a0\u2003b\u3000", "a b"}, {"", ""}, {" \n ", ""},
        {"x\xff y", "x\xff y"}};
    for (auto [in, want] : cases)
        EXPECT_EQ(collapse_whitespace(in), want) << in;
}

} // namespace
} // namespace quarnel::agent
