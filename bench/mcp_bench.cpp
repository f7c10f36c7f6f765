// One MCP tool call's round trip over stdio to the npm server-everything (its `echo` tool): our
// client beside a direct Python client that writes the same JSON-RPC lines itself. The gap
// between the two is what the client adds to every mcp_call. Needs node and the npm peer that
// `scripts/setup-deps.sh --tests` installs.
#include "mcp/client/protocol.h"
#include "mcp/client/start.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace quarnel::mcp;

const fs::path EVERYTHING =
    fs::path(QUARNEL_SOURCE_DIR) / "tests/peers/sdk/node_modules/@modelcontextprotocol/server-everything/dist/index.js";

constexpr const char* ECHO_PARAMS = R"({"name":"echo","arguments":{"message":"a line of text to send back"}})";

void BM_McpCallEcho(benchmark::State& state)
{
    if (!fs::exists(EVERYTHING)) {
        state.SkipWithError("server-everything is not installed (scripts/setup-deps.sh --tests)");
        return;
    }
    McpServerSpec spec;
    spec.name = "everything";
    spec.command = "node";
    spec.args = {EVERYTHING.string(), "stdio"};
    McpResult<std::unique_ptr<McpConnection>> started = mcp_connection_start(spec, McpStartSettings{});
    if (!started) {
        state.SkipWithError(started.error().display().c_str());
        return;
    }
    McpConnection& connection = **started;
    const McpStopToken token;
    if (std::optional<McpError> failed = mcp_initialize(connection, token)) {
        state.SkipWithError(failed->display().c_str());
        return;
    }
    for (auto _ : state) {
        McpResult<std::string> answer = mcp_request(connection, "tools/call", ECHO_PARAMS, token, std::nullopt);
        if (!answer) {
            state.SkipWithError(answer.error().display().c_str());
            return;
        }
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_McpCallEcho)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same calls from a Python client that does nothing but write a line and read the answer's
// line; it reports the mean time of one call, which stands as this benchmark's time.
void BM_McpCallEchoPythonDirect(benchmark::State& state)
{
    if (!fs::exists(EVERYTHING)) {
        state.SkipWithError("server-everything is not installed (scripts/setup-deps.sh --tests)");
        return;
    }
    const std::string script = R"PY(
import json, subprocess, sys, time
n = int(sys.argv[2])
p = subprocess.Popen(["node", sys.argv[1], "stdio"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                     stderr=subprocess.DEVNULL, bufsize=0)
def ask(i, method, params):
    p.stdin.write((json.dumps({"jsonrpc": "2.0", "id": i, "method": method, "params": params}) + "\n").encode())
    while True:
        line = json.loads(p.stdout.readline())
        if line.get("id") == i:
            return line
ask(1, "initialize", {"protocolVersion": "2024-11-05", "capabilities": {}, "clientInfo": {"name": "b", "version": "1"}})
p.stdin.write(b'{"jsonrpc":"2.0","method":"notifications/initialized"}\n')
params = {"name": "echo", "arguments": {"message": "a line of text to send back"}}
for i in range(20):
    ask(100 + i, "tools/call", params)
start = time.perf_counter()
for i in range(n):
    ask(1000 + i, "tools/call", params)
print((time.perf_counter() - start) / n)
p.stdin.close()
p.wait()
)PY";
    const fs::path file = fs::temp_directory_path() / "quarnel-mcp-bench.py";
    if (FILE* out = std::fopen(file.c_str(), "w")) {
        std::fputs(script.c_str(), out);
        std::fclose(out);
    }
    const int calls = 2000;
    const std::string command = "python3 " + file.string() + " " + EVERYTHING.string() + " " + std::to_string(calls);
    for (auto _ : state) {
        FILE* run = ::popen(command.c_str(), "r");
        double seconds = 0;
        if (!run || std::fscanf(run, "%lf", &seconds) != 1) {
            if (run)
                ::pclose(run);
            state.SkipWithError("the Python client failed");
            return;
        }
        ::pclose(run);
        state.SetIterationTime(seconds);
    }
    fs::remove(file);
}
BENCHMARK(BM_McpCallEchoPythonDirect)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(3);

} // namespace
