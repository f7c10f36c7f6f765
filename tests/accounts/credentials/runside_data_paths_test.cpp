// The agents folders, the run's session record and its journal path, and the endpoint and
// account-name decisions shared by run set-up and the UI.
#include "accounts/credentials/endpoint_names.h"
#include "accounts/credentials/run_session.h"
#include "state/fs/session_dir.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_dir.h"

using namespace quarnel;
using state::InjectedEnv;
namespace fs = std::filesystem;

namespace {

// Fixes the project folder and the two texts, so each test varies only the environment, the
// request and the slot passed in. The slot is taken by value and moved on; by default it is empty,
// which lets a session be opened.
accounts::RunSessionSlot open_with(const InjectedEnv& env, accounts::RunSessionRequest request, accounts::RunSessionSlot current = {})
{
    // The namer stands in for the journal writer's chooser: the folder it is asked to name in.
    return accounts::run_session_open(request, env, "/work/project", "first", "second", std::move(current),
                                      [](const fs::path& dir) { return dir / "named.jsonl"; });
}

} // namespace

// The user-level folder comes from the configuration directory and is left out when the
// environment names none. The project folder is listed in both cases.
TEST(RunSession, AgentsFoldersPutTheUserLevelFirst)
{
    const std::vector<fs::path> both = accounts::agents_dirs(InjectedEnv(InjectedEnv::Vars{{"XDG_CONFIG_HOME", "/cfg"}}), "/p");
    EXPECT_EQ(both, (std::vector<fs::path>{"/cfg/quarnel/agents", "/p/.quarnel/agents"}));
    const std::vector<fs::path> project_only = accounts::agents_dirs(InjectedEnv(), "/p");
    EXPECT_EQ(project_only, (std::vector<fs::path>{"/p/.quarnel/agents"}));
}

TEST(RunSession, NewJournalLivesInTheProjectsSessionFolderOfTheDataDirectory)
{
    struct Case {
        InjectedEnv::Vars vars;
        fs::path base;
    };
    // The order is XDG_DATA_HOME, then LOCALAPPDATA, then `.local/share` under HOME. An empty
    // variable counts as unset: in the second row the blank XDG_DATA_HOME is passed over, and
    // LOCALAPPDATA wins although HOME is set.
    const Case cases[] = {
        {{{"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/u"}}, "/xdg/quarnel"},
        {{{"XDG_DATA_HOME", ""}, {"LOCALAPPDATA", "/local"}, {"HOME", "/home/u"}}, "/local/quarnel"},
        {{{"HOME", "/home/u"}}, "/home/u/.local/share/quarnel"},
    };
    for (const Case& c : cases) {
        const accounts::RunSessionSlot slot = open_with(InjectedEnv(c.vars), {});
        ASSERT_TRUE(slot.session) << c.base;
        // The folder comes from `session_dir_for_project` and the file name from the namer, which
        // shows that the namer was asked to name inside that folder.
        EXPECT_EQ(slot.session->journal,
                  state::session_dir_for_project(c.base, "/work/project") / "named.jsonl");
        EXPECT_EQ(slot.session->project_dir, "/work/project");
        EXPECT_EQ(slot.session->first_text, "first");
        EXPECT_EQ(slot.session->second_text, "second");
    }
}

TEST(RunSession, NoDataDirectoryMeansNoSessionAndNoError)
{
    // Both variables are present but blank, so no base directory can be found. The slot stays
    // empty, with no failure recorded for the caller to show.
    const accounts::RunSessionSlot slot = open_with(InjectedEnv(InjectedEnv::Vars{{"XDG_DATA_HOME", ""}, {"HOME", ""}}), {});
    EXPECT_TRUE(slot.is_empty());
}

TEST(RunSession, NoSessionFlagAndAnOccupiedSlotKeepTheSlotAsItIs)
{
    quarnel::test::TempDir dir;
    const InjectedEnv env(InjectedEnv::Vars{{"XDG_DATA_HOME", dir.path().string()}});
    const std::string journal = (dir / "swarm" / "member.jsonl").string();
    // The first request member is the no-session flag. It outranks the given journal path, and the
    // next check shows that not even the journal's folder is created.
    EXPECT_TRUE(open_with(env, {true, journal}).is_empty());
    EXPECT_FALSE(fs::exists(dir / "swarm"));

    // A slot that already holds a failure counts as occupied. The request would otherwise open a
    // session, but the old failure comes back and no session is made.
    accounts::RunSessionSlot failed;
    failed.failure = "the journal is locked";
    const accounts::RunSessionSlot kept = open_with(env, {false, journal}, failed);
    EXPECT_EQ(kept.failure, "the journal is locked");
    EXPECT_FALSE(kept.session);
}

