// tests/support/run_program.h: runs the built quarnel (or any program) and captures its output.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::test {

struct ProgramOutput {
    int exit_code = -1; // 128 + signal when killed
    std::string out;
    std::string err;
};

struct ProgramRun {
    std::vector<std::string> args;            // without the program itself
    std::map<std::string, std::string> env;   // set on top of the test's environment
    std::vector<std::string> unset;           // removed from it
    std::string stdin_text;
    std::string cwd;                          // empty: the test's own
};

// The path of the quarnel executable under test (QUARNEL_BIN).
std::string quarnel_path();

ProgramOutput run_program(const std::string& program, const ProgramRun& run);
inline ProgramOutput run_quarnel(const ProgramRun& run) { return run_program(quarnel_path(), run); }

// The system's python3 first (a user's own Python may lack the system's modules), then the
// first on PATH; empty when there is none.
std::string python3_path();
// The first `node` on PATH (the reference JavaScript peers run in it); empty when there is none.
std::string node_path();
// Python 3 running `script` with `input` on its stdin and UTF-8 standard streams. A missing
// Python fails the calling test (never skips it) and gives exit code -1.
ProgramOutput run_python(const std::string& script, const std::string& input);
// A program's output as lines without their line feeds; a last line without one counts.
std::vector<std::string> output_lines(std::string_view out);

} // namespace quarnel::test
