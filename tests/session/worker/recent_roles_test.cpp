// The recent roles built from a project's role history and the person's recent slugs, and the
// text each recorded role shows now.
#include "session/worker/recent_roles.h"

#include "state/hash/fnv.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::session {
namespace {

namespace fs = std::filesystem;
using agent::RoleFile;
using agent::RoleOrigin;

// These tests write role history and recent slugs as raw JSON lines into a scratch directory and
// check what the reader, the text resolver and the list builder make of them. The history file
// lies in the project's sessions directory and the slugs file at the data root, and the list
// builder is handed both directories. Role files are passed in as values, so no test needs them on
// disk. The fixture makes its directories before each test, which keeps one test's files from
// reaching another.
class RecentRoles : public ::testing::Test {
protected:
    void SetUp() override
    {
        data = fs::canonical(tmp.path());
        sessions = data / "sessions" / "project";
        fs::create_directories(sessions);
    }
    // Opening the stream truncates the file, so a second call replaces the lines, and the
    // temporary closes at the end of the statement, which puts them on disk before the next read.
    void history(const std::string& lines) { std::ofstream(sessions / "role-history") << lines; }
    void slugs(const std::string& lines) { std::ofstream(data / "role-recent-slugs") << lines; }
    std::vector<RoleUse> list(std::span<const RoleFile> files = {}) { return recent_roles_list(data, sessions, files); }

