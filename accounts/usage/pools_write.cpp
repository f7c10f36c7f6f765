// accounts/usage/pools_write.cpp: the canonical text of pools.toml, its save, and the edits of
// composites and sources.
#include "accounts/usage/pools_write.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "accounts/catalog/models_toml.h"
#include "accounts/usage/composite_resolve.h"
#include "state/fs/dirs.h"
#include "state/fs/atomic_write.h"
#include "state/fs/text_file.h"
#include "state/lang/lang.h"
#include "platform/file.h"
#include "text/char_class.h"
#include "text/packed_texts.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::accounts {
namespace {

constexpr size_t POOLS_BACKUP_READ_MAX_BYTES = 4u << 20;
constexpr auto EFFORT_RING = text::pack_texts([] {
    return std::array<std::string_view, 5>{"low", "medium", "high", "xhigh", "max"};
});

std::string source_item_text(const CompositeSource& source) {
    return source.account + " = " + source.model + (source.effort ? " " + *source.effort : "");
}

// A quoted item as the reader takes it back: a quote or a backslash inside goes with a backslash
// before it.
void quoted(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
}

void quoted_list(std::string& out, const std::vector<std::string>& items) {
    out += '[';
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += ", ";
        quoted(out, items[i]);
    }
    out += ']';
}

// Bare when TOML takes it as a bare key; quoted otherwise, so that a "#" starts no comment and
// blanks at the end are not trimmed away.
bool header_name_is_bare(std::string_view name) {
    return !name.empty() &&
           std::ranges::all_of(name, [](char c) { return text::is_ascii_alnum(c) || c == '_' || c == '-'; });
}

void render_composite(std::string& out, const CompositeAccount& composite) {
    if (header_name_is_bare(composite.name))
        out += "[composite." + composite.name + "]\n";
    else
        out += "[composite.\"" + composite.name + "\"]\n";
    out += "policy = \"" + std::string(composite_policy_word(composite.policy)) + "\"\n";
    if (composite.effort)
        out += "effort = \"" + *composite.effort + "\"\n";
    if (composite.switch_mode != SwitchMode::Inherit)
        out += "switch = \"" + std::string(switch_mode_word(composite.switch_mode)) + "\"\n";
    if (composite.switch_at)
        out += "switch_at = " + std::to_string(*composite.switch_at) + "\n";
    std::vector<std::string> items;
    for (const CompositeSource& source : composite.sources)
        items.push_back(source_item_text(source));
    out += "sources = ";
    quoted_list(out, items);
    out += '\n';
    std::vector<std::string> reserve;
    for (size_t i = 0; i < composite.sources.size(); ++i) {
        const std::string key = *source_key(composite.sources, i);
        if (!composite.sources[i].accounts.empty()) {
            out += "accounts.";
            quoted(out, key);
            out += " = ";
            quoted_list(out, composite.sources[i].accounts);
            out += '\n';
        }
        if (composite.sources[i].reserve)
            reserve.push_back(key);
    }
    if (!reserve.empty()) {
        out += "reserve = ";
        quoted_list(out, reserve);
        out += '\n';
    }
    out += '\n';
}

bool composite_name_taken(const std::vector<CompositeAccount>& composites, std::string_view name) {
    return account_find_by_label(composites, name) != nullptr;
}

// The known accounts that belong to the source's account text (whole text or provider part).
std::vector<std::string> known_of_source(const CompositeSource& source, std::span<const std::string> known) {
    std::vector<std::string> matching;
    for (const std::string& account : known)
        if (account == source.account || account_provider_part(account) == source.account)
            matching.push_back(account);
    return matching;
}

