// agent/update/update_decision.h: whether a release replaces the installed command: the managed
// command's build, the developers' builds compared by version alone, and the process's memory of
// releases the history check refused. Any thread (the memory is guarded by its own mutex).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "agent/update/build_stamp.h"
#include "agent/update/site_check.h"

namespace quarnel::agent {

// The command file the install receipt names: its stamp, whether it is a developer build, and
// whether the file is there at all.
struct ManagedCommand {
    std::optional<BuildStamp> stamp;
    bool developer = false;
    bool exists = false;
    bool operator==(const ManagedCommand&) const = default;
};

struct DecisionInstall {
    bool replaces_developer = false;
    bool operator==(const DecisionInstall&) const = default;
};
// Empty: the command already holds this build (or no newer release); else the command build's
// short label and a tab.
struct DecisionSkip {
    std::string text;
    bool operator==(const DecisionSkip&) const = default;
};
struct DecisionKept {
    std::string message;
    bool overridable = true;
    bool operator==(const DecisionKept&) const = default;
};
using UpdateDecision = std::variant<DecisionInstall, DecisionSkip, DecisionKept>;

// The receipt's command when it is the given command path; "the command was not installed by
// quarnel" otherwise, or the command stamp's read error.
std::expected<ManagedCommand, std::string> managed_command_state(const InstallPaths& paths);

// Whether `release` replaces the command (`anyway`: the person asked even when it is not newer),
// judged against the program's own stamp `own` when no managed command with a stamp is known.
UpdateDecision update_decision(const BuildStamp& release, const std::optional<InstallPaths>& paths, bool anyway,
                               const std::optional<BuildStamp>& own);

// A line of a release's COMMITS names the commit: trimmed, its first n bytes equal the commit's,
// n being the shorter length and at least 7.
bool commit_line_match(std::string_view line, std::string_view commit);
// "your build {} is not in {}'s history: it is kept", in the person's language.
std::string history_message(const BuildStamp& yours, const BuildStamp& release);
// The refusal remembered for this release and this build; none without a build of yours.
std::optional<DecisionKept> history_memo_lookup(const BuildStamp& release, const std::optional<BuildStamp>& yours);
// Remembers a refusal; the oldest of 8 goes first.
void history_memo_remember(const BuildStamp& release, const BuildStamp& yours, std::string message);
// The check of `commits` (the release's COMMITS text) for your build: passes (none) when your
// commit is on exactly one line or you have no stamp; else the refusal, remembered.
std::optional<DecisionKept> history_commits_check(std::string_view commits, const BuildStamp& release,
                                                  const std::optional<BuildStamp>& yours);

} // namespace quarnel::agent
