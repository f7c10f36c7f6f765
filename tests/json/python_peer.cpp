#include "tests/json/python_peer.h"

#include "tests/support/run_program.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

namespace quarnel::json::test {

namespace {

std::string find_python()
{
    std::vector<std::string> candidates{"/usr/bin/python3"};
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest(path);
        while (!rest.empty()) {
            size_t colon = rest.find(':');
            candidates.emplace_back(std::string(rest.substr(0, colon)) + "/python3");
            rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        }
    }
    for (const auto& candidate : candidates)
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    return {};
}

} // namespace

std::vector<std::string> python_lines(const std::string& script, const std::string& input)
{
    static const std::string python = find_python();
    EXPECT_FALSE(python.empty()) << "python3 is needed as the reference JSON peer";
    if (python.empty())
        return {};
    quarnel::test::ProgramRun run;
    run.args = {"-c", script};
    run.stdin_text = input;
    run.env = {{"PYTHONIOENCODING", "utf-8"}};
    auto result = quarnel::test::run_program(python, run);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::vector<std::string> lines;
    std::string_view out = result.out;
    while (!out.empty()) {
        size_t nl = out.find('\n');
        lines.emplace_back(out.substr(0, nl));
        out = nl == std::string_view::npos ? std::string_view{} : out.substr(nl + 1);
    }
    return lines;
}

std::string to_hex(std::string_view bytes)
{
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(HEX[c >> 4]);
        out.push_back(HEX[c & 15]);
    }
    return out;
}

std::string from_hex(std::string_view hex)
{
    auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    return out;
}

} // namespace quarnel::json::test
