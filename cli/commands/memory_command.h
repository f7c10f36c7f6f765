// cli/commands/memory_command.h: `quarnel memory`: the arguments after it read into their verb,
// words and flags, the help, and the verbs that read and keep the remembered facts outside a
// session (memory_verbs.h). Main thread, output held.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::cli {

struct MemoryArgs {
    std::string verb = "list";
    std::vector<std::string> words;
    bool json = false;
    bool prune = false;
    bool yes = false;
    bool stale_source = false;
    bool explain = false;
    bool refresh = false;
    bool pin = false;
    bool unpin = false;
    std::optional<uint8_t> scope; // 0 project, 1 global
    std::optional<uint8_t> to;    // 0 project, 1 global
    std::optional<uint8_t> kind;  // 0 rule, 1 pitfall, 2 snapshot
    std::optional<std::string> source;
    std::optional<std::string> rename;
    std::optional<uint64_t> cold_days;
    std::optional<uint64_t> older_than_days;
};

// The parsed arguments, or the usage message.
std::optional<MemoryArgs> memory_args_parse(const std::vector<std::string>& args, std::string& error);

// "90", "90d", "+90": the day count (at least 1); else "{flag} {value}: a number of days, 90 or 90d".
std::optional<uint64_t> parse_day_count(std::string_view flag, std::string_view value, std::string& error);

// The help text in the person's language.
std::string memory_help_text();

// Runs `quarnel memory`; 0 done, 1 an error or audit findings, 2 usage.
uint8_t memory_subcommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

} // namespace quarnel::cli
