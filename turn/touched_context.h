// turn/touched_context.h: context that becomes relevant when a call touches a file: the
// instruction files (AGENTS.md, CLAUDE.md) of the directories between the file and the working
// directory, shown once each. The agent's thread.
#pragma once

#include "agent/instruction_files.h"

#include <filesystem>
#include <map>
#include <string>

namespace quarnel::turn {

// The instruction files already shown in results, with their fingerprints.
using ShownInstructions = std::map<std::filesystem::path, agent::FileFingerprint>;

// Appends the instruction files of the touched file's directories inside the working directory
// (nearest first) that were not shown yet. Directories named node_modules or vendor, nested
// repositories (submodules) and directories the repository ignores contribute nothing: their
// files are not the project's.
void instruction_files_note(ShownInstructions& shown, const std::filesystem::path& working_dir,
                            const std::filesystem::path& touched, std::string& text);

// After the agent's own successful edit or write of an AGENTS.md or CLAUDE.md that the system
// prompt was built from (in its fingerprint table, or found between the project root and the
// working directory): the table takes the file's new fingerprint, so that the change is not taken
// for someone else's.
void instruction_table_refresh(agent::InstructionSources& sources, const std::filesystem::path& working_dir,
                               const std::filesystem::path& file);

} // namespace quarnel::turn
