// Journal lines as the writer puts them and spelled any other way: the members read in the writer's
// order and the member loop give the same record, error and offset; escapes, long keys, integers
// at their limits, statistics values and damaged lines.
#include "agent/journal/journal_line.h"
#include "agent/journal/session_record.h"
#include "json/writer.h"
#include "tests/support/exact_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quarnel::agent {
namespace {

// The same line with a blank after the opening brace and after every comma outside strings, so that
// no member stands where the writer puts it.
std::string spaced(std::string_view line)
{
    std::string out;
    bool in_string = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        out += c;
        if (in_string) {
            if (c == '\\' && i + 1 < line.size())
                out += line[++i];
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"')
            in_string = true;
        else if (c == '{' || c == ',')
            out += ' ';
    }
    return out;
}

std::string text_of(const SessionRecord& record)
{
    const auto* message = std::get_if<ai::ChatMessage>(&record.body);
    if (!message || message->blocks.size() != 1)
        return "(no single block)";
    const auto* text = std::get_if<ai::TextBlock>(&message->blocks[0]);
    return text ? text->text : "(not a text)";
}

std::string parse_error(std::string_view at, size_t offset)
{
    return "the session line does not parse: " + std::string(at) + " at offset " + std::to_string(offset);
}

TEST(JournalLineRead, WrittenAndSpacedLinesGiveTheSameRecord)
{
    const std::string lines[] = {
        R"({"id":3,"parent":2,"time":1798616631822,"kind":"message","role":"user","blocks":[{"t":"text","text":"please look at file_1.rs and its tests"}],"asked":1798616631822})",
        R"({"id":4,"parent":3,"time":1798616631822,"kind":"message","role":"assistant","blocks":[{"t":"text","text":"so \"pending\" holds\nthe rest \u00e9 \ud83d\ude00 \/"}],"answered":1,"usage":{"in":12,"out":5}})",
        R"({"id":5,"parent":4,"time":1,"kind":"signed","signed":{"of":"turn","by":[{"model":"test-model@openai","effort":"high"}],"ms":2400,"input":12,"output":5}})",
        R"({"id":6,"time":1,"kind":"message","role":"assistant","blocks":[{"t":"text","text":"a"},{"t":"thinking","text":"b","sig":"s"}],"continues":true})",
        R"({"id":7,"parent":6,"time":0,"kind":"model","model":"m","effort":"high"})",
        R"({"id":8,"parent":7,"time":-5,"kind":"child_read","task":"t","args":"a","bytes":9223372036854775807})",
        // A key with an escape names no member: the blocks are not read.
        R"({"id":9,"time":1,"kind":"message","role":"user","bl\u006fcks":[{"t":"text","text":"x"}]})",
        // A kind and a role with escapes, a key of 16 bytes or more skipped, the last of two ids.
        R"({"id":10,"id":11,"time":1,"kind":"mess\u0061ge","role":"us\u0065r","a_key_of_twenty_bytes":[1,{"b":2}],"blocks":[]})",
        // Members without commas between them, as the member loop takes them.
        R"({"id":12 "time":2,"kind":"head"})",
        R"({"id":13,"time":1,"kind":"signed","signed":{"of":"tu\u0072n","ms":0123,"input":12.5,"output":"x","by":[],"cost_partial":true,"calls":{"bash":2}}})",
        R"({"id":14,"time":1,"kind":"signed","signed":{"of":"turn","by":[{"model":"a-model-name-longer-than-thirty-two-bytes","fallback":true,"limits":false}],"ms":1}})",
        // Statistics near the writer's own form: no effort, a negative count, a member after them.
        R"({"id":17,"time":1,"kind":"signed","signed":{"of":"turn","by":[{"model":"m"}],"ms":-5,"input":2,"output":3}})",
        R"({"id":18,"time":1,"kind":"signed","signed":{"of":"turn","by":[{"model":"m","effort":"high"}],"ms":1,"input":2,"output":3,"thinking":4}})",
        R"({"id":19,"time":1,"kind":"signed","signed":{"of":"fold","by":[{"model":"m","effort":"high"}],"ms":1,"input":2,"output":3}})",
        // Usage counts, written or not, are passed over as the skipper passes them.
        R"({"id":20,"time":1,"kind":"message","role":"assistant","blocks":[],"usage":{"in":012,"out":5,"cr":1},"x":{}})",
        R"({"id":21,"time":1,"kind":"message","role":"assistant","blocks":[],"usage":{"in":1.5,"out":-1},"y":{"a":1,}})",
        R"({"id":22,"time":1,"kind":"message","role":"assistant","blocks":[],"usage":{"in" 1,"\u0061":2,"a_key_longer_than_thirty_two_bytes_":3}})",
        // A later kind names the record; members of another kind are not kept.
        R"({"id":15,"parent":14,"time":1,"kind":"message","role":"assistant","kind":"head","blocks":[{"t":"text","text":"x"}]})",
        R"({"id":16,"time":1,"kind":"message","role":"assistant","blocks":[],"role":"user","blocks":[{"t":"text","text":"y"}]})",
    };
    for (const std::string& line : lines) {
        const auto written = session_parse_journal_line(line);
        ASSERT_TRUE(written) << line << "\n" << written.error();
        const auto other = session_parse_journal_line(spaced(line));
        ASSERT_TRUE(other) << spaced(line) << "\n" << other.error();
        // Read in place (a list's reader fills its own room): the same record.
        SessionRecord in_place;
        ASSERT_TRUE(session_parse_journal_line_into(line, in_place)) << line;
        EXPECT_EQ(in_place, *written) << line;
        if (written->kind == SessionRecordKind::Signed) {
            // The value is kept as written, blanks included.
            const auto& value = std::get<StateRecord>(written->body).value;
            EXPECT_EQ(value.front(), '{') << line;
            EXPECT_NE(line.find(value), std::string::npos) << line;
            std::string unspaced = std::get<StateRecord>(other->body).value;
            std::erase(unspaced, ' ');
            EXPECT_EQ(unspaced, value) << line;
            continue;
        }
        EXPECT_EQ(*written, *other) << line;
    }
}

