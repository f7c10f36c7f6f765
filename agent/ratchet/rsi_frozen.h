// agent/ratchet/rsi_frozen.h: the paths a ratchet run freezes so the model cannot improve the
// number by changing what measures it: the files its metric and guard commands name (scripts,
// data files, test and bench targets, Python modules), and the rule that matches a changed path
// against them. Reads file metadata only; any thread.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace quarnel::agent {

using RsiFrozenSet = std::set<std::string>;

// Trimmed, "\" as "/", leading "./" and trailing "/" removed.
std::string rel_path_normalize(std::string_view path);

// Adds the candidate when it names an existing regular file inside the top directory (joined to
// `base`, the directory it is looked up from; links followed, the canonical paths compared),
// relative to the top directory.
void rsi_frozen_add_if_file(const std::filesystem::path& top, const std::filesystem::path& base,
                            std::string_view candidate, RsiFrozenSet& set);
// Adds K/N.rs, K/N/main.rs and the same under every member of "crates", looked up from `base`;
// a name with a slash, a backslash or ".." adds nothing.
void rsi_frozen_test_target(const std::filesystem::path& top, const std::filesystem::path& base,
                            std::string_view kind_dir, std::string_view name, RsiFrozenSet& set);
// Adds the files the command's words name, looked up from `run_dir` (where the command runs) and
// from the top directory.
void rsi_frozen_from_command(const std::filesystem::path& top, const std::filesystem::path& run_dir,
                             std::string_view command, RsiFrozenSet& set);
// Adds a path the person declared, normalised, as typed; a relative one also as seen from
// `run_dir`, relative to the top directory, when it lies inside it. Neither need exist.
void rsi_frozen_add_declared(const std::filesystem::path& top, const std::filesystem::path& run_dir,
                             std::string_view entry, RsiFrozenSet& set);

// A changed path hits a frozen entry when it is the entry or lies beneath it.
bool rsi_frozen_hit(std::string_view changed, std::string_view frozen);

} // namespace quarnel::agent
