// session/run/account/outside_homes.h: what the usable-account list needs to know of the outside
// agents' homes whose readers are not built yet (the Codex home's profiles and accounts registry,
// the agy accounts registry). Their back ends install readers once at start; until then each
// answers "... not available yet". Any thread after installing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "state/env_source.h"

namespace quarnel::session {

struct CodexProfileRow {
    std::optional<std::string> name; // none: known by its number
    uint32_t number = 0;
    bool loads = false;     // the address codex/NAME loads as a profile
    bool set_aside = false;
};

struct CodexRegistryRow {
    std::optional<std::string> alias; // none: written slotN
    uint32_t slot = 0;
    bool set_aside = false;
};

// The Codex home as its readers return it, in their order.
struct CodexHomeListing {
    bool active_profile_loads = false;
    std::vector<CodexProfileRow> profiles;
    std::vector<CodexRegistryRow> registry;
};

struct AgySlotRow {
    std::string name;
    bool has_token = false; // the slot's home holds a sign-in token
};

// The agy accounts registry: whether the default account is usable, its name, and the slots.
struct AgyListing {
    bool default_usable = false;
    std::optional<std::string> default_name;
    std::vector<AgySlotRow> slots;
};

struct OutsideHomeReaders {
    std::function<Result<CodexHomeListing>(const state::EnvSource&)> codex;
    std::function<Result<AgyListing>(const state::EnvSource&)> agy;
};

// Replaces both readers; an empty member answers "... not available yet".
void outside_home_readers_install(OutsideHomeReaders readers);

Result<CodexHomeListing> codex_home_listing(const state::EnvSource& env);
Result<AgyListing> agy_listing(const state::EnvSource& env);

} // namespace quarnel::session
