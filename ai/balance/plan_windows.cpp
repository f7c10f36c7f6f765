// ai/balance/plan_windows.cpp: plan windows of the Anthropic kind read into a quota snapshot.
#include "ai/balance/plan_windows.h"

#include "ai/amounts.h"
#include "ai/balance/quota_json.h"
#include "text/ascii.h"
#include "text/packed_rows.h"

#include <algorithm>
#include <array>
#include <utility>

namespace quarnel::ai {
namespace {

using json::JsonRawStr;
using json::JsonReader;
using json::JsonResult;

using Label = std::pair<std::string_view, std::string_view>;
// Packing and reading the table both use this visitor, so a text member added to Label must be
// visited here as well.
constexpr auto each_label_text = [](Label& row, auto&& text) {
    text(row.first);
    text(row.second);
};
// Different keys may share one label, such as "session" and "five_hour" for "5h", so one answer
// can yield two windows with the same name.
constexpr auto LABELS_PACKED = text::pack_rows([] { return std::array<Label, 6>{{
    {"session", "5h"},
    {"five_hour", "5h"},
    {"seven_day", "7d"},
    {"weekly_all", "7d"},
    {"seven_day_opus", "7d opus"},
    {"seven_day_sonnet", "7d sonnet"},
}}; }, each_label_text);
// Kept packed, so the loader writes no pointer of the table at start-up.
constexpr text::RowsView<text::packed_rows<LABELS_PACKED, decltype(each_label_text)>> LABELS{};

// A percentage at scale 1 is per mille; clamped to 0..1000.
std::optional<uint32_t> permille_of(const std::optional<std::string_view>& share)
{
    if (!share)
        return std::nullopt;
    // One decimal place is kept: 42.5 percent becomes 425. A share of 120 becomes 1200 and is cut
    // to 1000, and a negative one becomes 0.
    const std::optional<int64_t> value = money_parse_decimal(*share, 1);
    if (!value)
        return std::nullopt;
    return static_cast<uint32_t>(std::clamp<int64_t>(*value, 0, 1000));
}

void reset_into(UsageWindowEntry& entry, const std::optional<std::string_view>& resets_at)
{
    if (!resets_at)
        return;
    // A time that cannot be parsed leaves reset_known at 0, and the window is still shown.
    if (const std::optional<int64_t> at = datetime_parse_rfc3339(*resets_at)) {
        entry.reset_known = 1;
        entry.reset_at = static_cast<uint64_t>(*at);
    }
}

std::optional<UsageWindowEntry> window_of(std::string label, const std::optional<std::string_view>& share,
                                          const std::optional<std::string_view>& resets_at)
{
    const std::optional<uint32_t> permille = permille_of(share);
    // The share decides whether a window exists at all; without a readable one the label and the
    // reset time are dropped too.
    if (!permille)
        return std::nullopt;
    UsageWindowEntry entry;
    entry.label = std::move(label);
    entry.used_permille = *permille;
    reset_into(entry, resets_at);
    return entry;
}

// The raw value through the trimmed-text rule; a read error is passed on.
JsonResult<std::optional<std::string_view>> trimmed_value(JsonReader& reader)
{
    // Because the quotes are removed afterwards, 42 and "42" read alike. Invalid UTF-8 gives an
    // absent value, not an error, and the view stays tied to the reader's text.
    const JsonResult<std::string_view> raw = json::json_read_raw_value(reader);
    if (!raw)
        return std::unexpected(raw.error());
    return utf8_text_trimmed(*raw);
}

// The members of an object value; any other value is skipped.
template <class Visit>
JsonResult<void> members_of(JsonReader& reader, Visit&& visit)
{
    if (reader.peek() != '{')
        return json::json_skip_value(reader);
    return json::json_each_member(reader, visit);
}

// A top-level window object: its share ("utilization" or "percent", the later wins) and reset.
std::optional<UsageWindowEntry> top_window_read(JsonReader& reader, std::string_view label, bool& failed)
{
    if (reader.peek() != '{') {
        // A value of another type is no failure in itself; only a JSON error while skipping it is.
        failed = !json::json_skip_value(reader);
        return std::nullopt;
    }
    std::optional<std::string_view> share;
    std::optional<std::string_view> resets_at;
    const JsonResult<void> walked = json::json_each_member(reader, [&](const JsonRawStr& key) -> JsonResult<void> {
        const bool is_share = key.bytes == "utilization" || key.bytes == "percent";
        if (!is_share && key.bytes != "resets_at")
            return json::json_skip_value(reader);
        JsonResult<std::optional<std::string_view>> value = trimmed_value(reader);
        if (!value)
            return std::unexpected(value.error());
        (is_share ? share : resets_at) = *value;
        return {};
    });
    // A break inside the object is reported, yet the window is still built from the members read
    // before it, so the caller must look at both results.
    failed = !walked;
    return window_of(std::string(label), share, resets_at);
}

bool has_label(const std::vector<UsageWindowEntry>& windows, std::string_view label)
{
    // Case is ignored so that a model's display name meets the fixed labels: "7d Opus" from a
    // scoped list matches "7d opus" from the table.
    return std::ranges::any_of(windows, [&](const UsageWindowEntry& w) { return text::ascii_equal_nocase(w.label, label); });
}

} // namespace

// The match is exact and case-sensitive. One table serves both the top-level keys of an answer and
// the "kind" of an entry in "limits".
std::optional<std::string_view> plan_window_label(std::string_view key)
{
    for (const auto& [name, label] : LABELS)
        if (name == key)
            return label;
    return std::nullopt;
}

std::optional<std::vector<UsageWindowEntry>> json_object_array_read(JsonReader& reader,
                                                                    const WindowElementDecoder& decode)
{
    if (reader.peek() != '[') {
        (void)json::json_skip_value(reader);
        // No list at all differs from an empty list: plan_windows_decode picks its source of
        // windows by whether the optional holds a value.
        return std::nullopt;
    }
    std::vector<UsageWindowEntry> windows;
    if (!json::json_begin_array(reader))
        return windows;
    for (;;) {
        const JsonResult<bool> next = json::json_array_has_next(reader);
        // The end of the array and a JSON error both return the rows decoded so far, so the caller
        // cannot tell them apart here; a break shows up in its own next read.
        if (!next || !*next)
            return windows;
        // The element is taken whole before it is decoded, so the reader already stands behind it
        // when the decoder refuses it, and the remaining elements are still read.
        const JsonResult<std::string_view> element = json::json_read_raw_value(reader);
        if (!element)
            return windows;
        if (std::optional<UsageWindowEntry> window = decode(*element))
            windows.push_back(std::move(*window));
    }
}

std::optional<UsageWindowEntry> plan_limit_entry_decode(std::string_view element)
{
    if (!json_text_is_object(element))
        return std::nullopt;
    std::optional<std::string_view> kind;
    std::optional<std::string_view> share;
    std::optional<std::string_view> resets_at;
    std::optional<std::string> display_name;
    // The result of this walk is dropped: an element with a bad member keeps the kind, share and
    // reset read before it.
    JsonReader reader(element);
    (void)json::json_each_member(reader, [&](const JsonRawStr& key) -> JsonResult<void> {
        // The display name lies three levels down, in scope, model, display_name. All levels use
        // the same reader, and one that is not an object is skipped, leaving the name absent.
        if (key.bytes == "scope")
            return members_of(reader, [&](const JsonRawStr& scope_key) -> JsonResult<void> {
                if (scope_key.bytes != "model")
                    return json::json_skip_value(reader);
                return members_of(reader, [&](const JsonRawStr& model_key) -> JsonResult<void> {
                    if (model_key.bytes != "display_name")
                        return json::json_skip_value(reader);
                    JsonResult<std::optional<std::string>> name = json_text_or_skip(reader);
                    if (!name)
                        return std::unexpected(name.error());
                    display_name = std::move(*name);
                    return {};
                });
            });
        // Both spellings of the share fill one slot, so when an entry has both, the later one
        // counts, even if it is unreadable.
        std::optional<std::string_view>* slot = key.bytes == "kind"                                  ? &kind
                                                : key.bytes == "utilization" || key.bytes == "percent" ? &share
                                                : key.bytes == "resets_at"                            ? &resets_at
                                                                                                       : nullptr;
        if (!slot)
            return json::json_skip_value(reader);
        JsonResult<std::optional<std::string_view>> value = trimmed_value(reader);
        if (!value)
            return std::unexpected(value.error());
        *slot = *value;
        return {};
    });
    // The kind is required because the label is built from it. This waits until the walk is over,
    // since the scope may come before or after the kind.
    if (!kind)
        return std::nullopt;
    std::string label;
    // A scoped limit with the display name "Opus" becomes "7d Opus". Without a name it finds no
    // row in the table and ends up as "weekly scoped".
    if (*kind == "weekly_scoped" && display_name)
        label = "7d " + *display_name;
    else if (const std::optional<std::string_view> known = plan_window_label(*kind))
        label = std::string(*known);
    else {
        // A kind the table does not know still gets a window, under its own name with blanks for
        // underscores.
        label = std::string(*kind);
        std::ranges::replace(label, '_', ' ');
    }
    return window_of(std::move(label), share, resets_at);
}

std::optional<UsageWindowEntry> model_scoped_entry_decode(std::string_view element)
{
    if (!json_text_is_object(element))
        return std::nullopt;
    std::optional<std::string_view> share;
    std::optional<std::string_view> resets_at;
    std::optional<std::string> display_name;
    JsonReader reader(element);
    (void)json::json_each_member(reader, [&](const JsonRawStr& key) -> JsonResult<void> {
        if (key.bytes == "display_name") {
            JsonResult<std::optional<std::string>> name = json_text_or_skip(reader);
            if (!name)
                return std::unexpected(name.error());
            display_name = std::move(*name);
            return {};
        }
        const bool is_share = key.bytes == "utilization" || key.bytes == "percent";
        if (!is_share && key.bytes != "resets_at")
            return json::json_skip_value(reader);
        JsonResult<std::optional<std::string_view>> value = trimmed_value(reader);
        if (!value)
            return std::unexpected(value.error());
        (is_share ? share : resets_at) = *value;
        return {};
    });
    // The name is the only thing that tells these entries apart; an empty one would leave the bare
    // label "7d ".
    if (!display_name || display_name->empty())
        return std::nullopt;
    return window_of("7d " + *display_name, share, resets_at);
}

QuotaSnapshot plan_windows_decode(std::string_view text)
{
    QuotaSnapshot snapshot;
    if (!json_text_is_object(text))
        return snapshot;
    // Both lists are held apart from the snapshot until the walk ends, because which source wins
    // must not depend on the order of the members.
    std::optional<std::vector<UsageWindowEntry>> limits;
    std::optional<std::vector<UsageWindowEntry>> model_scoped;
    JsonReader reader(text);
    // A reader error ends the walk and keeps what was gathered.
    (void)json::json_each_member(reader, [&](const JsonRawStr& key) -> JsonResult<void> {
        if (key.bytes == "model_scoped" || key.bytes == "limits") {
            // A value that is not an array gives nothing and leaves an earlier list of the same
            // name in place.
            std::optional<std::vector<UsageWindowEntry>> list = json_object_array_read(
                reader, key.bytes == "limits" ? WindowElementDecoder(plan_limit_entry_decode)
                                              : WindowElementDecoder(model_scoped_entry_decode));
            if (list)
                (key.bytes == "limits" ? limits : model_scoped) = std::move(list);
            // A list cut short leaves the reader inside it: the next key fails and the walk ends.
            return {};
        }
        const std::optional<std::string_view> label = plan_window_label(key.bytes);
        if (!label)
            return json::json_skip_value(reader);
        bool failed = false;
        // The window is stored before the failure is looked at, so a top-level window cut short
        // after its share is kept.
        if (std::optional<UsageWindowEntry> window = top_window_read(reader, *label, failed))
            snapshot.windows.push_back(std::move(*window));
        // The error only serves to stop the walk at this point; its kind is never looked at, as
        // the walk's result is dropped.
        if (failed)
            return std::unexpected(json::JsonError{json::JsonErrorKind{}, reader.position()});
        return {};
    });
    // A "limits" array outranks the other sources: with entries it replaces the top-level windows,
    // and when empty it leaves them. Either way "model_scoped" is not used.
    if (limits) {
        if (!limits->empty())
            snapshot.windows = std::move(*limits);
        snapshot.top_level_only = 0;
    } else if (model_scoped) {
        // Top-level windows win over scoped ones with the same label. Each window added joins the
        // comparison, so a second scoped entry of one name is dropped as well.
        for (UsageWindowEntry& window : *model_scoped)
            if (!has_label(snapshot.windows, window.label))
                snapshot.windows.push_back(std::move(window));
        // Moving the windows out does not shrink the list, so this still tells whether it had
        // entries. The flag is 1 even when each of them was already present.
        snapshot.top_level_only = model_scoped->empty() ? 0 : 1;
    } else {
        // With neither list in the answer, the windows can only come from top-level keys, and the
        // flag says so.
        snapshot.top_level_only = 1;
    }
    return snapshot;
}

QuotaSnapshot anthropic_usage_decode(std::string_view text)
{
    QuotaSnapshot snapshot = plan_windows_decode(text);
    // The windows are those of plan_windows_decode; just the flag is cleared, so callers of this
    // function never see it set.
    snapshot.top_level_only = 0;
    return snapshot;
}

} // namespace quarnel::ai