TEST(JournalLineRead, FieldsAtTheirLimits)
{
    struct Case {
        std::string line;
        uint32_t id;
        std::optional<uint32_t> parent;
        uint64_t time;
        std::string text;
    };
    const Case cases[] = {
        {R"({"id":4294967295,"parent":0,"time":9223372036854775807,"kind":"message","role":"user","blocks":[{"t":"text","text":"x"}]})",
         4294967295u, 0u, 9223372036854775807ull, "x"},
        {R"({"id":0,"time":-9223372036854775808,"kind":"message","role":"user","blocks":[{"t":"text","text":""}]})", 0, std::nullopt,
         0, ""},
        {R"({"id":1,"time":1,"kind":"message","role":"user","blocks":[{"t":"text","text":"caf\u00e9 \u2014 \"q\" \\ end"}]})", 1,
         std::nullopt, 1, "caf\xC3\xA9 \xE2\x80\x94 \"q\" \\ end"},
        // A lone surrogate becomes U+FFFD; invalid UTF-8 is replaced.
        {R"({"id":2,"time":1,"kind":"message","role":"user","blocks":[{"t":"text","text":"a\ud800b"}]})", 2, std::nullopt, 1,
         "a\xEF\xBF\xBD" "b"},
        {"{\"id\":3,\"time\":1,\"kind\":\"message\",\"role\":\"user\",\"blocks\":[{\"t\":\"text\",\"text\":\"a\xFF" "b\"}]}", 3,
         std::nullopt, 1, "a\xEF\xBF\xBD" "b"},
    };
    for (const Case& c : cases) {
        const auto read = session_parse_journal_line(c.line);
        ASSERT_TRUE(read) << c.line << "\n" << read.error();
        EXPECT_EQ(read->id, c.id) << c.line;
        EXPECT_EQ(read->parent, c.parent) << c.line;
        EXPECT_EQ(read->time, c.time) << c.line;
        EXPECT_EQ(text_of(*read), c.text) << c.line;
    }
}

