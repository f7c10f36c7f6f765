// agent/permissions/rule_set.h: the permission rules a session has loaded and one rule
// `tool(pattern)` with the file it came from; plain values, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::agent {

// Which permissions.toml a rule was read from: the person's own, or the project's.
enum class RuleOrigin : uint8_t { Personal, Project };

struct PermissionRule {
    std::string text;    // as written, trimmed
    std::string tool;    // ASCII letters, digits, '-' and '_'
    std::string pattern; // never empty; a bash pattern has its blank runs collapsed
    RuleOrigin origin = RuleOrigin::Personal;
    bool operator==(const PermissionRule&) const = default;
};

// The rules of both files, read into one set.
struct RuleSet {
    std::vector<PermissionRule> allow; // the person's own rules only
    std::vector<PermissionRule> deny;  // the person's file first, then the project's
    std::vector<PermissionRule> ask;   // same order
    std::vector<std::string> notes;    // one per thing skipped, in reading order
    // The first note of the load that reports a line that was not parsed.
    std::optional<std::string> first_error;
    bool project_asks_for_ask = false;
    // Checker domains switched off for this project; bit n is row n + 1 of CHECKER_DOMAINS.
    uint8_t unchecked = 0;
    bool operator==(const RuleSet&) const = default;
};

} // namespace quarnel::agent
