// turn/prepare/verification_pass.h: the verification record of a run kept from its tool calls:
// which code files the model changed and read, and how the last build or test command it ran
// since ended. Read back by the edited-code check at the end of a turn. Pure over the history;
// the agent loop's thread.
#pragma once

#include "agent/run/code_check_note.h"
#include "ai/content_block.h"

#include <string_view>
#include <vector>

namespace quarnel::turn {

// Whether a shell command line runs a build, a test suite or a type or lint check: one of its
// simple commands (split at ";", "&&", "||" and "|", past variable assignments and `env`,
// `time`, `sudo` and `timeout N`) starts with such a program and, where the program does other
// things too (cargo, go, npm, python -m, ...), with such a subcommand.
bool check_command_line(std::string_view command);

// What a check's output says: its text when it failed, zero tests when it ran none, else passed.
agent::VerificationCheck check_outcome_of(std::string_view output, bool failed);

// Takes the newest tool step of the history into the record: the calls of the newest model
// message and their results in the message after it. A successful `write` or `edit` of a code
// file adds it to the edited files and forgets the last check; a successful `read` adds the file
// to the read files; a finished check command becomes the last check. Every change of the edits
// or of the last check clears the noted mark, so that new edits can be noted again.
void verification_track_step(agent::VerificationTracker& tracker, const std::vector<ai::ChatMessage>& history);

} // namespace quarnel::turn
