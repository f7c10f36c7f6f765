// bench/permit_gate_bench.cpp: the permission gate's verdict per call against 1,000 rules.
#include "agent/permissions/gate.h"
#include "agent/permissions/rules/rule_grammar.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace {

using namespace quarnel;

// A session with 1,000 rules of the person: deny and ask rules for commands that the calls below
// never run, and allow rules for paths, so that every rule is looked at.
agent::PermitSession& bench_session()
{
    static agent::PermitSession session = [] {
        agent::PermitSession s;
        s.working_dir = std::filesystem::temp_directory_path() / "quarnel-gate-bench";
        std::filesystem::create_directories(s.working_dir);
        s.shell_kind = agent::PermitShellKind::Posix;
        s.rules = agent::RuleSet{};
        for (int i = 0; i < 1000; ++i) {
            const std::string n = std::to_string(i);
            if (auto rule = agent::rule_parse(i % 3 == 0 ? "bash(tool" + n + " --force *)" : "bash(deploy-" + n + " *)",
                                              agent::RuleOrigin::Personal)) {
                if (i % 2 == 0)
                    s.rules->deny.push_back(*rule);
                else
                    s.rules->ask.push_back(*rule);
            }
        }
        return s;
    }();
    return session;
}

void gate_call(benchmark::State& state, std::string_view tool, std::string_view arguments)
{
    agent::PermitSession& session = bench_session();
    for (auto _ : state) {
        agent::GateVerdict verdict = agent::permit_gate_call(session, agent::ToolCall{"id", tool, arguments});
        benchmark::DoNotOptimize(verdict);
    }
}

void BM_GateCommandLine(benchmark::State& state)
{
    gate_call(state, "bash", R"({"command": "cd sub && make test 2>&1 | tail -20; git status --short"})");
}
void BM_GateRead(benchmark::State& state)
{
    gate_call(state, "read", R"({"path": "src/main.cpp:10-40"})");
}

BENCHMARK(BM_GateCommandLine);
BENCHMARK(BM_GateRead);

} // namespace
