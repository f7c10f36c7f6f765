// tools/run_id.h: the process's run identifier, the run value it inherited from its parent and
// names scoped by that run; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::tools {

// This process's run identifier: its pid in decimal, "-", 0; made once, then kept.
const std::string& run_id_init();

// QUARNEL_RUN as this process found it on the first call; unset and empty are both absent.
// Later changes of the variable are not seen.
const std::optional<std::string>& run_id_inherited();

// "INHERITED:NAME" when a run value was inherited, else the name unchanged.
std::string run_scoped_name(std::string_view name);

// The run ids of the ancestors named in an inherited run value, nearest first, each once:
// of each colon-separated segment the part before its first '.', kept only in the form
// digits-digits.
std::vector<std::string> run_ancestor_ids(const std::optional<std::string>& inherited);

} // namespace quarnel::tools
