// tui/effects/settings_writer_roles.h: the settings writer's branches for roles and permission
// rules: the roles that pools.toml now gives to a pool or composite leave settings.toml, and the
// project's unchecked checker domains and allow rules go into the person's permissions.toml.
// UI thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "tui/effects/settings_writer.h"

namespace quarnel::tui {

// The session's project directory: the directory the UI started in, else the current one.
std::filesystem::path app_project_dir(const app::AppState& state);

// After pools.toml was saved: each of default, advisor, checker, suggestions and judge whose first
// binding there names one of its composites is unset in settings.toml. Silent on success and
// without a configuration directory.
void sync_roles_from_pools(EffectPlace& place, std::string_view pools_text);

// The session's changed settings into settings.toml (only the keys and entries it changed), then
// the roles settings.toml now gives dropped from pools.toml; the baseline becomes the settings in
// use. One footer line says which files were written; a failure is one transcript notice.
void save_session_settings_write(EffectPlace& place);

// Bits in the checker's domain order (exfiltration first): "unchecked in this project: a, b", or
// that every domain is checked.
std::string unchecked_domains_text(uint8_t domains);

// The project's unchecked domains written into permissions.toml; the worker reads its rules again.
void save_checker_domains(EffectPlace& place, uint8_t domains);

// An allow rule for this project written into permissions.toml; the worker reads its rules again.
void permissions_allow_rule_write(EffectPlace& place, std::string_view rule);

} // namespace quarnel::tui
