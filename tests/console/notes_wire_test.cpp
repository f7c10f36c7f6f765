/*
 * Checks the notes messages exchanged with the terminal in both directions, on literal strings.
 * Incoming text first becomes a payload of verb and fields, which the reader for that verb then
 * turns into a typed value or refuses. Outgoing messages are compared byte for byte with their
 * whole escape sequence, so a change in field order fails here too. The reading and writing tests
 * share no state, and each one builds its own strings.
 */
#include "console/notes_wire.h"

#include <gtest/gtest.h>

#include "text/base64.h"

namespace quarnel::console {
namespace {

// A refused payload is recorded as a failure but does not stop the test, which goes on with an
// empty payload. So this helper is only for text that must parse; refusals are tested on
// notes_payload_read directly.
NotesPayload wire_payload(std::string_view text)
{
    const std::optional<NotesPayload> read = notes_payload_read(text);
    EXPECT_TRUE(read) << text;
    return read.value_or(NotesPayload{});
}

TEST(NotesWire, APayloadIsAKnownVerbAndItsFieldsTheLastOfANameWinning)
{
    // The second ok replaces the first, so the field reads "1". A part without "=" gives no field,
    // while "=x" gives one whose name is empty.
    const NotesPayload added = wire_payload("added;id=n1;ok=0;junk;ok=1;=x;note=7");
    EXPECT_EQ(added.verb, "added");
    EXPECT_EQ(added.field("ok"), "1");
    EXPECT_EQ(added.field("note"), "7");
    EXPECT_EQ(added.field("junk"), std::nullopt);
    EXPECT_EQ(added.field(""), "x");
    // The verb must match whole, so neither "hell" nor "helloo" passes for hello. The verbs hide
    // and ack are refused here although the writers send them: they only go out.
    for (const std::string_view other : {"hide;id=1", "helloo;k=1", "", "hell", "ack"})
        EXPECT_FALSE(notes_payload_read(other)) << other;
    EXPECT_TRUE(notes_payload_read("reply"));
}

TEST(NotesWire, FieldValuesKeepTheirRules)
{
    // A key holds 1 to 64 hexadecimal digits of either case.
    EXPECT_TRUE(notes_key_valid("0aF9"));
    EXPECT_TRUE(notes_key_valid(std::string(64, 'a')));
    for (const std::string& bad : {std::string(), std::string("xyz"), std::string("0a g"), std::string(65, 'a')})
        EXPECT_FALSE(notes_key_valid(bad)) << bad;

    struct Limit {
        std::string_view text;
        std::optional<uint64_t> value;
    };
    // A leading plus is accepted, a minus is not. The largest 64-bit value still parses, and one
    // more gives no value instead of wrapping to 0.
    const Limit limits[] = {{"0", 0},           {"+12", 12},          {"+", std::nullopt},
                            {"-", std::nullopt}, {"-3", std::nullopt}, {"1x", std::nullopt},
                            {"18446744073709551615", UINT64_MAX},      {"18446744073709551616", std::nullopt}};
    for (const Limit& c : limits)
        EXPECT_EQ(notes_limit_parse(c.text), c.value) << c.text;

    // Sequence numbers stop at 32 bits, unlike the limits above.
    EXPECT_EQ(notes_seq_parse("+4294967295"), 4294967295u);
    EXPECT_EQ(notes_seq_parse("4294967296"), std::nullopt);
    EXPECT_EQ(notes_seq_parse(""), std::nullopt);

    // Sixteen digits are the longest note number accepted.
    EXPECT_TRUE(notes_note_number_valid("1234567890123456"));
    EXPECT_FALSE(notes_note_number_valid("12345678901234567"));
    EXPECT_FALSE(notes_note_number_valid("12a"));
    EXPECT_TRUE(notes_message_id_valid("r-1_A"));
    EXPECT_FALSE(notes_message_id_valid("r 1"));
    EXPECT_FALSE(notes_message_id_valid(std::string(65, 'a')));
}

TEST(NotesWire, AHandshakeAnswerNeedsVersionOneAndAHexadecimalKey)
{
    // The limits in force before the answer; a limit that the answer leaves out or gives badly
    // keeps its value from here.
    const NotesLimits current;
    // Another version is refused, but a missing one is not: the answer accepted below has no v
    // field.
    EXPECT_FALSE(notes_hello_read(wire_payload("hello;k=ab;v=2"), current));
    EXPECT_FALSE(notes_hello_read(wire_payload("hello;k=xy"), current));
    EXPECT_FALSE(notes_hello_read(wire_payload("hello;v=1"), current));
    std::string pane;
    text::b64url_encode(pane, "pane \xc3\xa9");
    const std::optional<NotesHelloAnswer> taken = notes_hello_read(
        wire_payload("hello;k=AB12;pane=" + pane + ";max_options=0;max_title=0;max_brief=+9;max_note=x"), current);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->key, "AB12");
    EXPECT_EQ(taken->pane, "pane \xc3\xa9");
    EXPECT_EQ(taken->limits.max_options, 0u) << "0 is taken as it is";
    EXPECT_EQ(taken->limits.max_title, 120u) << "0 keeps the limit";
    EXPECT_EQ(taken->limits.max_brief, 9u);
    EXPECT_EQ(taken->limits.max_note, 131072u) << "a bad value is ignored";
    std::string not_utf8;
    text::b64url_encode(not_utf8, "\xff");
    // A pane name that is not UTF-8 after decoding becomes empty, and the handshake still
    // succeeds.
    EXPECT_EQ(notes_hello_read(wire_payload("hello;k=1;pane=" + not_utf8), current)->pane, "");
}

TEST(NotesWire, AddedAndReplyMessagesReadTheirFields)
{
    // A bad note number costs only that field, whereas a missing id refuses the whole message.
    const std::optional<NotesAdded> added = notes_added_read(wire_payload("added;id=n3;ok=1;note=12345678901234567"));
    ASSERT_TRUE(added);
    EXPECT_TRUE(added->ok);
    EXPECT_EQ(added->note, std::nullopt) << "17 digits are no note number";
    EXPECT_FALSE(notes_added_read(wire_payload("added;ok=1")));
    // "true" does not count as success, though the message is still read.
    EXPECT_FALSE(notes_added_read(wire_payload("added;id=n1;ok=true"))->ok);

    const std::optional<NotesReplyChunk> whole = notes_reply_read(wire_payload("reply;id=r1;data=e30"));
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->seq, 0u);
    EXPECT_TRUE(whole->last) << "no chunk fields: complete";
    EXPECT_FALSE(notes_reply_read(wire_payload("reply;id=r1;seq=-1;data=e30"))) << "a bad seq drops the message";
    EXPECT_FALSE(notes_reply_read(wire_payload("reply;id=r1")));
    // An unknown value of last reads as false, so this chunk does not end the reply.
    EXPECT_FALSE(notes_reply_read(wire_payload("reply;id=r1;seq=2;last=yes;data=x"))->last);
}

