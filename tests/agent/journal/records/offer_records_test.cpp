// Offer, pick and would records: the offer's size limits, the pick's four forms and their
// written form, and the would record's defaults.
#include "agent/journal/records/offer_records.h"

#include "tests/support/run_program.h"
#include "agent/journal/journal_line.h"
#include "agent/journal/session_record.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

// Puts the id 8 and time 1 envelope around the body, so each test can compare or parse a whole
// line rather than a loose value.
std::string offer_records_line(const SessionRecord& record)
{
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "id");
    json::jsonw_u64(w, 8);
    json::jsonw_key(w, "time");
    json::jsonw_u64(w, 1);
    session_record_write_body(record, w);
    json::jsonw_end_object(w);
    return w.buffer;
}

// Takes the pick object as JSON text and sends it through the line parser. A bad pick is refused
// at that stage, so the parser's error is handed on, and the record reader runs only on a line
// that parsed.
JournalLineResult<OfferPick> offer_records_pick(const std::string& object)
{
    auto record = session_parse_journal_line(R"({"id":1,"kind":"pick","pick":)" + object + "}");
    if (!record)
        return std::unexpected(record.error());
    return pick_record_read(*record).value();
}

TEST(OfferRecords, OfferHoldsThreeToEightPrompts)
{
    // Numbered prompts differ from each other, so the comparison after reading also catches a lost
    // or reordered one.
    auto offer = [](size_t count) {
        std::vector<std::string> prompts;
        for (size_t i = 0; i < count; ++i)
            prompts.push_back("prompt " + std::to_string(i + 1));
        return prompts;
    };
    for (const size_t count : {3u, 8u}) {
        const std::string line = offer_records_line(offer_record_make(offer(count)));
        auto record = session_parse_journal_line(line);
        ASSERT_TRUE(record) << record.error();
        EXPECT_EQ(offer_record_read(*record)->value(), offer(count));
    }
    // Making and writing an offer does not enforce the limits: 2 and 9 prompts are written out,
    // and the refusal comes when the line is parsed.
    for (const size_t count : {2u, 9u}) {
        auto record = session_parse_journal_line(offer_records_line(offer_record_make(offer(count))));
        ASSERT_FALSE(record);
        EXPECT_EQ(record.error(), "an offer must hold 3 to 8 prompts");
    }
    // The limits apply to a list that is present. With no "offer" key the record reads as an empty
    // list and is accepted.
    auto absent = session_parse_journal_line(R"({"id":1,"kind":"offer"})");
    ASSERT_TRUE(absent);
    EXPECT_TRUE(offer_record_read(*absent)->value().empty());
    // Three elements satisfy the size limit, so it is the number among the strings that fails this
    // line.
    EXPECT_FALSE(session_parse_journal_line(R"({"id":1,"kind":"offer","offer":["a","b",3]})"));
}

TEST(OfferRecords, PickFormsRead)
{
    struct Case {
        const char* object;
        // The middle number depends on the form. For ChoseOne it is a position counted from 1; for
        // ChoseSeveral it is a bit set in which position p is bit p - 1, so [2,5] sets bits 1 and
        // 4 and gives 0b10010.
        OfferPick expected;
    };
    // Valid positions in "picked" take precedence over "n": one gives ChoseOne, two give
    // ChoseSeveral, and repeated "picked" keys add up. Positions outside 1 to 8 are dropped from
    // the list, so [0,9,-3] leaves "n" to decide, whereas "n" itself is clamped, 12 to 8 and -4 to
    // 1. Own and Dismissed ignore "n" and "edited".
    const Case cases[] = {
        {R"({"of":"chose","n":3,"edited":true})", {PickForm::ChoseOne, 3, true}},
        {R"({"of":"chose","picked":[4],"n":1})", {PickForm::ChoseOne, 4, false}},
        {R"({"of":"chose","picked":[2,5]})", {PickForm::ChoseSeveral, 0b10010, false}},
        {R"({"of":"chose","picked":[2],"picked":[5],"edited":true})", {PickForm::ChoseSeveral, 0b10010, true}},
        {R"({"of":"chose","n":12})", {PickForm::ChoseOne, 8, false}},
        {R"({"of":"chose","n":-4})", {PickForm::ChoseOne, 1, false}},
        {R"({"of":"chose","n":6,"picked":[0,9,-3]})", {PickForm::ChoseOne, 6, false}},
        {R"({"of":"chose"})", {PickForm::ChoseOne, 1, false}},
        {R"({"of":"own","n":2})", {PickForm::Own, 0, false}},
        {R"({"of":"dismissed","edited":true})", {PickForm::Dismissed, 0, false}},
    };
    for (const Case& c : cases) {
        auto read = offer_records_pick(c.object);
        ASSERT_TRUE(read) << c.object << ": " << read.error();
        EXPECT_EQ(*read, c.expected) << c.object;
    }
    // A missing "pick" key reads as Dismissed, but an object that is present must name a known
    // form: without "of" it fails with an empty name in the error.
    auto none = session_parse_journal_line(R"({"id":1,"kind":"pick"})");
    ASSERT_TRUE(none);
    EXPECT_EQ(pick_record_read(*none)->value(), (OfferPick{PickForm::Dismissed, 0, false}));

    EXPECT_EQ(offer_records_pick(R"({"n":2})").error(), "unknown pick ``");
    EXPECT_EQ(offer_records_pick(R"({"of":"Chose"})").error(), "unknown pick `Chose`");
    // A mistyped member fails with the general parse text, not with the unknown pick text above.
    EXPECT_TRUE(offer_records_pick(R"({"of":"chose","n":"2"})").error().starts_with("the session line does not parse"));
    EXPECT_TRUE(offer_records_pick(R"({"of":"chose","picked":[1.5]})").error().starts_with("the session line"));
}

