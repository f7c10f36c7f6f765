/*
 * Checks and rewrites the items of `search` and `image`, and follows arrays that run over several
 * lines. Both item checks go the same way: the shape first, then the item as an account, then as a
 * model reference, with the result rebuilt from the parsed parts so that different spellings meet
 * in one form. For arrays, one function gathers the lines into an entry and the other only tracks
 * when a skipped array ends; both stop at the first content holding ']'.
 */
#include "state/settings/list_values.h"

#include "state/models/account_address.h"
#include "state/models/model_ref.h"
#include "state/settings/check/chars.h"
#include "state/settings/image_providers.h"
#include "text/packed_texts.h"
#include "text/white_space.h"

#include <array>

namespace quarnel::state {

namespace {

// Compared byte for byte, so "Exa" is not an engine.
constexpr auto SEARCH_ENGINES = text::pack_texts([] {
    return std::array<std::string_view, 9>{
        "exa", "xai", "brave", "tavily", "openai", "google", "firecrawl", "perplexity", "openrouter",
    };
});

// The first steps of both item checks: no list syntax, no white space, no control character.
bool item_shape_ok(std::string_view item)
{
    // These characters would clash with the list reader, which splits at commas and knows no
    // escapes inside quotes.
    return item.find_first_of("\",=[\\]") == std::string_view::npos && !has_space_or_control(item);
}

// Drops a single '@' only; a second one stays and goes to the address parser.
std::string_view without_one_at(std::string_view item) { return item.starts_with('@') ? item.substr(1) : item; }

bool is_search_engine(std::string_view provider)
{
    for (std::string_view engine : SEARCH_ENGINES)
        if (engine == provider)
            return true;
    return false;
}

bool is_image_account(const AccountAddress& account)
{
    // Decided before the provider table is asked, so a custom account depends on its alias alone.
    if (account.provider == "custom")
        return account.alias.has_value();
    return image_provider_kind(account.provider).has_value();
}

} // namespace

std::optional<std::string> settings_normalize_search_item(std::string_view item)
{
    if (!item_shape_ok(item))
        return std::nullopt;
    if (auto account = account_address_parse(without_one_at(item)); account && is_search_engine(account->provider))
        return account_address_text(*account);
    auto ref = model_ref_parse(item);
    // A model without an account is refused, as is an account that is no engine and comes without
    // a model.
    if (!ref || !ref->model || !ref->account)
        return std::nullopt;
    return *ref->model + "@" + account_address_text(*ref->account);
}

std::optional<std::string> settings_normalize_image_item(std::string_view item)
{
    if (!item_shape_ok(item))
        return std::nullopt;
    if (auto account = account_address_parse(without_one_at(item)); account && is_image_account(*account))
        return account_address_text(*account);
    auto ref = model_ref_parse(item);
    if (!ref || !ref->account || !is_image_account(*ref->account))
        return std::nullopt;
    // Unlike in `search`, a missing model is allowed and leaves nothing before the '@'.
    return ref->model.value_or("") + "@" + account_address_text(*ref->account);
}

std::optional<JoinedArrayEntry> settings_join_array_lines(SettingsSection state, std::string_view line,
                                                          SettingsLines& lines)
{
    if (state != SettingsSection::TopLevel)
        return std::nullopt;
    std::string_view lead = text::trim_unicode_white_space(line);
    // A cheap prefix test that spares most lines the parsing below; a longer key starting with
    // "search" passes it and is refused by the exact comparison.
    if (!lead.starts_with("search") && !lead.starts_with("bash_path"))
        return std::nullopt;
    std::string_view content = settings_line_content(line);
    size_t eq = content.find('=');
    if (eq == std::string_view::npos)
        return std::nullopt;
    std::string_view key = text::trim_unicode_white_space(content.substr(0, eq));
    std::string_view value = text::trim_unicode_white_space(content.substr(eq + 1));
    if ((key != "search" && key != "bash_path") || !value.starts_with('[') || value.find(']') != std::string_view::npos)
        return std::nullopt;
    JoinedArrayEntry entry{std::string(line), std::string(content)};
    // `search = ["exa",` followed by `"xai"] # x` gives the content `search = ["exa", "xai"]`,
    // while raw keeps the comment. A ']' inside a comment does not close the array. If the lines
    // run out first, the unclosed entry is still returned.
    while (auto next = lines.next()) {
        std::string_view next_content = settings_line_content(*next);
        entry.raw += '\n';
        entry.raw += *next;
        entry.content += ' ';
        entry.content += next_content;
        if (next_content.find(']') != std::string_view::npos)
            break;
    }
    return entry;
}

SettingsSection settings_pass_array_line(SettingsSection state, std::string_view content)
{
    return content.find(']') == std::string_view::npos ? state : SettingsSection::TopLevel;
}

} // namespace quarnel::state
