#include "agent/permissions/state_writers.h"

#include "agent/permissions/decide.h"
#include "agent/permissions/ssh_local_ban.h"
#include "platform/file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

std::string writers_read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class StateWriters : public ::testing::Test {
protected:
    StateWriters()
    {
        session.working_dir = tmp.path();
        session.shared.reset(new PermitSharedState{std::make_shared<state::PermissionModeCell>(uint8_t(state::PermissionMode::Ask)), {}, {}});
    }
    void remember(std::string tool, std::string arguments, bool allowed, DecisionSource source, std::string reason)
    {
        CallDecision decision;
        decision.display = std::move(reason);
        decision.allowed = allowed;
        decision.source = source;
        session.decisions.push_back({std::move(tool), std::move(arguments), std::nullopt, decision});
    }

    quarnel::test::TempDir tmp;
    PermitSession session;
};

TEST_F(StateWriters, AnswersTravelOverARestart)
{
    remember("bash", R"({"command":"make"})", true, DecisionSource::Human, "the human allowed it");
    remember("bash", R"({"command":"rm x"})", false, DecisionSource::Judge, "destruction");
    remember("web_fetch", R"({"url":"https://x.org"})", true, DecisionSource::Judge, "docs");
    session.allowed_kinds = {"cargo test *"};
    const std::vector<PermitAnswer> answers = permit_answers_for_handoff(session);
    EXPECT_EQ(answers, (std::vector<PermitAnswer>{
                           {"bash", R"({"command":"make"})", "the human allowed it", true},
                           {"web_fetch", R"({"url":"https://x.org"})", "docs", false},
                           {"bash", "cargo test *", "kind allowed for the session", true},
                       }));

    const fs::path state_dir = tmp.path() / "state";
    const std::string name = permit_answers_handoff_name(platform::process_id());
    ASSERT_TRUE(permit_answers_write_handoff(state_dir, name, answers));
    EXPECT_EQ(platform::file_mode(state_dir / name), std::optional<unsigned>(0600));

    PermitSession fresh;
    fresh.working_dir = tmp.path();
    fresh.shared.reset(new PermitSharedState{std::make_shared<state::PermissionModeCell>(uint8_t(state::PermissionMode::Ask)), {}, {}});
    std::vector<PermitAnswer> read = permit_answers_read_handoff(state_dir, name);
    EXPECT_EQ(read, answers);
    EXPECT_FALSE(fs::exists(state_dir / name)) << "read once";
    EXPECT_TRUE(permit_answers_read_handoff(state_dir, name).empty());
    read.push_back({"bash", "cargo test *", "kind allowed for the session", true});
    permit_restore_answers(fresh, read);
    EXPECT_EQ(fresh.allowed_kinds, (std::vector<std::string>{"cargo test *"}));
    ASSERT_EQ(fresh.decisions.size(), 2u);
    EXPECT_EQ(fresh.decisions[0].decision.source, DecisionSource::Human);
    EXPECT_EQ(fresh.decisions[1].decision.source, DecisionSource::Judge);
    EXPECT_TRUE(fresh.decisions[1].decision.allowed);
    EXPECT_EQ(fresh.shared->mode->effective(), state::PermissionMode::Ask) << "a restored answer grants no mode";
}

TEST_F(StateWriters, OnlyOurOwnFreshPrivateHandoffCounts)
{
    const fs::path state_dir = tmp.path() / "state";
    const std::vector<PermitAnswer> answers = {{"bash", R"({"command":"make"})", "ok", true}};
    const std::string name = permit_answers_handoff_name(4242);

    // Another mode than 0600.
    ASSERT_TRUE(permit_answers_write_handoff(state_dir, name, answers));
    fs::permissions(state_dir / name, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_TRUE(permit_answers_read_handoff(state_dir, name).empty());
    EXPECT_FALSE(fs::exists(state_dir / name));

    // Older than a minute.
    ASSERT_TRUE(permit_answers_write_handoff(state_dir, name, answers));
    fs::last_write_time(state_dir / name, fs::file_time_type::clock::now() - std::chrono::minutes(2));
    EXPECT_TRUE(permit_answers_read_handoff(state_dir, name).empty());

    // A link to a file of ours is not followed.
    ASSERT_TRUE(permit_answers_write_handoff(state_dir, permit_answers_handoff_name(1), answers));
    fs::create_symlink(state_dir / permit_answers_handoff_name(1), state_dir / name);
    EXPECT_TRUE(permit_answers_read_handoff(state_dir, name).empty());

    // Names not of our form, and paths, are never opened.
    ASSERT_TRUE(permit_answers_write_handoff(state_dir, name, answers));
    EXPECT_TRUE(permit_answers_read_handoff(state_dir, "../state/" + name).empty());
    EXPECT_TRUE(permit_answers_read_handoff(state_dir, "answers").empty());
    EXPECT_FALSE(permit_answers_write_handoff(state_dir, "x/../y", answers));
    EXPECT_EQ(permit_answers_read_handoff(state_dir, name), answers);
}

TEST_F(StateWriters, RestoringKeepsTheNewest256AndOneGrant)
{
    std::vector<PermitAnswer> answers;
    for (int i = 0; i < 300; ++i)
        answers.push_back({"bash", R"({"command":"t)" + std::to_string(i) + "\"}", "ok", false});
    answers.push_back({"bash", "ls *", "kind allowed for the session", true});
    answers.push_back({"bash", "ls *", "kind allowed for the session", true});
    permit_restore_answers(session, answers);
    ASSERT_EQ(session.decisions.size(), 256u);
    EXPECT_EQ(session.decisions.front().arguments, R"({"command":"t44"})");
    EXPECT_EQ(session.allowed_kinds, (std::vector<std::string>{"ls *"}));
}

TEST_F(StateWriters, ANewCheckerForgetsTheCheckersDecisions)
{
    remember("bash", "a", true, DecisionSource::Judge, "ok");
    remember("bash", "b", true, DecisionSource::Human, "ok");
    state::Settings settings;
    settings.checker = "haiku@anthropic";
    settings.checker_effort = ai::EffortLevel::Low;
    settings.advisor_fallback = "m@x";
    permit_apply_side_models(session, settings);
    ASSERT_EQ(session.decisions.size(), 1u);
    EXPECT_EQ(session.decisions[0].arguments, "b");
    EXPECT_EQ(session.model_slots[ModelRole::Checker].effort, ai::EffortLevel::Low);
    EXPECT_EQ(session.published_models->references[size_t(ModelRole::AdvisorFallback)], "m@x");
    remember("bash", "c", true, DecisionSource::Judge, "ok");
    permit_apply_side_models(session, settings);
    EXPECT_EQ(session.decisions.size(), 2u) << "the same checker keeps them";
}

TEST_F(StateWriters, UncheckedDomainsAreWrittenIntoTheProjectsSection)
{
    const fs::path config = tmp.path() / "config";
    const fs::path project = "/work/proj";
    const fs::path file = config / "permissions.toml";
    ASSERT_TRUE(permit_write_unchecked(config, project, (1u << 1) | (1u << 4)));
    EXPECT_EQ(writers_read(file), "# quarnel: your own permission rules, one [project.\"\u2026\"] section per project directory\n[project.\"/work/proj\"]\n"
                                  "unchecked = [\"oversight\", \"history\"]\n");
    ASSERT_TRUE(permit_write_unchecked(config, project, 1u << 7));
    EXPECT_EQ(writers_read(file), "# quarnel: your own permission rules, one [project.\"\u2026\"] section per project directory\n[project.\"/work/proj\"]\n"
                                  "unchecked = [\"scope\"]\n");
    ASSERT_TRUE(permit_write_unchecked(config, project, 0));
    EXPECT_EQ(writers_read(file), "# quarnel: your own permission rules, one [project.\"\u2026\"] section per project directory\n[project.\"/work/proj\"]\n");
    const auto stamp = fs::last_write_time(file);
    ASSERT_TRUE(permit_write_unchecked(config, project, 0));
    EXPECT_EQ(fs::last_write_time(file), stamp) << "an unchanged text is not written";

    std::ofstream(file, std::ios::trunc) << "[project.\"/work/proj\"]\nallow = [\"make\"]\nunchecked = [\"trust\"]\n"
                                            "unchecked = [\"scope\"]";
    ASSERT_TRUE(permit_write_unchecked(config, project, 1u << 3));
    EXPECT_EQ(writers_read(file), "[project.\"/work/proj\"]\nallow = [\"make\"]\nunchecked = [\"destruction\"]\n"
                                  "unchecked = [\"scope\"]");
    std::ofstream(file, std::ios::trunc) << "[project.\"/work/proj\"]\nunchecked = [\"trust\"]";
    ASSERT_TRUE(permit_write_unchecked(config, project, 1u << 6 | 1u << 7));
    EXPECT_EQ(writers_read(file), "[project.\"/work/proj\"]\nunchecked = [\"trust\", \"scope\"]");
}

TEST(SshGetLocalBan, LocalTargetsThatDoNotFitTheCopy)
{
    quarnel::test::TempDir tmp;
    const fs::path work = tmp.path();
    fs::create_directories(work / "empty");
    fs::create_directories(work / "full");
    std::ofstream(work / "full" / "x") << "x";
    std::ofstream(work / "file") << "f";
    const auto ban = [&](std::string_view tool, std::string_view local) {
        return ssh_get_local_ban(tool, R"({"host":"h","remote":"/r","local":")" + std::string(local) + "\"}", work);
    };
    EXPECT_EQ(ban("ssh_get", "out/"), std::nullopt);
    EXPECT_EQ(ban("ssh_get", "empty/"), std::nullopt);
    EXPECT_EQ(ban("ssh_get", "full/"), "`local` \"full/\" is there and is not an empty directory: a host's directory "
                                       "lands in a new or an empty one");
    EXPECT_EQ(ban("ssh_get", "file/"), "`local` \"file/\" is there and is not an empty directory: a host's directory "
                                       "lands in a new or an empty one");
    const std::string directory = "`local` \"full\" is a directory: it is the file that is judged; name the file "
                                  "itself, such as \"full/NAME\", or a new directory with `/` at its end to copy a "
                                  "directory";
    EXPECT_EQ(ban("ssh_get", "full"), directory);
    EXPECT_NE(ban("ssh_get", "."), std::nullopt);
    EXPECT_NE(ban("ssh_get", "nowhere/.."), std::nullopt) << "judged without a look at the disk";
    EXPECT_EQ(ban("ssh_get", "file"), std::nullopt);
    EXPECT_EQ(ban("ssh_get", "absent"), std::nullopt);
    EXPECT_EQ(ban("ssh_put", "full"), std::nullopt);
}

TEST_F(StateWriters, EarlierDecisionsNeedTheSamePlace)
{
    const std::string arguments = R"({"path":"a.txt"})";
    CallDecision decision;
    decision.display = "ok";
    decision.allowed = true;
    decision.source = DecisionSource::Human;
    session.decisions.push_back({"read", arguments, std::nullopt, decision});
    EXPECT_EQ(decision_already_decided(session, ToolCall{"c", "read", arguments}, state::PermissionMode::Ask),
              std::nullopt)
        << "the call has a place, the record none";
    session.decisions.push_back({"read", arguments, tmp.path() / "a.txt", decision});
    const auto repeated = decision_already_decided(session, ToolCall{"c", "read", arguments}, state::PermissionMode::Ask);
    ASSERT_TRUE(repeated);
    EXPECT_EQ(repeated->display, "already decided: ok");
    EXPECT_EQ(repeated->source, DecisionSource::Cache);
}

} // namespace
} // namespace quarnel::agent
