// The session catalog through the built program: `-c` continues the most recently used session
// of the directory, and the scan leaves a summary line per session that Python reads.
#include "tests/cli/oneshot/oneshot_harness.h"

#include <gtest/gtest.h>

namespace {

using quarnel::test::OneshotHome;
using quarnel::test::OneshotProvider;
using quarnel::test::ProgramOutput;

struct CatalogHome : OneshotHome {
    ProgramOutput run(const OneshotProvider& server, std::vector<std::string> args) const
    {
        args.insert(args.end(), {"--model", "test-model@openai", "--url", server.url("/v1/chat/completions")});
        return quarnel(args, {{"OPENAI_API_KEY", "sk-1"}, {"QUARNEL_PERMISSION", "yolo"}});
    }
};

TEST(OneshotCatalog, ContinueTakesTheNewestSessionAndTheCatalogSummarisesEach)
{
    CatalogHome home;
    for (const char* prompt : {"plan the zebra migration", "fix the parser crash"}) {
        OneshotProvider server("chat", R"([{"text":"noted"}])");
        const ProgramOutput run = home.run(server, {"-p", prompt});
        ASSERT_EQ(run.exit_code, 0) << run.err;
    }
    OneshotProvider server("chat", R"([{"text":"carried on"}])");
    const ProgramOutput resumed = home.run(server, {"-c", "-p", "go on"});
    ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_EQ(quarnel::test::oneshot_python_reads(
                  server.log(), "[m['content'] for m in lines[-1]['body']['messages'] if m['role'] == 'user']"),
              "['fix the parser crash', 'go on']\n");

    // The last summary line of each session, as the scan before the third run built it, and the
    // kinds of as many records of its journal as the summary counts.
    const ProgramOutput catalog = home.shell(
        "cd data/quarnel/sessions/* && ls *.jsonl | wc -l && " + quarnel::test::python3_path() + " -c \"import json\n"
        "rs=[json.loads(l) for l in open('catalog')]\nlast={r['id']: r for r in rs if 'size' in r}\n"
        "print(list(next(iter(last.values()))))\n"
        "first={r['id']: [json.loads(l)['kind'] for l in open(r['id']+'.jsonl')][:r['records']] for r in last.values()}\n"
        "print(sorted((r['title'], r['asked'], r['answered'], r['requests'], first[r['id']]) for r in last.values()))\"");
    ASSERT_EQ(catalog.exit_code, 0) << catalog.err;
    // Each summary counts the records of its journal as the run left it.
    const std::string kinds = "['meta', 'model', 'message', 'message', 'signed', 'tail']";
    EXPECT_EQ(catalog.out, "2\n['id', 'size', 'used', 'records', 'title', 'requests', 'summarized', 'asked', 'answered', "
                           "'model', 'last']\n[('fix the parser crash', 'fix the parser crash', 'noted', 1, " + kinds + "), "
                           "('plan the zebra migration', 'plan the zebra migration', 'noted', 1, " + kinds + ")]\n");
}

} // namespace
