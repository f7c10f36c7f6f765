// The tools a one-shot run and `--rpc` offer the model in their first request, read from the
// scripted provider's log: `git` in a git repository only, `gh` when the conversation asks for
// GitHub (whether or not gh is on PATH), the job tools always, `lean_check` when the prompt is
// about Lean; an agent type's list still decides. (The code index's tools wait for an index file
// here: these runs build none; the terminal UI, which builds it, offers them at once.)
#include "tests/cli/oneshot/oneshot_harness.h"

#include "platform/path_search.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using quarnel::test::OneshotHome;
using quarnel::test::OneshotProvider;
using quarnel::test::ProgramOutput;

const std::string OFFERED_RPC_CLIENT = QUARNEL_SOURCE_DIR "/tests/cli/rpc/rpc_client.py";

// The names this test is about, in the order the first request offers them.
const std::string WATCHED = "['job_start','job_output','job_stop','symbol','outline','inject','git','gh','lean_check']";

// The watched names of the first request's tools, one line.
std::string first_request_watched(const OneshotProvider& provider)
{
    std::string names = quarnel::test::oneshot_python_reads(
        provider.log(), "' '.join(n for n in (t['function']['name'] for t in lines[0]['body'].get('tools', [])) if n in " +
                            WATCHED + ")");
    if (names.ends_with('\n'))
        names.pop_back();
    return names;
}

struct OfferedHome : OneshotHome {
    OfferedHome() : OneshotHome(quarnel::test::OneshotPlace{{{"OPENAI_API_KEY", "sk-test-tools"}}, {}, true}) {}

    // A git repository in the work folder, or a plain folder.
    void repository(bool yes) const
    {
        if (!yes)
            return;
        const ProgramOutput made = shell("git init -q . && echo x > a.txt");
        ASSERT_EQ(made.exit_code, 0) << made.err;
    }
    // A PATH of bash, sh and git, with gh beside them or not.
    std::string path_with(bool gh) const
    {
        const fs::path bin = dir / (gh ? "bin-gh" : "bin");
        fs::create_directories(bin);
        std::vector<std::string> programs = {"bash", "sh", "git", "env", "cat"};
        if (gh)
            programs.emplace_back("gh");
        for (const std::string& name : programs) {
            const char* path = std::getenv("PATH");
            const std::string found = quarnel::platform::find_program_on_path(name, path ? path : "").value_or("");
            EXPECT_FALSE(found.empty()) << name << " is missing: run scripts/setup-deps.sh --tests";
            std::error_code ignored;
            fs::create_symlink(found, bin / name, ignored);
        }
        return bin.string();
    }
};

struct OfferedCase {
    const char* what;
    bool repository;
    bool gh_on_path;
    std::string prompt;
    std::vector<std::string> args; // beside the prompt, model and address
    std::string offered;
};

TEST(OneshotOfferedTools, TheFirstRequestOffersEveryToolWhoseConditionsHold)
{
    const std::string jobs = "job_start job_output job_stop";
    const std::vector<OfferedCase> cases = {
        {"in a repository with gh", true, true, "hi", {}, jobs + " git"},
        {"in a repository without gh", true, false, "hi", {}, jobs + " git"},
        {"outside a repository with gh", false, true, "hi", {}, jobs},
        {"outside a repository without gh", false, false, "hi", {}, jobs},
        {"a pull request asked about, gh on PATH", true, true, "why did the pull request fail?", {},
         jobs + " git gh"},
        {"a pull request asked about, gh missing", true, false, "why did the pull request fail?", {},
         jobs + " git gh"},
        {"outside a repository, a pull request asked about", false, true, "why did the pull request fail?", {},
         jobs + " gh"},
        {"a Lean proof asked for", false, true, "prove in Lean 4: theorem t : 1 + 1 = 2 := by rfl", {},
         jobs + " lean_check"},
        {"the investigator's own list", true, true, "why did the pull request fail?", {"--agent", "investigator"},
         "git"},
    };
    for (const OfferedCase& c : cases) {
        SCOPED_TRACE(c.what);
        OfferedHome home;
        home.repository(c.repository);
        OneshotProvider provider("chat", R"([{"text":"Done"}])");
        std::vector<std::string> args = {"-p", c.prompt, "--model", "test-model@openai", "--url",
                                         provider.url("/v1/chat/completions")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramOutput run = home.quarnel(args, {{"PATH", home.path_with(c.gh_on_path)}});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "Done\n");
        EXPECT_EQ(first_request_watched(provider), c.offered);
    }
}

// The model calls `git` and the job tools by the names it was offered, and they answer.
TEST(OneshotOfferedTools, TheOfferedGitAndJobToolsAnswer)
{
    OfferedHome home;
    home.repository(true);
    OneshotProvider provider("chat", R"([{"tool":"git","args":{"op":"status"}},
                                         {"tool":"job_start","args":{"command":"echo from-a-job"}},
                                         {"tool":"job_output","args":{"id":1,"wait_ms":5000,"until":"end"}},
                                         {"text":"Done"}])");
    const ProgramOutput run = home.quarnel({"-p", "look", "--model", "test-model@openai", "--url",
                                            provider.url("/v1/chat/completions")},
                                           {{"QUARNEL_PERMISSION", "yolo"}});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Done\n");
    const std::string results = quarnel::test::oneshot_python_reads(
        provider.log(), "'\\n'.join(str(l['body']['messages'][-1]['content']).splitlines()[0] for l in lines[1:])");
    EXPECT_EQ(results.substr(0, results.find('\n')), "## No commits yet on master") << results;
    // The last request holds every answer; a job that ended before the next request went out has
    // its end note there too, ahead of the answer's first line.
    const std::string history = quarnel::test::oneshot_python_reads(
        provider.log(), "'\\n'.join(str(m['content']) for m in lines[-1]['body']['messages'])");
    EXPECT_NE(history.find("job 1 started"), std::string::npos) << history;
    EXPECT_NE(results.find("from-a-job"), std::string::npos) << results;
}

TEST(OneshotOfferedTools, AnRpcSessionOffersTheSameTools)
{
    for (const bool repository : {true, false}) {
        SCOPED_TRACE(repository ? "in a repository" : "outside one");
        OfferedHome home;
        home.repository(repository);
        OneshotProvider provider("chat", R"([{"text":"Done"}])");
        quarnel::test::oneshot_write_file(home.work() / "scenario.py", R"(
result, notes = c.call("session.prompt", {"text": "hi"})
print(result["result"]["text"])
print(c.close())
)");
        const ProgramOutput run =
            home.shell("'" + quarnel::test::python3_path() + "' '" + OFFERED_RPC_CLIENT + "' scenario.py --model test-model@openai --url '" +
                           provider.url("/v1/chat/completions") + "'",
                       {{"PATH", home.path_with(true) + ":/usr/bin:/bin"}});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "Done\n0\n");
        EXPECT_EQ(first_request_watched(provider),
                  std::string("job_start job_output job_stop") + (repository ? " git" : ""));
    }
}

} // namespace
