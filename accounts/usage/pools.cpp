// accounts/usage/pools.cpp: composite look-ups and their messages.
#include "accounts/usage/pools.h"

#include "state/models/model_ref.h"
#include "state/lang/lang.h"
#include "text/ascii.h"

namespace quarnel::accounts {
namespace {

std::string_view strip_label(std::string_view label) {
    auto strip_blanks = [](std::string_view& text) {
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
            text.remove_prefix(1);
    };
    strip_blanks(label);
    if (label.starts_with(state::COMPOSITE_MARK))
        label.remove_prefix(state::COMPOSITE_MARK.size());
    strip_blanks(label);
    while (!label.empty() && (label.back() == ' ' || label.back() == '\t'))
        label.remove_suffix(1);
    return label;
}

} // namespace

Result<Pools> pools_load(const std::filesystem::path&) { return std::unexpected(Error::not_available("reading pools.toml")); }

Result<Pools> pools_parse(std::string_view) { return std::unexpected(Error::not_available("reading pools.toml")); }

Result<std::string> pools_render(const Pools&) { return std::unexpected(Error::not_available("rendering pools.toml")); }

Result<void> pools_save(const std::filesystem::path&, const Pools&) {
    return std::unexpected(Error::not_available("saving pools.toml"));
}

const PoolAccount* account_find_by_label(const std::vector<PoolAccount>& accounts, std::string_view label) {
    std::string_view wanted = strip_label(label);
    for (const PoolAccount& account : accounts)
        if (text::ascii_equal_nocase(strip_label(account.label), wanted))
            return &account;
    return nullptr;
}

std::string composite_no_sources_message(std::string_view label, bool russian) {
    return state::fill_placeholders(
        state::translate_message(russian, "the composite «{}» has no sources: add one in /accounts → Composites"), {label});
}

std::vector<PoolSource> account_resolve_for_turn(const PoolAccount& entry, size_t count, bool rotate_now, uint64_t) {
    std::vector<PoolSource> candidates;
    size_t n = entry.sources.size();
    size_t start = (entry.rotate && rotate_now && n > 0) ? (entry.cursor + 1) % n : 0;
    for (size_t i = 0; i < n && (count == 0 || candidates.size() < count); ++i)
        candidates.push_back(entry.sources[(start + i) % n]);
    return candidates;
}

std::string quoted_names_list(bool russian, const PoolAccount& entry) {
    std::vector<std::string_view> names;
    for (const PoolSource& source : entry.sources) {
        bool seen = false;
        for (std::string_view name : names)
            seen = seen || name == source.account;
        if (!seen)
            names.push_back(source.account);
    }
    std::string text(state::translate_message(russian, "no source of the composite can serve this turn: "));
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += "«";
        text += names[i];
        text += "»";
    }
    return text;
}

Result<void> composite_cursor_store(std::string_view, const PoolSource&) {
    return std::unexpected(Error::not_available("storing a composite's rotation position"));
}

Result<bool> model_usable_on_backend(std::string_view, std::string_view) {
    return std::unexpected(Error::not_available("the capability store"));
}

} // namespace quarnel::accounts
