// accounts/usage/pools.h: composite accounts and role bindings of pools.toml, and its reader;
// pure functions over loaded records, any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace quarnel::accounts {

// How a composite picks the source a turn starts on.
enum class CompositePolicy : uint8_t {
    Sticky = 0,     // always its first usable source
    RoundRobin = 1, // the source after the one the last turn used
    LeastUsed = 2,  // the least used source, ties in rotation order
};

// Whether the account switch leaves a spent account of the composite by itself.
enum class SwitchMode : uint8_t { Off = 0, Ask = 1, Auto = 2, Inherit = 3 };

// One member of a composite: an account (or every account of a provider) with its model.
struct CompositeSource {
    std::string model;                 // may end in a bracket suffix such as "[1m]"
    std::string account;               // PROVIDER, PROVIDER/ALIAS or a legacy pool's name
    std::vector<std::string> accounts; // empty: derived from `account`
    std::optional<std::string> effort; // an effort word, lower-cased
    bool reserve = false;              // tried only after every ordinary source
    bool operator==(const CompositeSource&) const = default;
};

// A composite account: several sources under one name.
struct CompositeAccount {
    std::string name;
    std::vector<CompositeSource> sources;
    std::optional<std::string> effort;
    std::optional<uint8_t> switch_at; // 1-100 percent; none takes the global threshold
    CompositePolicy policy = CompositePolicy::RoundRobin;
    SwitchMode switch_mode = SwitchMode::Inherit;
    bool operator==(const CompositeAccount&) const = default;
};

// A side role (advisor, checker, default, ...) bound to a composite by name.
struct RoleBinding {
    std::string role;
    std::string composite;
    bool operator==(const RoleBinding&) const = default;
};

// What reading pools.toml gives.
struct PoolsFile {
    std::vector<CompositeAccount> composites; // file order; look-ups take the first match
    std::vector<RoleBinding> roles;
    bool legacy = false;               // legacy pools were read or a binding was dropped: save keeps a copy
    std::vector<std::string> messages; // one line per problem, "pools.toml:LINE: ..."
};

inline constexpr std::string_view POOLS_FILE_NAME = "pools.toml";
inline constexpr std::string_view POOLS_BACKUP_NAME = "pools.toml.bak";

// Reads the text line by line; a bad line never stops the reading and becomes one message in
// the person's language (`russian`; the overload without it takes the UI language).
PoolsFile pools_parse(std::string_view text, bool russian);
PoolsFile pools_parse(std::string_view text);
// pools.toml of the configuration directory; a missing or unreadable file, or one that is not
// UTF-8, gives empty lists and no message.
PoolsFile pools_file_load(const std::filesystem::path& config_dir);
// The same with the messages dropped, for callers that only consult the composites.
PoolsFile pools_load(const std::filesystem::path& config_dir);

// The effort words a composite or a source may carry, lower-cased; none for any other text.
std::optional<std::string> composite_effort_word(std::string_view text);
// "sticky", "round-robin", "least-used"; "off", "ask", "auto", "inherit".
std::string_view composite_policy_word(CompositePolicy policy);
std::string_view switch_mode_word(SwitchMode mode);

// Splits "MODEL", "MODEL EFFORT" or "MODEL · EFFORT" into the model and the effort word; a
// model with an unclosed "[" gets its "]".
struct ModelEffort {
    std::string model;
    std::optional<std::string> effort;
};
ModelEffort source_model_effort_split(std::string_view text);

// The provider part of an account address: the text before the first "/", or all of it.
std::string_view account_provider_part(std::string_view account);

// The label trimmed, a leading composite mark "❖" dropped and trimmed again.
std::string_view label_strip_marker(std::string_view label);

// The account label of a composite: "❖ NAME".
std::string composite_label(std::string_view name);

// The first composite whose name equals the stripped label, ASCII letters without case.
const CompositeAccount* account_find_by_label(const std::vector<CompositeAccount>& composites, std::string_view label);

// The index of the source that a source key (ACCOUNT or ACCOUNT#N, N >= 2) names, or none.
std::optional<size_t> source_key_find(const std::vector<CompositeSource>& sources, std::string_view key);


} // namespace quarnel::accounts