// The file's reader is lenient: blanks at an item's or account's ends are trimmed, and the first
// "=" ends the account, which the rendering cannot escape. Rather than mirror each of its rules
// here, the rendered text is read back and every source compared: what would come back otherwise
// is refused, naming the source and what it would become.
Result<void> pools_check_reads_back(const std::vector<CompositeAccount>& composites, std::string_view text) {
    const PoolsFile back = pools_parse(text, false);
    for (size_t c = 0; c < composites.size(); ++c) {
        const CompositeAccount& composite = composites[c];
        const CompositeAccount* read = c < back.composites.size() ? &back.composites[c] : nullptr;
        for (size_t i = 0; i < composite.sources.size(); ++i) {
            const CompositeSource& source = composite.sources[i];
            const CompositeSource* again = read && i < read->sources.size() ? &read->sources[i] : nullptr;
            if (again && again->account == source.account && again->model == source.model &&
                again->effort == source.effort && again->accounts == source.accounts &&
                again->reserve == source.reserve)
                continue;
            std::string message = "the source " + text::debug_quoted(source_item_text(source)) + " of the composite " +
                                   text::debug_quoted(composite.name) + " cannot be written to pools.toml: ";
            if (again && (again->account != source.account || again->model != source.model ||
                          again->effort != source.effort))
                message += "it would read back as " + text::debug_quoted(source_item_text(*again));
            else if (again && again->accounts != source.accounts)
                message += "its account list would not read back as it is";
            else if (again)
                message += "its reserve mark would not read back as it is";
            else
                message += "it would not read back at all";
            return std::unexpected(Error::invalid(message));
        }
    }
    return {};
}

} // namespace

std::string pools_render(const std::vector<CompositeAccount>& composites, const std::vector<RoleBinding>& roles) {
    std::string out;
    for (const CompositeAccount& composite : composites)
        render_composite(out, composite);
    if (!roles.empty()) {
        out += "[roles]\n";
        for (const RoleBinding& binding : roles)
            out += binding.role + " = \"" + binding.composite + "\"\n";
    }
    return out;
}

bool pools_account_change(std::vector<CompositeAccount>& composites, const AccountConfigChange& change)
{
    bool changed = false;
    for (CompositeAccount& composite : composites) {
        std::vector<CompositeSource>& sources = composite.sources;
        for (const std::string& name : change.drop) {
            const size_t before = sources.size();
            std::erase_if(sources, [&](CompositeSource& source) {
                if (source.accounts.empty())
                    return source.account == name;
                const size_t listed = source.accounts.size();
                std::erase(source.accounts, name);
                changed = changed || source.accounts.size() != listed;
                return source.accounts.empty();
            });
            changed = changed || sources.size() != before;
        }
        if (!change.rename)
            continue;
        const auto& [old_name, new_name] = *change.rename;
        for (CompositeSource& source : sources) {
            if (source.accounts.empty()) {
                if (source.account == old_name) {
                    source.accounts.push_back(new_name);
                    changed = true;
                }
                continue;
            }
            for (std::string& account : source.accounts)
                if (account == old_name) {
                    account = new_name;
                    changed = true;
                }
            const auto repeated = std::ranges::unique(source.accounts);
            source.accounts.erase(repeated.begin(), repeated.end());
        }
    }
    return changed;
}

void pools_apply_account_change(const std::filesystem::path& config_dir, const AccountConfigChange& change,
                                const std::function<void(const std::string&)>& print)
{
    PoolsFile pools = pools_load(config_dir);
    if (!pools_account_change(pools.composites, change))
        return;
    if (const Result<void> saved = pools_save(pools.composites, pools.roles, config_dir); !saved)
        print(state::translate_filled("{} was not written: {}", {POOLS_FILE_NAME, saved.error().message()}));
}

void config_dir_load_accounts(const state::EnvSource& env, const state::AccountAddress& address,
                              const std::function<void(const std::string&)>& print)
{
    const std::optional<std::filesystem::path> config_dir = state::config_dir_from_env(env);
    if (!config_dir)
        return;
    const std::vector<std::string> dropped{state::account_address_text(address)};
    pools_apply_account_change(*config_dir, {dropped, std::nullopt}, print);
    // As long as a logout waits for the models file: a sign-out is never lost to a busy catalog.
    constexpr uint64_t MODELS_LOCK_WAIT_SECONDS = 40;
    if (const Result<bool> removed = models_catalog_remove_accounts(*config_dir, dropped, MODELS_LOCK_WAIT_SECONDS);
        !removed)
        print(state::translate_filled("{} was not written: {}", {MODELS_TOML_NAME, removed.error().message()}));
}

