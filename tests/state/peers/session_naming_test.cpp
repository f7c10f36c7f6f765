// Choosing a session's name from its project folder, its branch and the names taken.
#include "state/peers/session_naming.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_dir.h"

using namespace quarnel;
using namespace quarnel::state;

namespace {

// The sid is built before name is moved from, so these two lines must keep their order.
PeerPresence peer(std::string name)
{
    PeerPresence r;
    r.sid = "sid-" + name;
    r.name = std::move(name);
    r.pid = 1;
    return r;
}

// Creates the parent folders and replaces what the file held. With no text it leaves an empty
// file, which is enough for a marker.
void touch(const std::filesystem::path& path, std::string_view text = "")
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

} // namespace

TEST(SessionNaming, SlugsAndBases)
{
    // Each character outside the allowed set becomes one dash, so " (" gives two, and dashes at
    // the ends are trimmed. Trimming comes before the cut to 32 characters: 31 x's and " y" make
    // 33, and the cut leaves a dash at the end.
    const std::vector<std::pair<std::string, std::string>> slugs = {
        {"My Project (2)", "my-project--2"},
        {"--a--", "a"},
        {"Ünïcode", "n-code"},
        {"ÄÖÜ", ""},
        {std::string(40, 'x'), std::string(32, 'x')},
        {std::string(31, 'x') + " y", std::string(31, 'x') + "-"},
        {"a.b_c", "a.b_c"},
    };
    for (const auto& [text, slug] : slugs)
        EXPECT_EQ(name_slug(text), slug) << text;
    EXPECT_EQ(session_name_base("/w/My Project (2)"), "my-project--2");
    // Nothing usable is left of the folder's name, so the fixed word stands in. The root, which
    // has no name, gets the same.
    EXPECT_EQ(session_name_base("/w/ÄÖÜ"), "agent");
    EXPECT_EQ(session_name_base("/"), "agent");
    EXPECT_TRUE(session_name_valid("app~feature-x"));
    EXPECT_FALSE(session_name_valid("App"));
    EXPECT_FALSE(session_name_valid(std::string(33, 'a')));
}

TEST(SessionNaming, TheProjectFolderIsTheNearestWithAMarkerBelowTheRoot)
{
    test::TempDir dir;
    const std::filesystem::path root = dir / "repo";
    touch(root / "README.md");
    touch(root / "web" / "package.json");
    std::filesystem::create_directories(root / "web" / "src" / "deep");
    // The search climbs from deep through src to web, where package.json stops it before it
    // reaches the root.
    EXPECT_EQ(session_project_folder(root / "web" / "src" / "deep", root), root / "web");
    EXPECT_EQ(session_project_folder(root, root), root);
    std::filesystem::create_directories(root / "plain" / "sub");
    // No folder on the way up has a marker, so the root is the answer, as it is for a folder
    // outside the root.
    EXPECT_EQ(session_project_folder(root / "plain" / "sub", root), root);
    EXPECT_EQ(session_project_folder(dir / "elsewhere", root), root);
}

TEST(SessionNaming, FreshNamesUseTheBaseThenTheBranchThenANumber)
{
    test::TempDir dir;
    const std::filesystem::path root = dir / "app";
    std::filesystem::create_directories(root);
    // The mailbox folder is not created, so there is no stored name to start from.
    const std::filesystem::path mailbox = dir / "box" / "me";
    EXPECT_EQ(session_name_choose(mailbox, root, root, "feature/X", {}), (SessionName{"app", false}));
    // The branch passes through the slug rules as well: feature/X becomes feature-x.
    EXPECT_EQ(session_name_choose(mailbox, root, root, "feature/X", {peer("app")}),
              (SessionName{"app~feature-x", false}));
    EXPECT_EQ(session_name_choose(mailbox, root, root, "feature/X", {peer("app"), peer("app~feature-x")}),
              (SessionName{"app-2", false}));
    // Without a branch that step is skipped and numbering starts at 2.
    EXPECT_EQ(session_name_choose(mailbox, root, root, "", {peer("app")}), (SessionName{"app-2", false}));
    // With app and app-2 to app-999 all taken the search gives up and returns the plain base, so
    // callers can get a name that is already in use.
    std::vector<PeerPresence> all = {peer("app")};
    for (int n = 2; n <= 999; ++n)
        all.push_back(peer("app-" + std::to_string(n)));
    EXPECT_EQ(session_name_choose(mailbox, root, root, "", all), (SessionName{"app", false}));
}

TEST(SessionNaming, StoredNamesStayWhileTheyFitAndThePersonsChoiceWhileFree)
{
    test::TempDir dir;
    const std::filesystem::path root = dir / "app";
    std::filesystem::create_directories(root);
    const std::filesystem::path mailbox = dir / "box" / "me";
    // The newline is not part of the name. app-7 fits the folder app, as the base with a number,
    // so it is kept while no peer has it.
    touch(mailbox / "name", "app-7\n");
    EXPECT_EQ(session_name_choose(mailbox, root, root, "", {}), (SessionName{"app-7", false}));
    EXPECT_EQ(session_name_choose(mailbox, root, root, "", {peer("app-7")}), (SessionName{"app", false}));
    // A name stored for app does not fit the folder other, so a new one is chosen.
    const std::filesystem::path renamed = dir / "other";
    std::filesystem::create_directories(renamed);
    EXPECT_EQ(session_name_choose(mailbox, renamed, renamed, "", {}), (SessionName{"other", false}));

    touch(mailbox / "name", "mine");
    // This marker file says the person chose the name, which then need not fit the folder. The
    // flag in the result reports it.
    touch(mailbox / "named");
    EXPECT_EQ(session_name_choose(mailbox, root, root, "", {}), (SessionName{"mine", true}));
    // A chosen name that a peer holds is given up, and the marker goes with it, or the name picked
    // from the folder would later pass for the person's choice.
    EXPECT_EQ(session_name_choose(mailbox, root, root, "", {peer("mine")}), (SessionName{"app", false}));
    EXPECT_FALSE(std::filesystem::exists(mailbox / "named"));

    // Capitals are not valid in a name, so this stored choice is refused even though it is free.
    // The marker is written again because the last refusal deleted it.
    touch(mailbox / "name", "Mine");
    touch(mailbox / "named");
    EXPECT_EQ(session_name_choose(mailbox, root, root, "", {}), (SessionName{"app", false}));
    EXPECT_FALSE(std::filesystem::exists(mailbox / "named"));
}