    quarnel::test::TempDir tmp;
    fs::path data, sessions;
};

TEST_F(RecentRoles, HistoryLinesAreReadLeniently)
{
    // Four of the nine lines survive. A time given as a string, a custom role with builtin scope,
    // an upper-case slug, a blank text and a line that is not JSON each drop their own line and
    // leave the rest readable.
    history("{\"k\":\"builtin\",\"s\":\"architect\",\"m\":5}\n"
            "{\"k\":\"adhoc\",\"t\":\"zero uses\",\"n\":0,\"m\":9}\n"
            "{\"k\":\"adhoc\",\"t\":\"many uses\",\"n\":99999999999,\"m\":-3}\n"
            "{\"k\":\"adhoc\",\"t\":\"quoted time\",\"m\":\"3\"}\n"
            "{\"k\":\"custom\",\"s\":\"deploy\",\"o\":\"builtin\",\"t\":\"x\"}\n"
            "{\"k\":\"builtin\",\"s\":\"Bad\"}\n"
            "{\"k\":\"adhoc\",\"t\":\"  \"}\n"
            "{\"k\":\"adhoc\",\"t\":\"upper hash\",\"h\":\"+00ABCDEF\"}\n"
            "not json\n");
    const std::vector<RoleUse> read = role_history_read(sessions / "role-history");
    ASSERT_EQ(read.size(), 4u);
    EXPECT_EQ(read[0].slug, "architect");
    EXPECT_EQ(read[0].count, 1u);
    EXPECT_EQ(read[0].time_ms, 5u);
    // The line has no "h", so the reader works the hash out from the slug.
    EXPECT_EQ(read[0].hash, state::fnv1a_64("architect"));
    EXPECT_EQ(read[1].count, 1u);
    // 99999999999 does not fit 32 bits and is held at 4294967295; the negative time beside it
    // becomes 0.
    EXPECT_EQ(read[2].count, 4294967295u);
    EXPECT_EQ(read[2].time_ms, 0u);
    EXPECT_EQ(read[3].hash, 0xabcdefu);

    // Larger than 512 KiB: empty.
    history(std::string(600 << 10, '\n') + "{\"k\":\"builtin\",\"s\":\"ux\"}\n");
    // 600 << 10 is 614400 bytes, above the limit of 524288, so even the valid last line is not
    // read.
    EXPECT_TRUE(role_history_read(sessions / "role-history").empty());
}

TEST_F(RecentRoles, ResolvedTextsOfRecordedRoles)
{
    const std::vector<RoleFile> files{{"deploy", "Deploy\nNow", RoleOrigin::Project}};
    RoleUse ux{RoleKind::Builtin, "ux"};
    const ResolvedRoleText russian = role_text_resolve(ux, agent::RoleLanguage::Russian, files);
    EXPECT_TRUE(russian.text.starts_with("Партнёр по UI/UX\n"));
    EXPECT_EQ(russian.state, RoleTextState::Current);
    EXPECT_EQ(role_text_resolve({RoleKind::Builtin, "gone"}, agent::RoleLanguage::English, files).state,
              RoleTextState::None);
    RoleUse deploy{RoleKind::Custom, "deploy", RoleScope::Project, "Deploy\nThen"};
    // The file's text wins over the recorded one while slug and scope both match.
    EXPECT_EQ(role_text_resolve(deploy, agent::RoleLanguage::English, files),
              (ResolvedRoleText{"Deploy\nNow", RoleTextState::Current}));
    // The file on hand belongs to the project, so a personal role of the same slug does not match
    // it and falls back to its recorded text.
    deploy.scope = RoleScope::Personal;
    EXPECT_EQ(role_text_resolve(deploy, agent::RoleLanguage::English, files),
              (ResolvedRoleText{"Deploy\nThen", RoleTextState::Recorded}));
    deploy.text.clear();
    EXPECT_EQ(role_text_resolve(deploy, agent::RoleLanguage::English, files).state, RoleTextState::None);
    EXPECT_EQ(role_text_resolve({RoleKind::Adhoc, "", RoleScope::Project, "typed"}, agent::RoleLanguage::English, files),
              (ResolvedRoleText{"typed", RoleTextState::Current}));
}

TEST_F(RecentRoles, HistoryFirstThenRecentSlugsEachRoleOnce)
{
    // A preset that is gone is left out; a deleted project role still shows its recorded text.
    history("{\"k\":\"builtin\",\"s\":\"no-such-preset\",\"m\":50}\n"
            "{\"k\":\"custom\",\"s\":\"old\",\"o\":\"project\",\"t\":\"Old role\",\"m\":40}\n"
            "{\"k\":\"custom\",\"s\":\"mine\",\"o\":\"personal\",\"t\":\"Mine\",\"m\":30,\"n\":3}\n"
            "{\"k\":\"builtin\",\"s\":\"sre\",\"m\":45}\n");
    slugs("{\"s\":\"mine\",\"o\":\"personal\",\"m\":60,\"n\":9}\n"
          "{\"s\":\"ux\",\"o\":\"builtin\",\"m\":35}\n"
          "{\"s\":\"gone\",\"o\":\"personal\",\"m\":70}\n");
    const std::vector<RoleFile> files{{"mine", "Mine", RoleOrigin::Personal}};
    const std::vector<RoleUse> roles = list(files);
    std::vector<std::pair<std::string, uint64_t>> seen;
    for (const RoleUse& role : roles)
        seen.emplace_back(role.slug, role.time_ms);
    // The times put both sources in one order, newest first. "mine" stands at 30 from the history,
    // not at 60 from the slugs, and "gone" is absent because no role file has that slug.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, uint64_t>>{{"sre", 45}, {"old", 40}, {"ux", 35}, {"mine", 30}}));
    // The history's record of "mine" wins over the recent slug's.
    EXPECT_EQ(roles[3].count, 3u);
    EXPECT_EQ(recent_roles_list(std::nullopt, std::nullopt, files), std::vector<RoleUse>{});
}

TEST_F(RecentRoles, AFullHistoryLeavesTheRecentSlugsOut)
{
    std::string lines;
    for (int i = 0; i < 32; ++i)
        lines += "{\"k\":\"adhoc\",\"t\":\"role " + std::to_string(i) + "\",\"m\":" + std::to_string(100 + i) + "}\n";
    history(lines);
    slugs("{\"s\":\"ux\",\"o\":\"builtin\",\"m\":999}\n");
    const std::vector<RoleUse> roles = list();
    ASSERT_EQ(roles.size(), 32u);
    // Times run from 100 to 131, so role 31 leads. "ux" at 999 is newer than all of them and still
    // finds no place, since the history alone fills the 32 entries.
    EXPECT_EQ(roles.front().text, "role 31");
    EXPECT_TRUE(std::ranges::none_of(roles, [](const RoleUse& role) { return role.slug == "ux"; }));
}

} // namespace
} // namespace quarnel::session
