#include "tests/ai/codec_peer.h"

#include "tests/support/hex.h"
#include "tests/support/run_program.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

namespace quarnel::ai::test {

namespace {

// The system interpreter first: a user's own Python (pyenv and the like) lacks the Debian
// modules the peers need.
std::string find_program(const std::string& name, bool system_first)
{
    std::vector<std::string> candidates;
    if (system_first)
        candidates.push_back("/usr/bin/" + name);
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest(path);
        while (!rest.empty()) {
            size_t colon = rest.find(':');
            candidates.push_back(std::string(rest.substr(0, colon)) + "/" + name);
            rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        }
    }
    for (const auto& candidate : candidates)
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    return {};
}

std::vector<std::string> split_lines(std::string_view out)
{
    std::vector<std::string> lines;
    while (!out.empty()) {
        size_t nl = out.find('\n');
        lines.emplace_back(out.substr(0, nl));
        out = nl == std::string_view::npos ? std::string_view{} : out.substr(nl + 1);
    }
    return lines;
}

} // namespace

std::vector<std::string> python_lines(const std::string& script, const std::string& input)
{
    static const std::string python = find_program("python3", true);
    EXPECT_FALSE(python.empty()) << "python3 is needed as a codec peer (scripts/setup-deps.sh --tests)";
    if (python.empty())
        return {};
    quarnel::test::ProgramRun run;
    run.args = {"-c", script};
    run.stdin_text = input;
    run.env = {{"PYTHONIOENCODING", "utf-8"}};
    auto result = quarnel::test::run_program(python, run);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return split_lines(result.out);
}

std::string program_output(const std::string& name, const std::vector<std::string>& args, const std::string& input)
{
    std::string program = find_program(name, true);
    EXPECT_FALSE(program.empty()) << name << " is needed as a codec peer (scripts/setup-deps.sh --tests)";
    if (program.empty())
        return {};
    quarnel::test::ProgramRun run;
    run.args = args;
    run.stdin_text = input;
    auto result = quarnel::test::run_program(program, run);
    EXPECT_EQ(result.exit_code, 0) << name << ": " << result.err;
    return result.out;
}

std::string to_hex(std::string_view bytes) { return quarnel::test::to_hex(bytes); }

std::string from_hex(std::string_view hex) { return quarnel::test::from_hex(hex); }

uint64_t TestRandom::next()
{
    m_state ^= m_state << 13;
    m_state ^= m_state >> 7;
    m_state ^= m_state << 17;
    return m_state;
}

std::string TestRandom::bytes(size_t count)
{
    std::string out(count, '\0');
    for (auto& c : out)
        c = static_cast<char>(next() & 0xff);
    return out;
}

} // namespace quarnel::ai::test