TEST(OfferRecords, PickWrittenAndReadBack)
{
    struct Case {
        OfferPick pick;
        const char* written;
    };
    // ChoseSeveral also writes an "n", here 2, the first of its positions; on reading back,
    // "picked" outweighs it. Own and Dismissed write neither "n" nor "edited".
    const Case cases[] = {
        {{PickForm::ChoseOne, 3, true}, R"({"of":"chose","n":3,"edited":true})"},
        {{PickForm::ChoseSeveral, 0b10010, false}, R"({"of":"chose","n":2,"picked":[2,5],"edited":false})"},
        {{PickForm::Own, 0, false}, R"({"of":"own"})"},
        {{PickForm::Dismissed, 0, false}, R"({"of":"dismissed"})"},
    };
    for (const Case& c : cases) {
        const std::string line = offer_records_line(pick_record_make(c.pick));
        EXPECT_EQ(line, std::string(R"({"id":8,"time":1,"kind":"pick","pick":)") + c.written + "}");
        auto record = session_parse_journal_line(line);
        ASSERT_TRUE(record) << record.error();
        EXPECT_EQ(pick_record_read(*record)->value(), c.pick) << line;
    }
    // An empty set of chosen positions is written with n 1.
    json::JsonWriter w;
    pick_write_json({PickForm::ChoseSeveral, 0, false}, w);
    EXPECT_EQ(w.text(), R"({"of":"chose","n":1,"picked":[],"edited":false})");
}

// A would line's value read back as the resume check reads it.
WouldFiring would_of(const SessionRecord& record)
{
    // The body of a would record holds its value as JSON text, which is parsed again here.
    // EXPECT_TRUE does not leave the function, so the null check after it is what prevents the
    // dereference.
    const auto* state = std::get_if<StateRecord>(&record.body);
    EXPECT_TRUE(state);
    if (!state)
        return {};
    json::JsonReader reader(state->value);
    return would_read_json(reader).value();
}

TEST(OfferRecords, WouldRecord)
{
    const WouldFiring would{"schedule", "due", "check the \"build\"", 1700000000};
    const std::string line = offer_records_line(would_record_make(would));
    EXPECT_EQ(line, R"({"id":8,"time":1,"kind":"would","would":{"source":"schedule","reason":"due",)"
                    R"("prompt_head":"check the \"build\"","at":1700000000}})");
    auto record = session_parse_journal_line(line);
    ASSERT_TRUE(record);
    EXPECT_EQ(would_of(*record), would);

    // A negative "at" reads as the default and the unknown "x" is skipped, so the result equals an
    // untouched WouldFiring.
    auto negative = session_parse_journal_line(R"({"id":1,"kind":"would","would":{"at":-5,"x":{}}})");
    ASSERT_TRUE(negative);
    EXPECT_EQ(would_of(*negative), WouldFiring{});
    // Although the value is kept as text, its types are checked while the line is parsed, so a
    // wrong one fails there and would_of is not reached.
    EXPECT_FALSE(session_parse_journal_line(R"({"id":1,"kind":"would","would":[]})"));
    EXPECT_FALSE(session_parse_journal_line(R"({"id":1,"kind":"would","would":{"source":1}})"));

    const quarnel::test::ProgramOutput python = quarnel::test::run_python(
        "import json,sys\nw=json.loads(sys.stdin.read())['would']\nprint(list(w), w['prompt_head'])", line);
    // The exit code is asserted first, so a failing script shows its stderr rather than only a
    // mismatch with empty output.
    ASSERT_EQ(python.exit_code, 0) << python.err;
    EXPECT_EQ(python.out, "['source', 'reason', 'prompt_head', 'at'] check the \"build\"\n");
}

} // namespace
} // namespace quarnel::agent