TEST(RunSession, SwarmMemberRecordsIntoItsGivenJournalAndGetsItsFolder)
{
    quarnel::test::TempDir dir;
    const fs::path journal = dir / "a" / "b" / "member.jsonl";
    // The environment is empty, so a given journal path needs no data directory. The path is used
    // as it stands, and the namer's `named.jsonl` does not appear.
    const accounts::RunSessionSlot slot = open_with(InjectedEnv(), {false, journal.string()});
    ASSERT_TRUE(slot.session);
    EXPECT_EQ(slot.session->journal, journal);
    // Two missing levels are created, so the parent folders are made recursively.
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b"));
    EXPECT_FALSE(fs::exists(journal)); // the first write creates it
}

TEST(EndpointNames, AlibabaWorkspaceEndpointsAreTheRegionalModelStudioChatAddresses)
{
    const std::string path = "/compatible-mode/v1/chat/completions";
    struct Case {
        std::string address;
        bool workspace;
    };
    // An address needs `https`, a workspace label, a known region and exactly the chat path.
    // `token-plan` is refused in either case, as are an empty label and one with an underscore.
    // `eu-central-1` is refused for its region, and `/v1/models` for its path.
    const Case cases[] = {
        {"https://ws-1a.cn-beijing.maas.aliyuncs.com" + path, true},
        {"https://w.us-east-1.maas.aliyuncs.com" + path, true},
        {"https://team-7.ap-southeast-1.maas.aliyuncs.com" + path, true},
        {"https://TOKEN-PLAN.cn-beijing.maas.aliyuncs.com" + path, false},
        {"https://token-plan.cn-beijing.maas.aliyuncs.com" + path, false},
        {"https://.cn-beijing.maas.aliyuncs.com" + path, false},
        {"https://ws_1.cn-beijing.maas.aliyuncs.com" + path, false},
        {"https://ws.eu-central-1.maas.aliyuncs.com" + path, false},
        {"https://ws.cn-beijing.maas.aliyuncs.com/compatible-mode/v1/models", false},
        {"http://ws.cn-beijing.maas.aliyuncs.com" + path, false},
        {"https://" + path, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(accounts::alibaba_workspace_endpoint(c.address), c.workspace) << c.address;
}

TEST(EndpointNames, HostShortNames)
{
    const std::pair<std::string, std::string> cases[] = {
        {"https://api.example.com/v1", "example"},
        {"https://www.openrouter.ai/api", "openrouter"},
        {"http://127.0.0.1:8080/v1/chat?x=1", "127.0.0.1"},
        {"http://localhost:11434/v1", "localhost"},
        {"models.provider.net", "models"},
        {"https://.hidden.net/", ".hidden.net"},
        {"", ""},
    };
    for (const auto& [address, label] : cases)
        EXPECT_EQ(accounts::url_host_short_name(address), label) << address;
}

TEST(EndpointNames, OutsideAgentAccounts)
{
    // Only the part before the slash decides, and it must match in full. `devin/work` is outside,
    // but `devinx` merely starts alike, and in `openai/devin` the name is only the alias.
    const std::pair<std::string, bool> cases[] = {
        {"devin", true},         {"devin/work", true},  {"windsurf", true}, {"windsurf/a", true},
        {"agy-cli", true},       {"agy-cli/b", true},   {"devinx", false},  {"agy", false},
        {"antigravity", false},  {"openai/devin", false}, {"", false},
    };
    for (const auto& [name, outside] : cases)
        EXPECT_EQ(accounts::account_is_outside_agent(name), outside) << name;
}

TEST(EndpointNames, NotWrittenMessageNamesTheFileAndTheError)
{
    EXPECT_EQ(accounts::not_written_message("auth.json", Error::invalid("disk full")), "auth.json was not written: disk full");
}
