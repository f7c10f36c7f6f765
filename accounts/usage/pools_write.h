// accounts/usage/pools_write.h: pools.toml written back in its one canonical form, and the small
// edits of composites and sources the accounts window makes; pure but for the save, any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounts/usage/pools.h"
#include "platform/error.h"
#include "state/env_source.h"
#include "state/models/account_address.h"

namespace quarnel::accounts {

// The file text of the composites and bindings. A quote or a backslash in a quoted item (a source,
// an account, a source's key) goes with a backslash before it, so that the reader gives the item
// back as it was; names are written as they are. Empty for neither.
std::string pools_render(const std::vector<CompositeAccount>& composites, const std::vector<RoleBinding>& roles);

// Writes pools.toml of the configuration directory (created with its parents). A legacy file
// is first copied once to pools.toml.bak; an existing backup is never replaced. The first file
// error is the result; a failed backup leaves pools.toml untouched. A source or a name that would
// not read back as it is held is refused, with its reason, before anything is written: callers
// hand over the records they hold, never a reading of their own rendering.
Result<void> pools_save(const std::vector<CompositeAccount>& composites, const std::vector<RoleBinding>& roles,
                        const std::filesystem::path& config_dir);

// Accounts that left (a sign-out) or took a new name, as the other configuration files follow.
struct AccountConfigChange {
    std::vector<std::string> drop; // PROVIDER or PROVIDER/ALIAS
    std::optional<std::pair<std::string, std::string>> rename; // old name, new name
};

// Applies the change to the composites' sources: dropped names leave the account lists (a source
// left with none goes, as does one that stood for a dropped name alone); a renamed name follows,
// with equal neighbours collapsed. Whether anything changed.
bool pools_account_change(std::vector<CompositeAccount>& composites, const AccountConfigChange& change);

// The same on pools.toml of the configuration directory, written only when something changed; a
// failed write is one line on `print`.
void pools_apply_account_change(const std::filesystem::path& config_dir, const AccountConfigChange& change,
                                const std::function<void(const std::string&)>& print);

// After an account's sign-out: the configuration directory's pools.toml and models.toml forget
// it (its name leaves the account lists, its model list goes). Nothing without a configuration
// directory; a failed write is "{file} was not written: {error}" on `print`.
void config_dir_load_accounts(const state::EnvSource& env, const state::AccountAddress& address,
                              const std::function<void(const std::string&)>& print);

// The key that names the source in `accounts."KEY"` and `reserve`: its account text, with
// "#N" added for the N-th source of the same account text.
std::optional<std::string> source_key(const std::vector<CompositeSource>& sources, size_t index);

// Inserts a copy right after the composite under the first free name NAME-copy, NAME-copy-2 ...
// NAME-copy-999 (else NAME-copy-1000) and returns its index; none for a bad index.
std::optional<size_t> composite_duplicate(std::vector<CompositeAccount>& composites, size_t index);
// A name the pools file can hold: not empty, without a double quote, a "]" or a control character.
bool composite_name_writable(std::string_view name);
// Renames the composite (a name that is not writable changes nothing); role bindings of the old
// name follow it.
void composite_rename(std::vector<CompositeAccount>& composites, std::vector<RoleBinding>& roles, size_t index,
                      std::string_view new_name);
// Whether a role entry's holder text names the composite: the text with its "❖" sign and the
// blanks around it dropped equals the name. Renames, removals and the default mark all ask this.
bool role_holder_names(std::string_view holder, std::string_view name);
// Removes the composite of that name (holder text rules as above): the one at `index` when it
// bears the name (a hand-written file may hold two of one name), else the first of the name; the
// role entries that name it go once no composite of the name is left. Whether one was removed.
bool composite_remove(std::vector<CompositeAccount>& composites, std::vector<RoleBinding>& roles,
                      std::string_view name, std::optional<size_t> index = std::nullopt);
// The role now names the composite; a role without a binding gets one.
void role_bind(const std::vector<CompositeAccount>& composites, std::vector<RoleBinding>& roles, std::string_view role,
               size_t index);

void source_set_model(std::vector<CompositeSource>& sources, size_t index, std::string_view text);
void source_remove(CompositeAccount& composite, size_t index);

// The source's own accounts, else those derived from its account text: the known accounts whose
// provider part (or whole text) equals it, else the text itself.
std::vector<std::string> source_account_list(const CompositeSource& source, std::span<const std::string> known);
// Adds or removes the account in the source's list (never the last one, never one of another
// provider); whether the list changed.
bool source_account_toggle(CompositeAccount& composite, size_t index, std::span<const std::string> known,
                           std::string_view account);

struct SourceAccountPosition {
    bool found = false;
    size_t position = 0;
    size_t count = 0;
};
SourceAccountPosition source_account_position(const CompositeAccount& composite, size_t index,
                                              std::span<const std::string> known, std::string_view account);

enum class CycleDirection { Forward, Backward };
// none → low → medium → high → xhigh → max → none; words outside the ring count as none.
std::optional<std::string> effort_cycle(const std::optional<std::string>& effort, CycleDirection direction);

} // namespace quarnel::accounts