// A turn's texts as the writer escapes them read back as they were, whatever their length and
// wherever their escapes fall in the line's blocks of 16 bytes, at a line's end or mid-line, short
// lines and lines longer than a kilobyte alike; record numbers of every length read the same.
TEST(JournalLineRead, TextsAndNumbersOfEveryLengthReadBack)
{
    const std::string tails[] = {"", R"(,"answered":1798616631822,"usage":{"in":12,"out":5})"};
    const std::string specials[] = {"\"", "\\", "\n", "\t", "\x01", "\xC3\xA9", "\xF0\x9F\x98\x80"};
    std::vector<std::string> texts;
    for (size_t length : {0u, 1u, 14u, 15u, 16u, 17u, 31u, 32u, 33u, 120u, 1000u, 1030u, 2100u})
        for (size_t at = 0; at <= length; at += length < 40 ? 1 : 97)
            for (const std::string& special : specials) {
                std::string text(length, 'a');
                text.insert(std::min(at, text.size()), special);
                texts.push_back(std::move(text));
            }
    for (const std::string& tail : tails)
        for (const std::string& text : texts) {
            std::string escaped = "\"";
            json::jsonw_escape_str(escaped, text);
            escaped += '"';
            const std::string line = R"({"id":4,"parent":3,"time":1798616631822,"kind":"message","role":"assistant","blocks":[{"t":"text","text":)" +
                                     escaped + "}]" + tail + "}";
            const auto read = session_parse_journal_line(line);
            ASSERT_TRUE(read) << line << "\n" << read.error();
            EXPECT_EQ(text_of(*read), text) << line;
            const auto other = session_parse_journal_line(spaced(line));
            ASSERT_TRUE(other) << spaced(line);
            EXPECT_EQ(*read, *other) << line;
        }
    for (const uint64_t number : {0ull, 7ull, 10ull, 4096ull, 9999999ull, 12345678ull, 123456789ull, 4294967295ull}) {
        const std::string n = std::to_string(number);
        const std::string line = R"({"id":)" + n + R"(,"parent":)" + n + R"(,"time":)" + n +
                                 R"(,"kind":"message","role":"user","blocks":[{"t":"text","text":"x"}]})";
        const auto read = session_parse_journal_line(line);
        ASSERT_TRUE(read) << line << "\n" << read.error();
        EXPECT_EQ(read->id, number) << line;
        EXPECT_EQ(read->parent, number) << line;
        EXPECT_EQ(read->time, number) << line;
    }
}

// A line that ends anywhere, read from a heap block of exactly its size: no step looks past its
// end (the sanitized build would stop there), and each gives what the line held in a string gives.
// The cuts put the line's end at every place around the blocks the steps look at: right after
// keys, texts and numbers of every length up to past two blocks, and inside a written line.
TEST(JournalLineRead, ALineIsNeverReadPastItsEnd)
{
    std::vector<std::string> lines;
    for (size_t length = 0; length <= 40; ++length) {
        const std::string word(length, 'a');
        const std::string digits(std::min<size_t>(length, 20), '7');
        lines.push_back(R"({"id":1,")" + word + R"(":1})");
        lines.push_back(R"({"id":)" + digits + R"(,"time":)" + digits + R"(,"kind":"head"})");
        lines.push_back(R"({"id":1,"time":1,"kind":"message","role":"user","blocks":[{"t":"text","text":")" + word +
                        R"("}]})");
        lines.push_back(R"({"id":1,"time":1,"kind":"message","role":"user","blocks":[{"t":"text","text":")" + word +
                        R"(\n"}],"usage":{"in":)" + digits + "}}");
    }
    for (const std::string& whole : lines)
        for (size_t cut = 0; cut <= whole.size(); ++cut) {
            const std::string line = whole.substr(0, cut);
            const test::ExactText exact(line);
            EXPECT_EQ(session_parse_journal_line(exact.view()), session_parse_journal_line(line)) << line;
        }
}

