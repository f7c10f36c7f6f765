// tests/support/run_program.h: runs the built quarnel (or any program) and captures its output.
#pragma once

#include <map>
#include <string>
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

} // namespace quarnel::test
