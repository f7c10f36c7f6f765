// accounts/usage/pools.h: composite accounts of pools.toml and the choice of their members; pure
// functions over loaded pools, any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace quarnel::accounts {

// One member of a composite: a model on an account.
struct PoolSource {
    std::string model;
    std::string account;
    bool operator==(const PoolSource&) const = default;
};

// A composite account: several sources under one label.
struct PoolAccount {
    std::string label;
    std::vector<PoolSource> sources;
    bool rotate = false; // start each turn after the member last chosen
    size_t cursor = 0;   // the rotation position
};

struct Pools {
    std::vector<PoolAccount> accounts;
};

// pools.toml of the given directory; a missing file gives empty pools. The reader and the
// writer of pools.toml are not built: loading, parsing and rendering answer "not available yet".
Result<Pools> pools_load(const std::filesystem::path& directory);
Result<Pools> pools_parse(std::string_view text);
Result<std::string> pools_render(const Pools& pools);
// Saves pools.toml in the directory, the previous file first copied to pools.toml.bak.
Result<void> pools_save(const std::filesystem::path& directory, const Pools& pools);

// The entry by label, a leading composite mark and blanks ignored, letters compared without case.
const PoolAccount* account_find_by_label(const std::vector<PoolAccount>& accounts, std::string_view label);

// "the composite «{}» has no sources: add one in /accounts → Composites", in the person's language.
std::string composite_no_sources_message(std::string_view label, bool russian);

// The candidate pairs of a composite for a turn: its sources in order, starting after the
// rotation cursor when the composite rotates. `count` bounds the list (0: all).
std::vector<PoolSource> account_resolve_for_turn(const PoolAccount& entry, size_t count, bool rotate_now,
                                                 uint64_t now_s);

// The error text naming the distinct source accounts of a composite as «A», «B».
std::string quoted_names_list(bool russian, const PoolAccount& entry);

// Records the chosen member as the composite's rotation position.
Result<void> composite_cursor_store(std::string_view label, const PoolSource& member);

// Whether a model can be used on the account's back end. The capability store it asks is not
// built: "not available yet", and a filter then keeps the model.
Result<bool> model_usable_on_backend(std::string_view model, std::string_view account);

} // namespace quarnel::accounts