Result<void> pools_save(const std::vector<CompositeAccount>& composites, const std::vector<RoleBinding>& roles,
                        const std::filesystem::path& config_dir) {
    // A quote, a bracket or a control character in a name would end its table header early: the
    // file would read back as another composite, or not at all.
    for (const CompositeAccount& composite : composites)
        if (!composite_name_writable(composite.name))
            return std::unexpected(Error::invalid(
                "the composite name " + text::debug_quoted(composite.name) +
                " cannot be written to pools.toml: a name holds no quote, \"]\" or control character"));
    const std::string text = pools_render(composites, roles);
    QUARNEL_TRY(pools_check_reads_back(composites, text));
    const std::filesystem::path path = config_dir / POOLS_FILE_NAME;
    std::error_code failure;
    std::optional<std::string> current;
    if (std::filesystem::is_regular_file(path, failure)) {
        // A file the reader cannot take reads as no composites at all: a save over it would
        // replace every composite it holds with the few made since.
        Result<std::string> read = state::read_text_file(path.string(), POOLS_BACKUP_READ_MAX_BYTES);
        if (!read)
            return std::unexpected(Error::invalid("pools.toml cannot be read, so it is not replaced: " +
                                                  read.error().message()));
        if (!text::utf8_is_valid(*read))
            return std::unexpected(Error::invalid(
                "pools.toml is not UTF-8 text, so none of its composites could be read and it is not replaced: "
                "fix it or move it away"));
        current = std::move(*read);
    }
    QUARNEL_TRY(platform::create_directories(config_dir, 0700));
    const std::filesystem::path backup = config_dir / POOLS_BACKUP_NAME;
    // The old text goes to the backup only once, and only when the save loses something of it.
    if (current && !std::filesystem::exists(backup, failure) && pools_parse(*current, false).legacy)
        QUARNEL_TRY(state::write_file_atomic(backup, *current));
    return state::write_file_atomic(path, text);
}

std::optional<std::string> source_key(const std::vector<CompositeSource>& sources, size_t index) {
    if (index >= sources.size())
        return std::nullopt;
    const std::string& account = sources[index].account;
    size_t earlier = 0;
    for (size_t i = 0; i < index; ++i)
        earlier += sources[i].account == account ? 1 : 0;
    return earlier == 0 ? account : account + "#" + std::to_string(earlier + 1);
}

std::optional<size_t> composite_duplicate(std::vector<CompositeAccount>& composites, size_t index) {
    if (index >= composites.size())
        return std::nullopt;
    CompositeAccount copy = composites[index];
    std::string name = copy.name + "-copy";
    for (int n = 2; composite_name_taken(composites, name); ++n) {
        name = copy.name + "-copy-" + std::to_string(n);
        if (n == 1000)
            break;
    }
    copy.name = std::move(name);
    composites.insert(composites.begin() + static_cast<std::ptrdiff_t>(index) + 1, std::move(copy));
    return index + 1;
}

bool composite_name_writable(std::string_view name) {
    for (const char c : name) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '"' || c == ']' || byte < 0x20 || byte == 0x7F)
            return false;
    }
    return !name.empty();
}

void composite_rename(std::vector<CompositeAccount>& composites, std::vector<RoleBinding>& roles, size_t index,
                      std::string_view new_name) {
    if (index >= composites.size())
        return;
    const std::string_view name = label_strip_marker(new_name);
    if (!composite_name_writable(name))
        return;
    const std::string old_name = composites[index].name;
    composites[index].name = std::string(name);
    for (RoleBinding& binding : roles)
        if (role_holder_names(binding.composite, old_name))
            binding.composite = composites[index].name;
}

