// cli/lean_command.h: `quarnel lean`: checking one Lean file, and auditing the Lean blocks of
// session journals; its verbs, options, output and exit code. Main thread, output held.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quarnel::cli {

// The words after `lean`; everything, errors included, goes to `out`. Exit 0 verified, 1 a
// failed, sorry or custom-axiom declaration or an unreadable file, 2 usage.
uint8_t lean_subcommand(const std::vector<std::string>& words, std::FILE* out);

// The help text in the UI language.
std::string lean_help_text();

} // namespace quarnel::cli
