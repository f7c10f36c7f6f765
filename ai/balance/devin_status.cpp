// ai/balance/devin_status.cpp: the user status message, looked up field by field.
#include "ai/balance/devin_status.h"

#include "ai/protobuf.h"
#include "text/utf8.h"

#include <cmath>
#include <cstdint>
#include <optional>

namespace quarnel::ai {
namespace {

// The first field of this number and kind; a malformed field ends the message there.
std::optional<ProtoField> field_first(std::string_view message, uint32_t number, ProtoFieldKind kind)
{
    // Each lookup walks from the start of the message, so callers may ask for fields in any order;
    // the first match wins over later repeats.
    size_t position = 0;
    // Each field read moves at least one byte, so the walk ends within the message's length.
    for (;;) {
        const ProtoField field = protobuf_skip_field(message, position);
        if (field.kind == ProtoFieldKind::None)
            return std::nullopt;
        // A field with the right number but another kind is passed over, which lets units_of look
        // for one number first as Fixed64 and then as a varint.
        if (field.number == number && field.kind == kind)
            return field;
    }
}

// An empty field counts as absent, so the caller can fall back to another place. The view points
// into the message and copies nothing.
std::optional<std::string_view> message_nonempty(std::string_view message, uint32_t number)
{
    const std::optional<ProtoField> field = field_first(message, number, ProtoFieldKind::Bytes);
    if (!field || field->bytes.empty())
        return std::nullopt;
    return field->bytes;
}

std::optional<uint64_t> varint_of(std::string_view message, uint32_t number)
{
    const std::optional<ProtoField> field = field_first(message, number, ProtoFieldKind::Varint);
    return field ? std::optional<uint64_t>(field->value) : std::nullopt;
}

// A double in a 64-bit field, else a varint taken as a double; only finite, non-negative values.
std::optional<double> units_of(std::string_view message, uint32_t number)
{
    double value = 0;
    // The double wins even when a varint of the same number comes first, and a double that is then
    // refused does not fall back to the varint.
    if (const std::optional<ProtoField> fixed = field_first(message, number, ProtoFieldKind::Fixed64))
        value = fixed->as_double();
    else if (const std::optional<uint64_t> varint = varint_of(message, number))
        value = static_cast<double>(*varint);
    else
        return std::nullopt;
    // units_rounded relies on this test: converting a negative or non-finite double to an unsigned
    // integer would be undefined.
    if (!std::isfinite(value) || value < 0)
        return std::nullopt;
    return value;
}

uint64_t units_rounded(double value)
{
    // Halves round away from zero, so 2.5 units become 3.
    const double rounded = std::round(value);
    // 2^64 itself is the first double beyond the range.
    if (rounded >= 18446744073709551616.0)
        return UINT64_MAX;
    return static_cast<uint64_t>(rounded);
}

// Field `remaining` holds the percent left (0..100); above 100 names no window.
void quota_window_append(std::string_view status, uint32_t remaining, uint32_t reset, const char* label,
                         QuotaSnapshot& snapshot)
{
    const std::optional<uint64_t> left = varint_of(status, remaining);
    // Must come before the subtraction below, which is unsigned and would wrap for a value above
    // 100.
    if (!left || *left >= 101)
        return;
    UsageWindowEntry window;
    window.label = label;
    // 25 percent left is 75 percent used, so 750 per mille.
    window.used_permille = static_cast<uint32_t>((100 - *left) * 10);
    // A reset time of 0 is treated like a missing one: the window is kept with its reset unknown.
    if (const std::optional<uint64_t> at = varint_of(status, reset); at && *at != 0) {
        window.reset_known = 1;
        window.reset_at = *at;
    }
    snapshot.windows.push_back(std::move(window));
}

} // namespace

QuotaSnapshot usage_decode_devin_status(std::string_view body)
{
    QuotaSnapshot snapshot;
    // The user message is field 1 of the body and the status is field 13 within it; all lookups
    // below are views into the body.
    const std::optional<std::string_view> user = message_nonempty(body, 1);
    if (!user)
        return snapshot;
    const std::optional<std::string_view> status = message_nonempty(*user, 13);
    // Plan details inside the status win over those in field 2 of the body. The second place also
    // serves when there is no status, so a plan name can come back without windows.
    std::optional<std::string_view> info = status ? message_nonempty(*status, 1) : std::nullopt;
    if (!info)
        info = message_nonempty(body, 2);
    if (info) {
        const std::optional<std::string_view> name = message_nonempty(*info, 2);
        if (name && text::utf8_is_valid(*name))
            snapshot.plan = std::string(*name);
    }
    if (!status)
        return snapshot;
    quota_window_append(*status, 14, 17, "day", snapshot);
    quota_window_append(*status, 15, 18, "week", snapshot);
    const std::optional<double> used = units_of(*status, 19);
    const std::optional<double> allowed = units_of(*status, 20);
    // Used and allowed units are reported only as a pair; one without the other leaves the unit
    // fields at zero and marked absent.
    if (used && allowed) {
        snapshot.acu_present = 1;
        snapshot.acu_used = units_rounded(*used);
        snapshot.acu_limit = units_rounded(*allowed);
    }
    // The cast keeps the 64 bits, so a negative number sent as a varint gets its sign back: all
    // ones reads as -1. The amount is taken as millionths without scaling.
    if (const std::optional<uint64_t> overage = varint_of(*status, 16))
        snapshot.overage = MoneyAmount{static_cast<int64_t>(*overage), Currency::Usd};
    // The same cast lets a credit of -1, meaning unlimited, come through. A count of 0 still gets
    // an entry; only a missing field gets none.
    for (const auto& [name, number] : {std::pair{"prompt", 8u}, std::pair{"flow", 9u}, std::pair{"flex", 4u}})
        if (const std::optional<uint64_t> count = varint_of(*status, number))
            snapshot.credits.push_back(CreditEntry{name, static_cast<int64_t>(*count)});
    return snapshot;
}

} // namespace quarnel::ai
