// The peers `/send` offers: labels of namesakes by their session tails, the row for every peer of
// this repository, the relay's peers, the details, and the menu's order with the peers written
// with most first; the letters counted per contact.
#include "tui/peer_menu.h"

#include <gtest/gtest.h>

#include "state/lang/lang.h"
#include "state/peers/peer_hub.h"
#include "tui/peer_beat.h"

namespace quarnel::tui {
namespace {

state::PeerPresence present(std::string sid, std::string name, std::string root, state::PeerStatus status = {})
{
    state::PeerPresence p;
    p.sid = std::move(sid);
    p.name = std::move(name);
    p.root = std::move(root);
    p.state = status;
    return p;
}

std::vector<std::string> labels(const std::vector<PeerPickRow>& rows)
{
    std::vector<std::string> out;
    for (const PeerPickRow& row : rows)
        out.push_back(row.label + " | " + row.detail);
    return out;
}

TEST(PeerMenu, SameRepositoryFirstThenAllOfItThenElsewhere)
{
    PeerMenuInput input;
    input.on = true;
    input.own_root = "/src/shop";
    input.presences = {present("a-1", "zed", "/src/other", state::PeerStatus::Busy),
                       present("b-2", "beta", "/src/shop/"),
                       present("c-3", "alpha", "/src/shop", state::PeerStatus::Blocked)};
    input.presences[0].branch = "main";
    input.presences[1].role = "reviewer";
    input.presences[1].doing = "reading";
    EXPECT_EQ(labels(peer_pick_rows(input)), (std::vector<std::string>{
                                                 "alpha | blocked \xC2\xB7 same repo",
                                                 "beta | idle \xC2\xB7 same repo \xC2\xB7 reviewer \xC2\xB7 reading",
                                                 "* | all peers in this repo",
                                                 "zed | busy \xC2\xB7 main",
                                             }));
}

TEST(PeerMenu, NamesakesAreToldApartAndPeersOffOffersNothing)
{
    PeerMenuInput input;
    input.on = true;
    input.presences = {present("x-9f2", "web", "/a"), present("y-77", "web", "/b"), present("nodash", "api", "/c"),
                       present("", "web", "/d")};
    input.presences[0].host = "box\x1b[31m";
    const std::vector<PeerPickRow> rows = peer_pick_rows(input);
    // No root of its own: no session counts as in this repository and no "*" row is offered.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1].label, "#9f2");
    EXPECT_EQ(rows[1].detail.rfind("idle \xC2\xB7 box", 0), 0u) << rows[1].detail;
    EXPECT_EQ(rows[1].detail.find('\x1b'), std::string::npos) << rows[1].detail;
    EXPECT_EQ(rows[0].label + rows[2].label + rows[3].label, "#77apiweb");
    EXPECT_EQ(rows[0].key, "#77");
    EXPECT_EQ(rows[0].kind, 2);
    input.on = false;
    EXPECT_TRUE(peer_pick_rows(input).empty());
}

// Letters exchanged put a peer first, whatever its kind; the most letters come first.
TEST(PeerMenu, PeersWrittenWithComeFirstByTheirLetters)
{
    PeerContacts contacts;
    peer_contact_count(contacts, "c-3", "gamma", true);
    peer_contact_count(contacts, "", "gamma", false);
    peer_contact_count(contacts, "", "zed", false);
    peer_contact_count(contacts, "", "", true); // nobody: nothing counted
    ASSERT_EQ(contacts.list.size(), 2u);
    EXPECT_EQ(contacts.list[0], (PeerContact{"gamma", {"c-3"}, 1, 1}));
    // Every letter the session's hub delivers is counted as sent.
    auto hub = std::make_shared<state::PeerHub>();
    const std::shared_ptr<PeerRegistration> registration = peer_registration_make(hub);
    ASSERT_TRUE(hub->letter_observer);
    hub->letter_observer("s-1", "beta", 1);
    hub->letter_observer("s-1", "beta", 2);
    EXPECT_EQ(registration->contacts->list, (std::vector<PeerContact>{{"beta", {"s-1"}, 2, 0}}));

    PeerMenuInput input;
    input.on = true;
    input.own_root = "/src/shop";
    input.contacts = contacts.list;
    input.presences = {present("a-1", "alpha", "/src/shop"), present("z-5", "zed", "/src/other"),
                       present("c-3", "gamma-renamed", "/src/other")};
    const std::vector<PeerPickRow> rows = peer_pick_rows(input);
    std::vector<std::string> order;
    for (const PeerPickRow& row : rows)
        order.push_back(row.label + " " + std::to_string(row.count));
    // gamma's session kept its id under a new name: the id finds the contact.
    EXPECT_EQ(order, (std::vector<std::string>{"gamma-renamed 2", "zed 1", "alpha 0", "* 0"}));
}

// The relay's peers follow the local ones: labelled by their send address, told by their state,
// machine, role on this machine and doing; a session present here or this session itself through
// the relay, and a label already offered, are left out.
TEST(PeerMenu, TheRelaysPeersAreOfferedOnceAfterThePresentOnes)
{
    auto table = std::make_shared<state::RemotePeerTable>();
    table->machine = "here";
    auto remote = [](std::string host, std::string alias, std::optional<state::PeerPresence> presence) {
        state::RemotePeerRow row;
        row.host = std::move(host);
        row.host_alias = std::move(alias);
        row.presence = std::move(presence);
        return row;
    };
    state::PeerPresence far = present("f-1", "far", "/x", state::PeerStatus::Busy);
    far.role = "reviewer";
    far.doing = "tests";
    state::RemotePeerRow pane = remote("remote:deck/box", "box", std::nullopt);
    pane.address = "pane/agent-7";
    pane.state = "idle";
    pane.title = "a pane agent";
    state::PeerPresence mine = present("m-1", "me", "/src/shop");
    table->rows = {remote("remote:deck/box", "box", far), pane, remote("local", "", mine),
                   remote("remote:deck/box", "box", present("a-1", "alpha", "/src/shop"))};

    PeerMenuInput input;
    input.on = true;
    input.own_name = "me";
    input.own_root = "/src/shop";
    input.presences = {present("a-1", "alpha", "/src/shop")};
    input.relay = table;
    PeerContacts contacts;
    peer_contact_count(contacts, "pane/agent-7", "agent-7@box", true);
    input.contacts = contacts.list;
    EXPECT_EQ(labels(peer_pick_rows(input)), (std::vector<std::string>{
                                                 "agent-7@box | idle \xC2\xB7 box \xC2\xB7 a pane agent",
                                                 "alpha | idle \xC2\xB7 same repo",
                                                 "* | all peers in this repo",
                                                 "far@box | busy \xC2\xB7 box \xC2\xB7 tests",
                                             }));
}

// In Russian the three state words are the picker's own, a blocked peer's among them, for a
// present session and for a relay row told only by its status text.
TEST(PeerMenu, StateWordsSpeakTheUiLanguage)
{
    auto table = std::make_shared<state::RemotePeerTable>();
    state::RemotePeerRow pane;
    pane.host = "remote:deck/box";
    pane.host_alias = "box";
    pane.address = "pane/agent-7";
    pane.state = "blocked";
    table->rows = {pane};
    PeerMenuInput input;
    input.on = true;
    input.presences = {present("a-1", "alpha", "/a", state::PeerStatus::Blocked),
                       present("b-2", "beta", "/b", state::PeerStatus::Busy), present("c-3", "gamma", "/c")};
    input.relay = table;
    state::set_ui_language(state::UiLanguage::Russian);
    const std::vector<std::string> shown = labels(peer_pick_rows(input));
    state::set_ui_language(state::UiLanguage::English);
    const std::string blocked = "\xD0\xB6\xD0\xB4\xD1\x91\xD1\x82 \xD1\x80\xD0\xB5\xD1\x88\xD0\xB5\xD0\xBD\xD0\xB8\xD1\x8F";
    EXPECT_EQ(shown, (std::vector<std::string>{
                         "alpha | " + blocked,
                         "beta | \xD0\xB7\xD0\xB0\xD0\xBD\xD1\x8F\xD1\x82\xD0\xB0",
                         "gamma | \xD1\x81\xD0\xB2\xD0\xBE\xD0\xB1\xD0\xBE\xD0\xB4\xD0\xBD\xD0\xB0",
                         "agent-7@box | " + blocked + " \xC2\xB7 box",
                     }));
}

} // namespace
} // namespace quarnel::tui
