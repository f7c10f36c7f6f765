// The remote peer table built from a link's learned state, and the relay snapshot read into the
// same rows.
#include <gtest/gtest.h>

#include "state/peers/relay_link.h"
#include "state/peers/relay_snapshot.h"
#include "state/peers/remote_table.h"

namespace quarnel::state {
namespace {

// Time handed to the calls under test. A lease equal to it already counts as expired, while lease
// 0 means the session has none that can run out.
constexpr uint64_t NOW = 1'000'000;

// Each session made here has the role "reviewer", so a test can tell whether the table kept the
// role or blanked it. The default host puts the session on deck d1, machine m1.
PeerPresence presence(std::string sid, std::string name, std::string host = "remote:d1/m1", std::string cwd = "/w",
                      uint64_t lease = 0)
{
    PeerPresence p;
    p.sid = std::move(sid);
    p.name = std::move(name);
    p.host = std::move(host);
    p.cwd = std::move(cwd);
    p.lease = lease;
    p.role = "reviewer";
    return p;
}

// native holds the sid of the session that runs in the pane, and empty means unknown. presence
// stays unset, so a pane carries a session of its own only when the test adds one.
RemotePeerEntry pane(std::string sid, std::string agent, std::string host, std::string cwd, std::string native = {})
{
    RemotePeerEntry e;
    e.sid = std::move(sid);
    e.agent = std::move(agent);
    e.host = std::move(host);
    e.cwd = std::move(cwd);
    e.native = std::move(native);
    // Read from e.sid, since the parameter sid has been moved from by now.
    e.address = "addr-" + e.sid;
    return e;
}

// Turns each row into host|session sid|pane sid, in table order, so one comparison checks content
// and order. A "-" marks a row without a session and an empty last part a row without a pane:
// "remote:d1/m1|r1|pane:1" is a paired row.
std::vector<std::string> row_keys(const RemotePeerTable& table)
{
    std::vector<std::string> keys;
    for (const RemotePeerRow& row : table.rows)
        keys.push_back(row.host + "|" + (row.presence ? row.presence->sid : "-") + "|" + row.sid);
    return keys;
}

TEST(RemotePeerTable, RowsLeaveOutThisMachineAndPairPanesWithTheirSessions)
{
    RelayLink link;
    RelaySideState& native = link.side(RelaySide::Native);
    RelaySideState& pane_side = link.side(RelaySide::Pane);
    // Of these six only r1, r2 and r3 may reach the table. own is dropped by its sid, loc because
    // the local list has the same sid, and old because its lease has run out at NOW.
    native.native_records = {
        presence("r1", "zed"),
        presence("own", "me"),                         // this session
        presence("loc", "neighbour"),                  // listed on this machine
        presence("old", "expired", "remote:d1/m1", "/w", NOW), // lease equal to now
        presence("r2", "amy", "remote:d2/m9"),
        presence("r3", "dup-native"),
    };
    // r3 is known to both sides under different names, which shows whose copy is kept. Its row
    // ends with an empty pane sid, so a pane record that brings a presence yields a session row
    // and not a pair.
    RemotePeerEntry with_presence = pane("pane:9", "quarnel", "remote:d1/m1", "/x");
    with_presence.presence = presence("r3", "dup-pane");
    pane_side.pane_records = {
        with_presence,
        pane("pane:1", "quarnel", "remote:d1/m1", "/y", "r1"), // pairs with r1
        pane("pane:2", "", "remote:d1/m1", "/y"),              // no agent
        pane("pane:3", "quarnel", "local", "C:\\w\\p\\"),    // the local session's folder
        pane("pane:4", "shell", "local", "/else"),
    };
    link.pane_own_sid = "pane:own";
    // The deck and machine come from this text, split at the slash and percent-decoded: %31 is the
    // digit 1, so the machine reads m1.
    pane_side.whoami = {"d1/m%31", "", "", ""};
    const PeerPresence own = presence("own", "me", "", "/home/me");
    const std::vector<PeerPresence> local = {presence("loc", "neighbour", "", "/mnt/c/w/p")};

    const RemotePeerTable table = remote_peer_table_build(link, own, local, NOW);
    EXPECT_EQ(table.deck, "d1");
    EXPECT_EQ(table.machine, "m1");
    // This machine's rows come first, then the remote hosts in order. Within d1/m1, r3 stands
    // before r1, so the rows are not ordered by session id.
    EXPECT_EQ(row_keys(table), (std::vector<std::string>{"local|-|pane:4", "remote:d1/m1|r3|", "remote:d1/m1|r1|pane:1",
                                                         "remote:d2/m9|r2|"}));
    // The pane side's copy of a session wins over the native side's.
    EXPECT_EQ(table.rows[1].presence->name, "dup-pane");
    // Another deck's role is hidden once this session's deck is known.
    EXPECT_EQ(table.rows[3].presence->role, "");
    // r1 is on d1, the session's own deck, so its role is still shown.
    EXPECT_EQ(table.rows[2].presence->role, "reviewer");
    EXPECT_EQ(table.notice.kind, NativeRelayNotice::Kind::None);
}

TEST(RemotePeerTable, TheNativeNoticeFollowsTheSlots)
{
    struct Case {
        bool pane_up;
        std::optional<std::string> final_stop;
        NativeRelayNotice notice;
    };
    const Case cases[] = {
        {false, std::nullopt, {}},
        {true, std::nullopt, {NativeRelayNotice::Kind::Reconnecting, ""}},
        {true, "bad_hello", {NativeRelayNotice::Kind::StoppedForGood, "bad_hello"}},
        // No pane relay to be alive: a native side that stopped for good is no "while pane relay
        // is alive" warning.
        {false, "version", {}},
    };
    const PeerPresence own = presence("own", "me");
    for (const Case& c : cases) {
        RelayLink link;
        // A null pointer is enough: the notice depends on the slot being set, not on a working
        // socket, so the test opens none.
        if (c.pane_up)
            link.side(RelaySide::Pane).slot = std::shared_ptr<platform::LocalSocket>();
        link.side(RelaySide::Native).final_stop = c.final_stop;
        EXPECT_EQ(remote_peer_table_build(link, own, {}, NOW).notice, c.notice)
            << c.pane_up << " " << c.final_stop.value_or("-");
    }
}

// Drive paths are compared after their two spellings are brought to one form. The drive letter
// ignores case and a trailing slash is dropped, but the folders after the letter must match
// exactly.
TEST(FolderKey, DriveFormsMeetAndTheRestKeepsItsCase)
{
    EXPECT_TRUE(same_folder("C:\\Work\\x\\", "/mnt/c/Work/x"));
    EXPECT_TRUE(same_folder("c:/Work/x", "/mnt/C/Work/x/"));
    EXPECT_FALSE(same_folder("C:\\work\\x", "/mnt/c/Work/x"));
    EXPECT_TRUE(same_folder("/srv/a", "/srv/a"));
    // Outside a drive path a trailing slash makes a different folder.
    EXPECT_FALSE(same_folder("/srv/a", "/srv/a/"));
    EXPECT_EQ(folder_key("/mnt/c"), "/mnt/c");
    // A drive mount has a single letter after /mnt/, so cd is not a drive and the path gets no
    // key.
    EXPECT_EQ(folder_key("/mnt/cd/x"), std::nullopt);
    EXPECT_EQ(folder_key("/"), std::nullopt);
}

TEST(PeerHostParts, RemoteKeysSplitAndOtherDecksAreFar)
{
    RemotePeerTable table;
    table.machine = "here";
    // While the table's own deck is unknown, no host can be told apart as another deck, so the
    // answer is false.
    EXPECT_FALSE(peer_is_other_deck(table, "remote:d2/m"));
    table.deck = "d1";
    // The key splits into deck and machine, and %20 in the machine part is decoded to a space.
    const PeerHostParts parts = peer_host_parts(table, "remote:d2/m%20x");
    EXPECT_EQ(parts.deck, "d2");
    EXPECT_EQ(parts.machine, "m x");
    // A local key carries no machine, so the table's own one is used.
    EXPECT_EQ(peer_host_parts(table, "local").machine, "here");
    EXPECT_TRUE(peer_is_other_deck(table, "remote:d2/m"));
    // The deck can be read even when the key has no machine part.
    EXPECT_FALSE(peer_is_other_deck(table, "remote:d1"));
    EXPECT_FALSE(peer_is_other_deck(table, "local"));
}

TEST(RelaySnapshot, RefusalsAndWrongRepliesAreErrors)
{
    const std::pair<const char*, const char*> cases[] = {
        {R"({"op":"refused","why":"not_yours"})", "peers relay refused snapshot: not_yours"},
        {R"({"op":"refused","why":"\u200b"})", "peers relay refused snapshot"},
        {R"({"op":"refused"})", "peers relay refused snapshot"},
        {R"({"op":"presence"})", "unexpected reply from peers relay (expected snapshot)"},
        {"not json", "unexpected reply from peers relay (expected snapshot)"},
    };
    for (const auto& [line, message] : cases) {
        auto got = relay_snapshot_parse(line, NOW);
        ASSERT_FALSE(got.has_value()) << line;
        EXPECT_EQ(got.error().message(), message);
    }
    // Each field but op may be absent: a bare snapshot is a valid, empty result and not an error.
    auto empty = relay_snapshot_parse(R"({"op":"snapshot"})", NOW);
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(*empty, PeerSnapshot{});
}

TEST(RelaySnapshot, RecordsSplitIntoLocalSessionsAndRows)
{
    // Records with a pid are sessions and those with an agent are panes, in mixed order. The pane
    // that names s-r comes before s-r itself, so pairing cannot depend on the order of the
    // records.
    const std::string line = R"({"op":"snapshot","deck":"d1","deck_name":"Home","machine":"box%2D1",)"
                             R"("decks":{"d2":"Work"},"records":[)"
                             R"({"pid":7,"sid":"s-b","name":"bee","host":"local","cwd":"/p","lease":0},)"
                             R"({"pid":7,"sid":"s-a","name":"ant","host":"","cwd":"/q","lease":0},)"
                             R"({"pid":7,"sid":"s-a","name":"second","host":"","cwd":"/q"},)"
                             R"({"pid":7,"sid":"s-x","name":"gone","host":"local","lease":1000000},)"
                             R"({"sid":"pane:1","agent":"quarnel","host":"local","cwd":"/p/"},)"
                             R"({"sid":"pane:2","agent":"quarnel","host":"local","cwd":"/p"},)"
                             R"({"sid":"pane:3","agent":"shell","host":"local","cwd":"/p"},)"
                             R"({"sid":"pane:4","agent":"quarnel","host":"remote:d2/m","native":"s-r"},)"
                             R"({"pid":7,"sid":"s-r","name":"far","host":"remote:d2/m","role":"lead"},)"
                             R"({"pid":7,"sid":"s-z","name":"zed","host":"remote:d1/m","role":"lead"}]})";
    auto got = relay_snapshot_parse(line, NOW);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->deck, "d1");
    // %2D decodes to a dash.
    EXPECT_EQ(got->machine, "box-1");
    // The relay's own deck_name joins the decks map under the id d1.
    EXPECT_EQ(got->decks, (RelayDecks{{"d1", "Home"}, {"d2", "Work"}}));
    // Both "local" and an empty host mean this machine. The second s-a is a duplicate, so the
    // first one's name stays, and s-x is left out because its lease equals NOW.
    ASSERT_EQ(got->local.size(), 2u);
    EXPECT_EQ(got->local[0].name, "ant");
    EXPECT_EQ(got->local[1].name, "bee");
    EXPECT_EQ(got->local[1].host, "");
    // pane:2 is hidden as bee's own pane: same agent kind, same folder /p. pane:1 stays since
    // "/p/" is not the same text as "/p", and pane:3 stays because a shell is not a session.
    EXPECT_EQ(row_keys(got->table),
              (std::vector<std::string>{"local|-|pane:1", "local|-|pane:3", "remote:d1/m|s-z|", "remote:d2/m|s-r|pane:4"}));
    EXPECT_EQ(got->table.rows[2].presence->role, "lead");
    EXPECT_EQ(got->table.rows[3].presence->role, "");
}

} // namespace
} // namespace quarnel::state
