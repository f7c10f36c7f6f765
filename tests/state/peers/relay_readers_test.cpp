// The readers of relay lines and the cleaning of relay texts.
#include "state/peers/relay_readers.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::state;

TEST(RelayReaders, MessageFieldsAreTextsOrRawValues)
{
    // The doubled "op" shows that the later value wins, so the message is "presence" and not
    // "hello". The text after the closing brace is ignored.
    const std::string line =
        R"({"op":"hello","op":"presence","id":7,"decks":{"a":"A"},"records":[1, 2],"envelope":{"id":"m-1"}} tail)";
    const std::optional<RelayMessage> m = relay_message_parse(line);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->op, "presence");
    // A text field takes only a JSON string: the number 7 reads as empty, not as "7".
    EXPECT_EQ(m->id, "");
    EXPECT_EQ(m->decks, R"({"a":"A"})");
    // Raw fields keep the sender's own spelling, here with the space after the comma.
    EXPECT_EQ(m->records, "[1, 2]");
    EXPECT_EQ(m->envelope, R"({"id":"m-1"})");
    EXPECT_FALSE(relay_message_parse(R"([1])"));
    EXPECT_FALSE(relay_message_parse(R"({"op":"unterminated)"));
    EXPECT_FALSE(relay_message_parse(R"({"op":"\x"})"));
}

TEST(RelayReaders, DecksKeepOnlyPairsWithCleanTextOnBothSides)
{
    // "e" goes for its empty value, "n" for its number, and the third key because cleaning leaves
    // nothing of its two control characters.
    EXPECT_EQ(relay_decks_parse(R"({"b":"B","e":"","n":5,"\u0001\u0002":"C","a":"A"})"),
              (RelayDecks{{"a", "A"}, {"b", "B"}}));
    // A cut-off object keeps the pairs read before the break, while relay_message_parse refuses an
    // unterminated line outright.
    EXPECT_EQ(relay_decks_parse(R"({"a":"A","b":)"), (RelayDecks{{"a", "A"}}));
    EXPECT_TRUE(relay_decks_parse("[]").empty());
}

TEST(RelayReaders, RecordsSplitIntoElementsAndEntriesCarryPresenceOnlyForSessions)
{
    const std::vector<std::string_view> parts =
        relay_records_split(R"([{"sid":"pane:1","lease":"5"} , {"sid":"s","name":"n","pid":3,"account":"x","tok":9,"lease":12}, {"name":"nosid"}])");
    ASSERT_EQ(parts.size(), 3u);
    const std::optional<RemotePeerEntry> pane = remote_peer_entry_parse(parts[0]);
    ASSERT_TRUE(pane);
    // The lease "5" is a string, so it counts as 0.
    EXPECT_EQ(pane->lease, 0u);
    EXPECT_FALSE(pane->presence);
    const std::optional<RemotePeerEntry> session = remote_peer_entry_parse(parts[1]);
    ASSERT_TRUE(session && session->presence);
    EXPECT_EQ(session->lease, 12u);
    // The record names an account and a tok of 9, but neither is taken over from a remote entry.
    EXPECT_EQ(session->presence->account, "");
    EXPECT_EQ(session->presence->tok, 0u);
    EXPECT_FALSE(remote_peer_entry_parse(parts[2]));
    // JSON has no leading plus sign, and one malformed value rejects the whole entry.
    EXPECT_FALSE(remote_peer_entry_parse(R"({"sid":"s","lease":+1})"));
}

TEST(RelayReaders, CleaningDropsControlsAndInvisiblesAndCutsAt200)
{
    EXPECT_EQ(peer_text_clean(std::string(300, 'a')), std::string(200, 'a'));
    EXPECT_EQ(peer_text_clean("\u200B\u200B"), "");
    // Only the escape byte itself is dropped; the printable rest of the colour sequence, "[31m",
    // stays.
    EXPECT_EQ(peer_text_clean("a\x1b[31mb\u202Ec\uFEFF"), "a[31mbc");
    // Hex digits decode in either case, and a percent sign without two digits after it stays as it
    // is.
    EXPECT_EQ(peer_text_decode_clean("a%3Ab%3a%"), "a:b:%");
    // A decoded 0xFF is not valid UTF-8, so it becomes U+FFFD, the three bytes EF BF BD.
    EXPECT_EQ(peer_text_decode_clean("%FF"), "\xEF\xBF\xBD");
}