// Each damaged line fails with the same text, offset included, written or spaced.
TEST(JournalLineRead, DamagedLinesFailWhereTheMemberLoopFails)
{
    struct Case {
        std::string line;
        std::string error; // for the line as written; "" when only the kind of failure is compared
    };
    const std::string signed_line =
        R"({"id":5,"time":1,"kind":"signed","signed":{"of":"turn","by":[{"model":"m","effort":"high"}],"ms":24)";
    const std::string bad_escape = R"({"id":1,"time":1,"kind":"message","role":"user","blocks":[{"t":"text","text":"a\x"}]})";
    const std::string cut_text = R"({"id":1,"time":1,"kind":"message","role":"user","blocks":[{"t":"text","text":"abc)";
    const std::string by_number = R"({"id":1,"time":1,"kind":"signed","signed":{"of":"turn","by":5}})";
    const Case cases[] = {
        {R"({"id":4294967296,"time":1,"kind":"head"})", "record number out of range: 4294967296"},
        {R"({"id":9223372036854775807,"time":1,"kind":"head"})", "record number out of range: 9223372036854775807"},
        {R"({"id":9223372036854775808,"time":1,"kind":"head"})", parse_error("InvalidNumber", 6)},
        {R"({"id":1,"parent":-1,"time":1,"kind":"head"})", "record number out of range: -1"},
        {R"({"id":1,"parent":4294967296,"time":1,"kind":"head"})", "record number out of range: 4294967296"},
        {R"({"id":1,"time":1,"kind":"messages","role":"user"})", "unknown kind of record `messages`"},
        {R"({"id":1,"time":1,"kind":"signe"})", "unknown kind of record `signe`"},
        {R"({"id":1,"time":01,"kind":"head"})", ""},
        {R"({"id":1,"parent":)", parse_error("UnexpectedEnd", 17)},
        {R"({"id":1,"time":1,"kind":"message","role":"robot"})", "unknown role `robot`"},
        {R"({"id":1,"time":1,"kind":"message","role":"user","blocks":[{"t":"text","text":"x"},]})", ""},
        {bad_escape, parse_error("InvalidEscape", bad_escape.find("\"}]}") + 1)},
        {cut_text, parse_error("UnexpectedEnd", cut_text.size())},
        {signed_line, parse_error("UnexpectedEnd", signed_line.size())},
        {by_number, parse_error("UnexpectedByte", by_number.find("5}}"))},
        {R"({"id":1,"time":1,"kind":"message","role":"user","blocks":[],"usage":{"in":1)",
         parse_error("UnexpectedEnd", std::string_view(R"({"id":1,"time":1,"kind":"message","role":"user","blocks":[],"usage":{"in":1)").size())},
        {R"({"id":1,"time":1,"kind":"message","role":"user","blocks":[],"usage":{"in":1}]})", ""},
        {R"({"id":1,"time":1,"kind":"signed","signed":{"of":"turn","by":[{"model":"m","effort":"high"}],"ms":1,"input":2,"output":}})", ""},
        {R"({"id":1,"time":1,"kind":"signed","signed":{"of":"turn","by":[{"model":"m","effort":5}],"ms":1,"input":2,"output":3}})", ""},
    };
    for (const Case& c : cases) {
        const auto written = session_parse_journal_line(c.line);
        ASSERT_FALSE(written) << c.line;
        SessionRecord in_place;
        const auto in_place_read = session_parse_journal_line_into(c.line, in_place);
        ASSERT_FALSE(in_place_read) << c.line;
        EXPECT_EQ(in_place_read.error(), written.error()) << c.line;
        if (!c.error.empty()) {
            EXPECT_EQ(written.error(), c.error) << c.line;
        }
        const auto other = session_parse_journal_line(spaced(c.line));
        ASSERT_FALSE(other) << spaced(c.line);
        // The texts agree but for the offsets, which the blanks move.
        EXPECT_EQ(written.error().substr(0, written.error().find(" at offset")),
                  other.error().substr(0, other.error().find(" at offset")))
            << c.line;
    }
}

} // namespace
} // namespace quarnel::agent
