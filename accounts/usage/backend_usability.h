// accounts/usage/backend_usability.h: whether an account's back end can run a model at all (a
// Claude Code account its aliases and its home's models, any other account the models of its
// catalog section), and the back ends that signed themselves out and have not been signed in
// again since. Any thread: the installed reader and the signed-out list each have their own mutex.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounts/catalog/builtin/fetched_catalog.h"
#include "accounts/catalog/models_toml.h"

namespace quarnel::accounts {

// The text before the first "/", or all of it.
std::string_view model_ref_provider(std::string_view reference);

// models.toml read at most once for a chain of checks.
using CatalogSlot = std::optional<std::vector<CatalogAccount>>;

// Whether the account's back end can run the model, with the configuration directory (none: the
// checks that need it pass) and a catalog slot filled on first need.
bool model_usable_on_backend(const std::optional<std::filesystem::path>& config_dir, CatalogSlot& slot,
                             std::string_view account, std::string_view model);
// The same with the process's configuration directory (config_dir_get) and a fresh slot.
bool model_usable_with_config(std::string_view account, std::string_view model);

// A Claude Code home's model list (each model's id), shared by reference.
using ClaudeModelList = std::shared_ptr<const std::vector<std::string>>;
// Reads the account's model list from the cache file of the configuration directory; none when it
// cannot be read.
using ClaudeHomeLoader = std::function<std::optional<std::vector<ClaudeModelInfo>>(
    const std::filesystem::path& config_dir, std::string_view account)>;
// Installs the reader that fills the process-wide model-list table (accounts/claude/claude_models.h)
// for a pair it has no entry of (until one is installed a pair without an entry lists no model,
// so only the aliases and the catalog decide).
void claude_home_models_install(ClaudeHomeLoader loader);

// ---- back ends signed out ----

// Who an agy launch is: its program, its environment overrides and its account label. Two live
// sessions of one account that differ in their overrides are two launches.
struct AgyLaunchKey {
    std::string program;
    std::vector<std::pair<std::string, std::optional<std::string>>> env_overrides;
    std::string label;
};

// The programs equal as paths (repeated separators and "." components do not count), the
// overrides equal element by element, the labels byte-equal.
bool agy_launch_key_eq(const AgyLaunchKey& a, const AgyLaunchKey& b);

// Marks the launch signed out (replacing the marks of an equal launch), noting the modification
// times of its sign-in files; nothing for an empty label.
void signed_out_mark_launch(const AgyLaunchKey& key, std::string_view label,
                            const std::vector<std::filesystem::path>& paths);
// Marks the back end signed out by name (replacing its earlier mark by name), noting the
// modification times of its watched credential files; nothing for an empty name.
void signed_out_mark_name(std::string_view name, const std::vector<std::filesystem::path>& paths = {});
// Whether a launch is refused: the marks of an equal launch, and the marks by name of its label,
// count; those whose files changed since (a sign-in meanwhile) are forgotten first.
bool signed_out_check_session(const AgyLaunchKey& key);
// A mark of that name (by launch or by name) whose watched files are all as they were when it
// was made.
bool signed_out_is_marked(std::string_view name);
// The names of the marks whose watched files are as they were, in byte order without repeats,
// one per line; empty when none.
std::string signed_out_list();
// Forgets the marks of that name, with or without a launch (a sign-in, sign-out or good turn of
// the account).
void signed_out_clear_name(std::string_view name);

} // namespace quarnel::accounts
