// core/catalog/native/devin_catalog.h: the structural check of a Devin or Windsurf catalog
// protobuf and the decoding of its model rows; pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace quarnel::core {

inline constexpr uint32_t DEVIN_CATALOG_FIELDS_MAX = 20000;

// Checks a message at level 0 (the catalog), 1 (a model entry) or 2 (field 23 of an entry).
// `budget` counts the fields of all levels together. Fails with "invalid Devin catalog
// protobuf" or "conflicting Devin context declarations".
Result<void> devin_catalog_read(std::string_view message, int level, uint32_t& budget);

// One model entry of a checked catalog.
struct DevinModelConfig {
    std::string name;           // field 1
    std::string second_text;    // field 22
    uint64_t context_window = 0; // field 18, else field 4 of field 23; 0 when neither says one
};

// The entries of a catalog that passed devin_catalog_read, in order.
std::vector<DevinModelConfig> devin_model_configs_decode(std::string_view message);

} // namespace quarnel::core
