// The peer list text over remote peer tables, the send addresses it gives, and which rows a `to`
// text names.
#include <gtest/gtest.h>

#include "state/peers/peer_display.h"
#include "state/peers/relay_link.h"
#include "state/peers/remote_address.h"

namespace quarnel::state {
namespace {

// Builds small remote peer tables by hand and checks the text printed from them, the send address
// offered for a row and the rows that a typed address picks. A session row keeps its details in a
// presence record, while a pane row has no presence and carries name, state and cwd itself. The
// first tests go from table to text; the later ones go the other way, from an address back to a
// row, to nothing or to a refusal text. The last test needs no table: it reads the own machine's
// name from a RelayLink.
RemotePeerRow session_row(std::string host, std::string name, std::string sid)
{
    PeerPresence p;
    p.name = std::move(name);
    // Copied, not moved: the row takes the same sid further down, and a move here would leave it
    // nothing reliable to take.
    p.sid = sid;
    p.cwd = "/w";
    p.model = "m1";
    // With the list test's clock at 61'000 the age is 61'000 - 1000 = 60'000 ms, which prints as
    // "idle 1m".
    p.since = 1000;
    RemotePeerRow row;
    row.host = std::move(host);
    row.sid = std::move(sid);
    row.presence = std::move(p);
    return row;
}

RemotePeerRow pane_row(std::string host, std::string address)
{
    RemotePeerRow row;
    row.host = std::move(host);
    row.address = std::move(address);
    row.name = "pane-agent";
    row.state = "working";
    row.cwd = "/p";
    row.agent = "codey";
    return row;
}

// The table's own deck and machine decide the headings: rows on deck0001xyz get no "another deck"
// note, and local rows are listed under "on this machine (box)".
RemotePeerTable own_table()
{
    RemotePeerTable table;
    table.deck = "deck0001xyz";
    table.deck_name = "Home";
    table.machine = "box";
    return table;
}

TEST(PeerListText, EmptyTableAndNotices)
{
    RemotePeerTable table = own_table();
    EXPECT_EQ(peer_list_text(table, 0, false, "1.0"), "");
    table.notice = {NativeRelayNotice::Kind::StoppedForGood, ""};
    EXPECT_EQ(peer_list_text(table, 0, false, "1.0"),
              "\n\u26a0 native peer relay stopped permanently (refused) while pane relay is alive \u2014 remote native "
              "peers are unreachable; run /restart or --resume");
    // The third argument picks the language: with false the notices are English, with true the
    // same warning sign is followed by Russian text.
    table.notice = {NativeRelayNotice::Kind::Reconnecting, ""};
    EXPECT_TRUE(peer_list_text(table, 0, true, "1.0").starts_with("\n\u26a0 \u043d\u0430\u0442\u0438\u0432"));
}

TEST(PeerListText, GroupsRowsAndAddresses)
{
    RemotePeerTable table = own_table();
    table.decks = {{"deck0002abc", "Work"}};
    // The host is "remote:", the deck id, a slash and the percent-escaped machine name. Decoded it
    // is "far box · x"; the group heading prints it whole, while the machine label and the send
    // address stop before the " · ".
    RemotePeerRow far = session_row("remote:deck0002abc/far%20box%20\u00b7%20x", "lead", "s-f1");
    far.presence->role = "reviewer";
    far.presence->ver = "0.9";
    far.presence->mode = PermissionMode::Auto;
    // Rows a and b share both name and machine, so "api@m2" could not tell them apart and each
    // gets the "#" form of its sid. The name web occurs once there, so c keeps the readable
    // "web@m2".
    RemotePeerRow a = session_row("remote:deck0001xyz/m2", "api", "s-a1");
    RemotePeerRow b = session_row("remote:deck0001xyz/m2", "api", "s-b2");
    RemotePeerRow c = session_row("remote:deck0001xyz/m2", "web", "s-c3");
    // This equals the version passed to peer_list_text, so c's line shows none, whereas the 0.9 of
    // the far row is printed.
    c.presence->ver = "1.0";
    c.presence->role = "builder";
    // One of 65 characters is cut to 63 and an ellipsis, so 64 characters are printed.
    c.presence->doing = std::string(65, 'd');
    RemotePeerRow pane = pane_row("local", "deck0001xyz/box/pane-7");
    pane.title = "build";
    // The far row goes in first and the pane last, yet the text starts with this machine, goes on
    // to m2 and ends with the other deck. The groups therefore do not follow the order of the
    // rows.
    table.rows = {far, a, b, c, pane};

    EXPECT_EQ(peer_send_address(table, a), "#a1");
    EXPECT_EQ(peer_send_address(table, b), "#b2");
    EXPECT_EQ(peer_send_address(table, c), "web@m2");
    EXPECT_EQ(peer_machine_label(table, far), "far box");
    // A known deck is labelled with its name and the first eight characters of its id; an id the
    // table does not know comes back unchanged.
    EXPECT_EQ(peer_deck_label(table, "deck0002abc"), "Work \u00b7 deck0002");
    EXPECT_EQ(peer_deck_label(table, "deck0001xyz"), "Home \u00b7 deck0001");
    EXPECT_EQ(peer_deck_label(table, "unknown"), "unknown");

    EXPECT_EQ(peer_list_text(table, 61'000, false, "1.0"),
              "\non this machine (box), other agents in the mux:"
              "\n  pane-agent  working  /p \u00b7 build \u00b7 codey \u00b7 to: pane-7@box"
              "\non m2:"
              "\n  api  idle 1m  /w \u00b7 m1 \u00b7 #a1 \u00b7 to: #a1"
              "\n  api  idle 1m  /w \u00b7 m1 \u00b7 #b2 \u00b7 to: #b2"
              "\n  web  idle 1m  /w \u00b7 m1 \u00b7 #c3 \u00b7 role: builder \u00b7 doing: " +
                  std::string(63, 'd') +
                  "\u2026 \u00b7 to: web@m2"
                  "\non far box \u00b7 x \u2014 another deck (Work \u00b7 deck0002):"
                  "\n  lead  idle 1m  /w \u00b7 m1 \u00b7 #f1 \u00b7 auto \u00b7 0.9 \u00b7 to: lead@far box");
}

TEST(PeerListText, AGroupShowsAHundredRowsAndCountsTheRest)
{
    RemotePeerTable table = own_table();
    for (int i = 0; i < 101; ++i)
        table.rows.push_back(session_row("remote:deck0001xyz/m2", "n" + std::to_string(i), "s-" + std::to_string(i)));
    const std::string text = peer_list_text(table, 0, false, "");
    // Rows n0 to n100 are 101, so n99 is the hundredth and last one printed. This also pins the
    // order of insertion: sorted as text, n100 would follow n10 and n99 would be the row left out.
    EXPECT_TRUE(text.ends_with("to: n99@m2\n  \u2026 1 more")) << text.substr(text.size() - 80);
    EXPECT_EQ(text.find("n100@"), std::string::npos);
    EXPECT_TRUE(peer_list_text(table, 0, true, "").ends_with("\n  \u2026 \u0435\u0449\u0451 1"));
}

TEST(RemoteAddress, RowsATextNames)
{
    RemotePeerTable table = own_table();
    RemotePeerRow api = session_row("remote:deck0001xyz/M\u00c4CH%20\u00b7%20x", "api", "s-abcd1234");
    api.host_alias = "alias";
    RemotePeerRow pane = pane_row("local", "deck0001xyz/box/pane-7");
    pane.sid = "pane:7";
    table.rows = {api, pane};
    struct Case {
        std::string to;
        bool api;
        bool pane;
    };
    // The machine part matches the alias, the whole decoded name or its part before " · ",
    // ignoring case even for the umlaut. A pane needs its machine, its full address or its sid, so
    // a bare "pane-7" finds nothing. After "#" four leading characters of the sid are enough,
    // counted with or without its "s-"; the three of "#abc" are not.
    const Case cases[] = {
        {"api", true, false},          {"pane-7", false, false},       {"pane-7@box", false, true},
        {"deck0001xyz/box/pane-7", false, true}, {"pane:7", false, true}, {"api@ALIAS", true, false},
        {"api@m\u00e4ch \u00b7 x", true, false}, {"api@M\u00c4CH", true, false}, {"api@other", false, false},
        {"#abcd", true, false},        {"#s-ab", true, false},         {"#abc", false, false},
        {"s-abcd1234", true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(remote_row_matches_next(table, api, c.to), c.api) << c.to;
        EXPECT_EQ(remote_row_matches_next(table, pane, c.to), c.pane) << c.to;
    }
    // A second api on another machine makes the bare name ambiguous. The refusal then lists an
    // address for each, using the alias where the row has one.
    table.rows.push_back(session_row("remote:deck0001xyz/m3", "api", "s-ffff"));
    const RemoteFound several = remote_table_find_one(table, "api");
    ASSERT_TRUE(std::holds_alternative<std::string>(several));
    EXPECT_EQ(std::get<std::string>(several),
              "not sent: \u00abapi\u00bb names 2 agents: api@alias, api@m3 \u2014 send to one of them by that word");
    // The result has three outcomes: monostate when nothing matches, a string with the refusal
    // when several do, and the row itself when exactly one does.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(remote_table_find_one(table, "nobody")));
    const RemoteFound one = remote_table_find_one(table, "#ffff");
    ASSERT_TRUE(std::holds_alternative<RemotePeerRow>(one));
    EXPECT_EQ(std::get<RemotePeerRow>(one).sid, "s-ffff");

    // Two sessions started in one second: the whole id of the first starts the second's.
    table.rows = {session_row("remote:deck0001xyz/m3", "twin", "s-20270104-041058"),
                  session_row("remote:deck0001xyz/m3", "twin", "s-20270104-041058-1")};
    // Both spellings are tried, with "s-" and without. The first id is also a prefix of the
    // second, so an exact match has to win over a prefix match, or the first session could never
    // be addressed by its id.
    for (const std::string_view sid : {"s-20270104-041058", "s-20270104-041058-1"})
        for (const std::string& to : {"#" + std::string(sid), "#" + std::string(sid.substr(2))}) {
            const RemoteFound found = remote_table_find_one(table, to);
            ASSERT_TRUE(std::holds_alternative<RemotePeerRow>(found)) << to;
            EXPECT_EQ(std::get<RemotePeerRow>(found).sid, sid) << to;
        }
    // This is a prefix of both ids and equal to neither, so it stays ambiguous and yields the
    // refusal text.
    EXPECT_TRUE(std::holds_alternative<std::string>(remote_table_find_one(table, "#20270104-0410")));
}

TEST(RemoteAddress, TheOwnMachineIsStripped)
{
    RelayLink link;
    // The link knows no machine name yet, so there is nothing to compare with and the address is
    // not stripped.
    EXPECT_EQ(peer_address_strip_own_machine(link, "api@box"), std::nullopt);
    link.side(RelaySide::Native).whoami.machine = "B\u00d6X \u00b7 home";
    // Blanks around the machine are dropped and case is ignored, and either "böx" or the whole
    // "böx · home" counts as the own machine. A nullopt tells the caller that the text names no
    // own machine, be it another one or none at all.
    EXPECT_EQ(peer_address_strip_own_machine(link, "api@ b\u00f6x "), "api");
    EXPECT_EQ(peer_address_strip_own_machine(link, "api@b\u00f6x \u00b7 HOME"), "api");
    EXPECT_EQ(peer_address_strip_own_machine(link, "api@other"), std::nullopt);
    EXPECT_EQ(peer_address_strip_own_machine(link, "api"), std::nullopt);
}

} // namespace
} // namespace quarnel::state