bool role_holder_names(std::string_view holder, std::string_view name) {
    return label_strip_marker(holder) == label_strip_marker(name);
}

bool composite_remove(std::vector<CompositeAccount>& composites, std::vector<RoleBinding>& roles,
                      std::string_view name, std::optional<size_t> index) {
    const std::string wanted(label_strip_marker(name));
    const auto named = [&](const CompositeAccount& c) { return c.name == wanted; };
    auto found = std::ranges::find_if(composites, named);
    if (index && *index < composites.size() && named(composites[*index]))
        found = composites.begin() + std::ptrdiff_t(*index);
    if (wanted.empty() || found == composites.end())
        return false;
    composites.erase(found);
    if (std::ranges::none_of(composites, named))
        std::erase_if(roles, [&](const RoleBinding& binding) { return role_holder_names(binding.composite, wanted); });
    return true;
}

void role_bind(const std::vector<CompositeAccount>& composites, std::vector<RoleBinding>& roles, std::string_view role,
               size_t index) {
    if (index >= composites.size())
        return;
    for (RoleBinding& binding : roles)
        if (binding.role == role) {
            binding.composite = composites[index].name;
            return;
        }
    roles.push_back(RoleBinding{std::string(role), composites[index].name});
}

void source_set_model(std::vector<CompositeSource>& sources, size_t index, std::string_view text) {
    const std::string_view model = text::trim_unicode_white_space(text);
    if (index < sources.size() && !model.empty())
        sources[index].model = std::string(model);
}

void source_remove(CompositeAccount& composite, size_t index) {
    if (index < composite.sources.size())
        composite.sources.erase(composite.sources.begin() + static_cast<std::ptrdiff_t>(index));
}

std::vector<std::string> source_account_list(const CompositeSource& source, std::span<const std::string> known) {
    return source_accounts_expand(source, known);
}

bool source_account_toggle(CompositeAccount& composite, size_t index, std::span<const std::string> known,
                           std::string_view account) {
    if (index >= composite.sources.size())
        return false;
    CompositeSource& source = composite.sources[index];
    std::vector<std::string> list = source_account_list(source, known);
    if (auto at = std::ranges::find(list, account); at != list.end()) {
        if (list.size() == 1)
            return false;
        list.erase(at);
    } else {
        if (!list.empty() && account_provider_part(account) != account_provider_part(list.front()))
            return false;
        list.emplace_back(account);
    }
    source.accounts = std::move(list);
    return true;
}

SourceAccountPosition source_account_position(const CompositeAccount& composite, size_t index,
                                              std::span<const std::string> known, std::string_view account) {
    if (index >= composite.sources.size())
        return {};
    const CompositeSource& source = composite.sources[index];
    auto position_in = [&](const std::vector<std::string>& list) {
        const auto at = std::ranges::find(list, account);
        return SourceAccountPosition{at != list.end(), static_cast<size_t>(at - list.begin()), list.size()};
    };
    if (!source.accounts.empty())
        return position_in(source.accounts);
    if (const std::vector<std::string> matching = known_of_source(source, known); !matching.empty())
        return position_in(matching);
    if (!source.account.empty())
        return SourceAccountPosition{source.account == account, 0, 1};
    return {};
}

std::optional<std::string> effort_cycle(const std::optional<std::string>& effort, CycleDirection direction) {
    // Position 0 is none, 1..5 the ring's words.
    size_t at = 0;
    if (effort)
        if (auto found = std::ranges::find(EFFORT_RING, *effort); found != EFFORT_RING.end())
            at = static_cast<size_t>(found - EFFORT_RING.begin()) + 1;
    const size_t size = EFFORT_RING.size() + 1;
    at = direction == CycleDirection::Forward ? (at + 1) % size : (at + size - 1) % size;
    if (at == 0)
        return std::nullopt;
    return std::string(EFFORT_RING[at - 1]);
}

} // namespace quarnel::accounts
