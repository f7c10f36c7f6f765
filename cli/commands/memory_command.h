// cli/commands/memory_command.h: `quarnel memory`: the arguments after it read into their
// verb, words and flags, and the verbs the memory keeps outside a session: the audit of the
// remembered facts (with --prune), the consolidation prompt (dream) and the harvest prompt.
// Main thread, output held.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::cli {

struct MemoryArgs {
    std::string verb = "list";
    std::vector<std::string> words;
    bool prune = false;
    bool yes = false;
    bool stale_source = false;
    std::optional<uint8_t> scope; // 0 project, 1 global
    std::optional<uint64_t> cold_days;
    std::optional<uint64_t> older_than_days;
};

// The parsed arguments, or the usage message.
std::optional<MemoryArgs> memory_args_parse(const std::vector<std::string>& args, std::string& error);

// "7d" or "7": the day count; else "{}: a number of days like 30d" with the flag.
std::optional<uint64_t> parse_day_count(std::string_view flag, std::string_view value, std::string& error);

// Runs `quarnel memory`; 0 done, 1 an error or audit findings, 2 usage.
uint8_t memory_subcommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

} // namespace quarnel::cli
