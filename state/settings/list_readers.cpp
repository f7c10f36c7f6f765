/*
 * Turns the written values of `search` and `image` into an automatic, off or list choice. Both
 * readers split a bracketed list with the same helper and differ in the item check they pass to
 * it, and one refused item refuses the whole value. The two apply functions replace a refused
 * value by the default record, which is also what "auto" gives, so an earlier choice is not kept.
 */
#include "state/settings/list_readers.h"

#include "state/settings/check/chars.h"
#include "state/settings/check/syntax.h"
#include "state/settings/key_apply.h"
#include "state/settings/list_values.h"
#include "text/white_space.h"

#include <string>

namespace quarnel::state {

namespace {

using ItemCheck = std::optional<std::string> (*)(std::string_view);

// The pieces of a bracket's inside, each "..." (no escapes), through the item check.
std::optional<ListChoice> read_quoted_items(std::string_view inside, ItemCheck check)
{
    ListChoice choice{ListChoiceKind::List, {}};
    size_t start = 0;
    // The `<=` lets an empty last piece be seen: in `"exa",` start reaches 6, the size, and the
    // empty piece is refused. After the last real piece start is size + 1, which ends the loop.
    while (start <= inside.size()) {
        // Splitting ignores quotes. `"a,b"` falls into `"a` and `b"`, and both fail the quote
        // test.
        size_t comma = inside.find(',', start);
        if (comma == std::string_view::npos)
            comma = inside.size();
        const std::string_view piece = text::trim_unicode_white_space(inside.substr(start, comma - start));
        // A lone quote both starts and ends with one; without the size test the length size() - 2
        // below would wrap around.
        if (piece.size() < 2 || !piece.starts_with('"') || !piece.ends_with('"'))
            return std::nullopt;
        auto item = check(piece.substr(1, piece.size() - 2));
        if (!item)
            return std::nullopt;
        choice.items.push_back(std::move(*item));
        start = comma + 1;
    }
    return choice;
}

} // namespace

std::optional<SearchChain> settings_read_search_value(std::string_view value)
{
    std::string joined;
    // Comments must go before the lines are joined, since a comment cut from the joined text would
    // take all later items with it.
    if (value.find('\n') != std::string_view::npos) {
        size_t start = 0;
        while (start < value.size()) {
            size_t end = value.find('\n', start);
            if (end == std::string_view::npos)
                end = value.size();
            joined += settings_strip_comment(value.substr(start, end - start));
            joined += ' ';
            start = end + 1;
        }
        // The view now points into `joined`, which is declared outside this block so that it
        // outlives it.
        value = joined;
    }
    const std::string_view text = text::trim_unicode_white_space(settings_strip_comment(value));
    if (text == "off" || text == "\"off\"")
        return SearchChain{ListChoiceKind::Off, {}};
    if (text == "auto" || text == "\"auto\"")
        return SearchChain{};
    if (text.size() < 2 || !text.starts_with('[') || !text.ends_with(']'))
        return std::nullopt;
    std::string_view inside = text::trim_unicode_white_space(text.substr(1, text.size() - 2));
    if (inside.empty())
        return SearchChain{ListChoiceKind::Off, {}};
    // Drops one comma only: `["exa",]` is read, while `["exa",,]` and `[,]` leave an empty piece
    // and are refused.
    if (inside.ends_with(','))
        inside.remove_suffix(1);
    return read_quoted_items(inside, &settings_normalize_search_item);
}

std::optional<ImageProviders> settings_read_image_value(std::string_view value)
{
    const std::string_view text = text::trim_unicode_white_space(value);
    if (text.size() >= 2 && text.starts_with('[') && text.ends_with(']')) {
        const std::string_view inside = text::trim_unicode_white_space(text.substr(1, text.size() - 2));
        if (inside.empty())
            return ImageProviders{ListChoiceKind::Off, {}};
        return read_quoted_items(inside, &settings_normalize_image_item);
    }
    const std::string_view word = setting_value_normalize(text);
    if (word == "off")
        return ImageProviders{ListChoiceKind::Off, {}};
    if (word == "auto")
        return ImageProviders{};
    // A bare word passes the same check as a bracketed item and becomes a list of one. Off and
    // auto are tested first, so they never reach it.
    auto item = settings_normalize_image_item(word);
    if (!item)
        return std::nullopt;
    return ImageProviders{ListChoiceKind::List, {std::move(*item)}};
}

SettingsSection settings_apply_search(Settings& s, std::string_view raw)
{
    s.search = settings_read_search_value(raw).value_or(SearchChain{});
    return SETTINGS_TOP;
}

SettingsSection settings_apply_image(Settings& s, std::string_view raw)
{
    s.image = settings_read_image_value(raw).value_or(ImageProviders{});
    return SETTINGS_TOP;
}

} // namespace quarnel::state
