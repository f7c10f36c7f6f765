// agent/permissions/shell/read_only_classifier.h: whether one simple POSIX command only reads:
// an allowed program, no writing flag, redirections only where the caller allows, nothing whose
// effect the text cannot tell. Pure apart from what the caller's predicates do; any thread.
#pragma once

#include <functional>
#include <span>
#include <string_view>

namespace quarnel::agent {

// What the caller allows a command to touch; each carries its own context (working directory,
// roots, mode).
struct ReadOnlyPredicates {
    std::function<bool(std::string_view target)> may_write_redirect; // output redirection targets
    std::function<bool(std::string_view target)> may_read_redirect;  // input redirection targets
    std::function<bool(std::string_view argument)> argument_ok;      // every argument
};

// True when the command (one entry of a command list) is read-only; false also for anything the
// text cannot judge. `allowed_programs` is READ_ONLY_PROGRAMS or LISTING_PROGRAMS.
bool permit_classify_shell_command(std::string_view command, std::span<const std::string_view> allowed_programs,
                                   bool allow_cargo_fmt, const ReadOnlyPredicates& predicates);

} // namespace quarnel::agent
