// accounts/catalog/native/devin_catalog.h: the structural check of a Devin or Windsurf catalog
// protobuf and the decoding of its model rows; pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace quarnel::accounts {

inline constexpr uint32_t DEVIN_CATALOG_FIELDS_MAX = 20000;

// Checks a message at level 0 (the catalog), 1 (a model entry) or 2 (field 23 of an entry).
// `budget` counts the fields of all levels together. Fails with "invalid Devin catalog
// protobuf" or "conflicting Devin context declarations".
Result<void> devin_catalog_read(std::string_view message, int level, uint32_t& budget);

// One model entry of a catalog answer.
struct DevinCatalogEntry {
    std::string name;            // the model id, field 22
    uint64_t context_window = 0; // field 18, else field 4 of field 23; 0 when neither says one
    bool images = false;         // field 5 holds 1
    bool usable = true;          // cleared by the team's allowed list
    bool default_ = false;       // the team's default model
};

// The entries of a catalog answer, in order; entries marked to be left out (field 4 holds 1) and
// entries without an id are dropped. Lenient: it does not ask for devin_catalog_read's check, and
// an entry whose field 18 and field 23.4 differ keeps field 18 (the native catalog reader runs
// the check first and refuses such an answer). Never fails: an unreadable answer gives a
// shorter list.
std::vector<DevinCatalogEntry> devin_catalog_models(std::string_view message);

// A team's settings: the model ids it allows (none listed: every model) and its default model.
struct DevinTeamSettings {
    std::vector<std::string> allowed; // every UTF-8 field 7, in order
    std::string default_model;        // the last field 26; empty when it is not UTF-8 text
};
DevinTeamSettings devin_team_settings_decode(std::string_view body);

// Keeps usable only the entries the team allows and marks its default among them.
void devin_catalog_apply_team(const DevinTeamSettings& team, std::vector<DevinCatalogEntry>& configs);

} // namespace quarnel::accounts
