// The `/peers` view's text: its head before and after registration, the off note, a peer's line
// with its place and what it does, the relay's peers on other machines, and the letters waiting.
#include <gtest/gtest.h>

#include "tui/peer_commands.h"

namespace quarnel::tui {
namespace {

TEST(PeersViewText, TheHeadTheOffNoteAndNobodyElse)
{
    PeersViewInput input;
    input.on = false;
    const std::string text = peers_view_text(input);
    EXPECT_TRUE(text.starts_with("peers \xC2\xB7 this session is not registered yet \xC2\xB7 off: letters are held, "
                                 "and the next session has none"))
        << text;
    EXPECT_NE(text.find("\n  no other agent session is running on this machine"), std::string::npos) << text;
    EXPECT_EQ(text.find("waiting for this session's next turn"), std::string::npos) << text;
}

TEST(PeersViewText, APeersLineNamesWhereItRunsAndWhatItDoes)
{
    PeersViewInput input;
    input.own_name = "alpha";
    input.version = "0.1.0";
    input.now_ms = 200'000;
    input.waiting = 2;
    state::PeerPresence beta;
    beta.name = "beta";
    beta.sid = "s-42ab";
    beta.cwd = "/w/beta";
    beta.branch = "main";
    beta.host = "deck";
    beta.model = "m1";
    beta.ver = "0.0.9";
    beta.role = "reviewer";
    beta.doing = "reading\x1b[2J";
    beta.unread = 3;
    beta.since = 80'000;
    beta.state = state::PeerStatus::Busy;
    input.peers = {beta};
    const std::string text = peers_view_text(input);
    EXPECT_TRUE(text.starts_with("peers \xC2\xB7 this session is \xC2\xAB" "alpha\xC2\xBB\n")) << text;
    EXPECT_NE(text.find("\n  beta  busy 2m  /w/beta, main \xC2\xB7 on deck \xC2\xB7 m1 \xC2\xB7 #42ab \xC2\xB7 0.0.9 \xC2\xB7 "
                        "role: reviewer \xC2\xB7 3 unread in its box\n    reading"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << "outside text is made safe";
    EXPECT_NE(text.find("\n\xE2\x8A\xA0 2 waiting for this session's next turn"), std::string::npos) << text;
    EXPECT_EQ(text.find("held for you"), std::string::npos) << text;
    // Letters held for the person come after the waiting ones, with the words that act on them.
    input.held = 3;
    const std::string held = peers_view_text(input);
    EXPECT_NE(held.find("\n\xE2\x8A\xA0 2 waiting for this session's next turn\n\xE2\x8A\xA0 3 held for you \xC2\xB7 "
                        "`/peers let` lets them in, `/peers rm` drops them\n"),
              std::string::npos)
        << held;
    EXPECT_TRUE(text.ends_with("`/send NAME TEXT` writes as this session \xC2\xB7 `/peers name NAME` \xC2\xB7 "
                               "`/peers on|off`"))
        << text;
}

// The mail part of a peer's line: what this session sent it and took from it, and what waits
// unread in its box, each only when not 0.
TEST(PeerMailCountsSuffix, EachCountWhenNotZero)
{
    const state::PeerMailCounts both{2, 5};
    const state::PeerMailCounts sent_only{1, 0};
    const state::PeerMailCounts none{};
    const struct {
        const state::PeerMailCounts* counts;
        uint32_t unread;
        std::string_view suffix;
    } cases[] = {
        {nullptr, 0, ""},
        {&none, 0, ""},
        {nullptr, 4, " \xC2\xB7 4 unread in its box"},
        {&sent_only, 0, " \xC2\xB7 sent 1"},
        {&both, 3, " \xC2\xB7 sent 2 \xC2\xB7 received 5 \xC2\xB7 3 unread in its box"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(peer_mail_counts_suffix(c.counts, c.unread), c.suffix);

    // In the view, the counts are found by the peer's sid.
    PeersViewInput input;
    input.own_name = "alpha";
    state::PeerPresence beta;
    beta.name = "beta";
    beta.sid = "s-beta";
    beta.cwd = "/w";
    state::PeerPresence gamma = beta;
    gamma.name = "gamma";
    gamma.sid = "s-gamma";
    input.peers = {beta, gamma};
    input.counts = {{"s-beta", both}};
    const std::string text = peers_view_text(input);
    EXPECT_NE(text.find("#beta \xC2\xB7 sent 2 \xC2\xB7 received 5\n"), std::string::npos) << text;
    EXPECT_NE(text.find("#gamma\n"), std::string::npos) << text;
}

// A correspondent whose session runs neither here nor behind the relay is listed once as not
// running, with its letters; one that runs (matched by its session id or its name) is not.
TEST(PeersViewText, ACorrespondentThatIsGoneIsListedAsNotRunning)
{
    PeersViewInput input;
    input.own_name = "alpha";
    state::PeerPresence beta;
    beta.name = "beta";
    beta.sid = "s-beta";
    beta.cwd = "/w";
    input.peers = {beta};
    input.relay_keys = {"s-far"};
    input.relay_names = {"faraway"};
    input.waiting = 1;
    input.contacts = {{"beta", {"s-old-beta"}, 1, 0},  // runs again under a new session id
                      {"bee", {"s-beta"}, 2, 0},        // renamed, same session
                      {"gone", {"s-gone"}, 2, 3},
                      {"far", {"s-far"}, 1, 0},
                      {"faraway", {}, 0, 1},
                      {"quiet", {"s-quiet"}, 0, 0}};
    const std::string text = peers_view_text(input);
    // After the relay's lines and before the letters waiting, in the order they were met.
    EXPECT_NE(text.find("\n  gone  not running \xC2\xB7 sent 2 \xC2\xB7 received 3\n  quiet  not running\n"
                        "\xE2\x8A\xA0 1 waiting"),
              std::string::npos)
        << text;
    for (const char* name : {"beta  not", "bee", "far  not", "faraway"})
        EXPECT_EQ(text.find(name), std::string::npos) << name << "\n" << text;
}

// The relay's table adds the other machines' peers with their send addresses and its warning; this
// machine's rows in it are left to the fresh local list.
TEST(PeersViewText, TheRelaysPeersOnOtherMachinesFollowTheLocalOnes)
{
    state::RemotePeerTable table;
    table.deck = "deck0001xyz";
    table.machine = "box";
    table.notice = {state::NativeRelayNotice::Kind::Reconnecting, ""};
    for (const auto& [host, name] : {std::pair{"local", "here"}, std::pair{"remote:deck0001xyz/lap%20top", "w"}}) {
        state::PeerPresence p;
        p.name = name;
        p.sid = std::string("s-") + name;
        p.cwd = "/w";
        p.model = "m1";
        p.since = 1000;
        state::RemotePeerRow row;
        row.host = host;
        row.sid = p.sid;
        row.presence = p;
        table.rows.push_back(row);
    }
    PeersViewInput input;
    input.own_name = "alpha";
    input.now_ms = 61'000;
    input.relay_list = peers_relay_list(table, input.now_ms, false, "1.0");
    const std::string text = peers_view_text(input);
    EXPECT_NE(text.find("\n\xE2\x9A\xA0 native peer relay disconnected (reconnecting)"), std::string::npos) << text;
    EXPECT_NE(text.find("\non lap top:\n  w  idle 1m  /w \xC2\xB7 m1 \xC2\xB7 #w \xC2\xB7 to: w@lap top"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("here"), std::string::npos) << "this machine's rows come from the records: " << text;
    EXPECT_LT(text.find("no other agent session is running on this machine"), text.find("on lap top:")) << text;
}


// A letter the person sent to everyone that stopped at a recipient is told in the UI language;
// any other notice of a peer job comes as it was written.
TEST(PeerJobNoticeText, ABroadcastThatStoppedIsToldInTheUiLanguage)
{
    const std::string stopped = "\u22a0 broadcast stopped at bob; not attempted: (none)\n"
                                "not sent: bob has 200 unread messages; wait for it to read them\n"
                                "sent m-1 to amy \u2014 idle, it reads it now";
    struct Case {
        bool russian;
        std::string notice;
        std::string shown;
    };
    const Case cases[] = {
        {true, stopped,
         "\u22a0 рассылка остановилась на bob; без попытки отправки: никого\n"
         "не отправлено: у bob непрочитанных сообщений: 200; дождитесь, пока сеанс их прочтёт\n"
         "отправлено m-1 получателю amy \u2014 свободен, прочтёт сейчас"},
        {false, stopped, stopped},
        {true, "\u22a0 not sent: the message is empty", "\u22a0 not sent: the message is empty"},
        {true, "\u22a0 broadcast stopped at bob; not attempted: (none)", "\u22a0 broadcast stopped at bob; not attempted: (none)"},
        {true, "this session is \u00abweb\u00bb to its peers", "this session is \u00abweb\u00bb to its peers"},
        // A name no session answers to: the names that do, or that there is none, and the mux's.
        {true, "\u22a0 not sent: no agent \u00abnobody\u00bb; reachable: api, docs",
         "\u22a0 не отправлено: нет агента \u00abnobody\u00bb; доступны: api, docs"},
        {true, "\u22a0 not sent: no agent \u00ab\u00bb; no other agent session is running",
         "\u22a0 не отправлено: нет агента \u00ab\u00bb; других сеансов агента нет"},
        {true, "\u22a0 not sent: no agent \u00abx\u00bb; reachable: a; through the mux: p1, p2",
         "\u22a0 не отправлено: нет агента \u00abx\u00bb; доступны: a; через mux: p1, p2"},
        {false, "\u22a0 not sent: no agent \u00abnobody\u00bb; reachable: api",
         "\u22a0 not sent: no agent \u00abnobody\u00bb; reachable: api"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(peer_job_notice_text(c.russian, c.notice), c.shown) << c.notice;
}

} // namespace
} // namespace quarnel::tui
