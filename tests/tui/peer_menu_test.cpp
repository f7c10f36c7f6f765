// The peers `/send` offers: labels of namesakes by their session tails, the row for every peer of
// this repository, the details, and the menu's order.
#include "tui/peer_menu.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace quarnel::tui