TEST(NotesWire, ANoteBodyHoldsOnlyTheKeysThatHaveValues)
{
    // An empty brief, an empty option list and an absent note leave their keys out; title and text
    // are written even when empty.
    EXPECT_EQ(note_body_json("T", "", {}, "body", std::nullopt), R"({"title":"T","text":"body"})");
    EXPECT_EQ(note_body_json("T", "b", {"x", "y\"z"}, "a\nb", std::string_view("42")),
              R"({"title":"T","brief":"b","options":["x","y\"z"],"text":"a\nb","note":"42"})");
    // "4a" is not all digits, so the note key is dropped and the body is still built.
    EXPECT_EQ(note_body_json("", "", {}, "", std::string_view("4a")), R"({"title":"","text":""})");
    EXPECT_EQ(note_body_json("\xc3\xa9", "", {}, "", std::nullopt), "{\"title\":\"\xc3\xa9\",\"text\":\"\"}");
}

TEST(NotesWire, AReplyBodyIsReadOrRefusedWhole)
{
    // A numeric note is padded to nine digits, so 7 becomes "000000007", while a string note is
    // kept as it is. Null counts as absent, a negative time becomes 0 and unknown keys are
    // skipped.
    const std::optional<NoteReply> full = note_reply_parse(
        R"(  {"id":"r-1","note":7,"n":3,"text":"hi \u00e9","choice":null,"label":null,"at":-5,"extra":{"a":[1]}})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->note, "000000007");
    EXPECT_EQ(full->n, 3u);
    EXPECT_EQ(full->text, "hi \xc3\xa9");
    EXPECT_EQ(full->choice, std::nullopt);
    EXPECT_EQ(full->label, std::nullopt);
    EXPECT_EQ(full->at, 0u);
    const std::optional<NoteReply> picked = note_reply_parse(R"({"id":"x","note":"ID#42","choice":1,"label":"Yes","n":4294967296})");
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->note, "ID#42");
    EXPECT_EQ(picked->choice, 1u);
    EXPECT_EQ(picked->label, "Yes");
    EXPECT_EQ(picked->n, 0u) << "beyond 32 bits: 0";
    // An id that is missing, empty or not a string refuses the body, as do wrong types, a lone
    // surrogate, bytes that are not UTF-8 and cut-off JSON. A note beyond 32 bits also refuses it,
    // where the same number in n only gives 0.
    for (const std::string_view refused :
         {R"({"id":""})", R"({"note":"1"})", R"([{"id":"x"}])", R"({"id":5})", R"({"id":"x","note":4294967296})",
          R"({"id":"x","text":1})", R"({"id":"x","n":"3"})", R"({"id":"x","text":"\ud800"})", "{\"id\":\"\xff\"}",
          R"({"id":"x","at":1.5})", R"({"id":"x")"})
        EXPECT_FALSE(note_reply_parse(refused)) << refused;
}

TEST(NotesWire, TheWritersFrameEachMessageAndRefuseBadValues)
{
    // The writers append to the string, so it is cleared between the expectations.
    std::string out;
    notes_write_hello("", out);
    EXPECT_EQ(out, "\x1b]777;drovik;notes;hello;v=1;agent=quarnel;replies=1\x1b\\");
    out.clear();
    notes_write_hello("abc", out);
    EXPECT_EQ(out, "\x1b]777;drovik;notes;hello;v=1;agent=quarnel;session=YWJj;replies=1\x1b\\");
    out.clear();
    // Each of these four calls has one bad value: an id with a space, an empty key, a note of 17
    // digits, an empty key again. None may leave even part of a sequence behind.
    notes_write_ack("k1", "r 1", out);
    notes_write_ack("", "r1", out);
    notes_write_hide("k1", "n2", "12345678901234567", out);
    notes_write_hide("", "n2", "5", out);
    EXPECT_EQ(out, "");
    notes_write_ack("k1", "r1", out);
    notes_write_hide("k1", "n2", "5", out);
    notes_write_bye("k1", out);
    EXPECT_EQ(out, "\x1b]777;drovik;notes;ack;k=k1;id=r1\x1b\\"
                   "\x1b]777;drovik;notes;hide;k=k1;id=n2;note=5;hidden=1\x1b\\"
                   "\x1b]777;drovik;notes;bye;k=k1\x1b\\");
}

TEST(NotesWire, ABodyLongerThanOneChunkGoesInChunks)
{
    // The two sizes sit on either side of the limit. A body that just fits goes without seq and
    // last, which the reply reader above takes as complete; one more character makes two messages,
    // the second carrying that single character.
    for (const size_t size : {NOTES_CHUNK_CHARS, NOTES_CHUNK_CHARS + 1}) {
        std::string out;
        notes_write_add("k", "n1", std::string(size, 'A'), out);
        if (size == NOTES_CHUNK_CHARS) {
            EXPECT_EQ(out, "\x1b]777;drovik;notes;add;k=k;id=n1;data=" + std::string(size, 'A') + "\x1b\\");
            continue;
        }
        EXPECT_EQ(out, "\x1b]777;drovik;notes;add;k=k;id=n1;seq=0;last=0;data=" + std::string(NOTES_CHUNK_CHARS, 'A') +
                           "\x1b\\\x1b]777;drovik;notes;add;k=k;id=n1;seq=1;last=1;data=A\x1b\\");
    }
}

TEST(NotesWire, RefusalReasonsAreClassedByTheirWord)
{
    // A reason may arrive in plain text or base64url, and both forms must be classed alike.
    std::string encoded;
    text::b64url_encode(encoded, "busy");
    struct Case {
        std::string reason;
        bool key;
        bool passing;
    };
    // Case and outer spaces are ignored and the word ends at the colon, but it must match whole,
    // so "busyness" is not busy. An unknown or empty reason is in neither class.
    const Case cases[] = {
        {"busy: try later", false, true}, {"  EXPIRED_KEY  ", true, false}, {encoded, false, true},
        {"Unauthorized", true, false},    {"full", false, false},           {"busyness", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(notes_reason_is_key_error(c.reason), c.key) << c.reason;
        EXPECT_EQ(notes_reason_is_transient(c.reason), c.passing) << c.reason;
    }
}

} // namespace
} // namespace quarnel::console
