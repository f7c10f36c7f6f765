// The Devin catalog protobuf: structural check and model rows.
#include "accounts/catalog/native/devin_catalog.h"

#include <algorithm>
#include <bitset>
#include <optional>
#include <span>

#include "ai/connect_headers.h"
#include "ai/protobuf.h"
#include "accounts/catalog/native/result.h"
#include "text/utf8.h"

namespace quarnel::accounts {

namespace {

constexpr std::string_view INVALID_DEVIN_CATALOG = "invalid Devin catalog protobuf";
constexpr uint64_t KEY_MAX = 4294967295ULL;

enum Wire : uint8_t { Varint = 0, Fixed64 = 1, LengthDelimited = 2, Fixed32 = 5 };

// A listed field: its wire type and whether it may appear more than once.
struct FieldRule {
    uint32_t number;
    Wire wire;
    bool repeats;
};

constexpr FieldRule LEVEL0[] = {{1, LengthDelimited, true}};
constexpr FieldRule LEVEL1[] = {
    {1, LengthDelimited, false}, {4, Varint, false}, {18, Varint, false}, {22, LengthDelimited, false},
    {23, LengthDelimited, false}};
constexpr FieldRule LEVEL2[] = {{4, Varint, false}};

std::span<const FieldRule> level_rules(int level)
{
    switch (level) {
    case 0:
        return LEVEL0;
    case 1:
        return LEVEL1;
    default:
        return LEVEL2;
    }
}

// At most ten bytes, the tenth at most 1.
std::optional<uint64_t> read_varint(std::string_view bytes, size_t& pos)
{
    uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
        if (pos >= bytes.size())
            return std::nullopt;
        uint8_t byte = static_cast<uint8_t>(bytes[pos++]);
        if (i == 9 && byte > 1)
            return std::nullopt;
        value |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
        if ((byte & 0x80) == 0)
            return value;
    }
    return std::nullopt;
}

// Field 18 and the field 4 inside field 23 of a checked model entry.
Result<void> context_declarations_agree(std::string_view entry)
{
    std::optional<uint64_t> direct;
    std::optional<uint64_t> nested;
    size_t pos = 0;
    for (;;) {
        ai::ProtoField field = ai::protobuf_skip_field(entry, pos);
        if (field.kind == ai::ProtoFieldKind::None)
            break;
        if (field.number == 18 && field.kind == ai::ProtoFieldKind::Varint)
            direct = field.value;
        if (field.number == 23 && field.kind == ai::ProtoFieldKind::Bytes) {
            size_t inner = 0;
            for (;;) {
                ai::ProtoField sub = ai::protobuf_skip_field(field.bytes, inner);
                if (sub.kind == ai::ProtoFieldKind::None)
                    break;
                if (sub.number == 4 && sub.kind == ai::ProtoFieldKind::Varint)
                    nested = sub.value;
            }
        }
    }
    if (direct && nested && *direct != 0 && *nested != 0 && *direct != *nested)
        return native_fail("conflicting Devin context declarations");
    return {};
}

} // namespace

Result<void> devin_catalog_read(std::string_view message, int level, uint32_t& budget)
{
    std::bitset<32> seen;
    size_t pos = 0;
    while (pos < message.size()) {
        if (budget == 0)
            return native_fail(INVALID_DEVIN_CATALOG);
        --budget;
        std::optional<uint64_t> key = read_varint(message, pos);
        if (!key || *key > KEY_MAX || (*key >> 3) == 0)
            return native_fail(INVALID_DEVIN_CATALOG);
        uint32_t number = static_cast<uint32_t>(*key >> 3);
        uint8_t wire = static_cast<uint8_t>(*key & 7);
        for (const FieldRule& rule : level_rules(level)) {
            if (rule.number != number)
                continue;
            if (rule.wire != wire)
                return native_fail(INVALID_DEVIN_CATALOG);
            if (!rule.repeats && seen.test(number))
                return native_fail(INVALID_DEVIN_CATALOG);
            seen.set(number);
        }
        std::string_view value;
        switch (wire) {
        case Varint:
            if (!read_varint(message, pos))
                return native_fail(INVALID_DEVIN_CATALOG);
            break;
        case Fixed64:
        case Fixed32: {
            size_t width = wire == Fixed64 ? 8 : 4;
            if (message.size() - pos < width)
                return native_fail(INVALID_DEVIN_CATALOG);
            pos += width;
            break;
        }
        case LengthDelimited: {
            std::optional<uint64_t> length = read_varint(message, pos);
            if (!length || *length > message.size() - pos)
                return native_fail(INVALID_DEVIN_CATALOG);
            value = message.substr(pos, static_cast<size_t>(*length));
            pos += static_cast<size_t>(*length);
            break;
        }
        default:
            return native_fail(INVALID_DEVIN_CATALOG);
        }
        if (level == 1 && (number == 1 || number == 22) && !text::utf8_is_valid(value))
            return native_fail(INVALID_DEVIN_CATALOG);
        if (level == 0 && number == 1)
            QUARNEL_TRY(devin_catalog_read(value, 1, budget));
        if (level == 1 && number == 23)
            QUARNEL_TRY(devin_catalog_read(value, 2, budget));
    }
    if (level == 1)
        return context_declarations_agree(message);
    return {};
}

std::vector<DevinCatalogEntry> devin_catalog_models(std::string_view message)
{
    std::vector<DevinCatalogEntry> configs;
    size_t pos = 0;
    for (;;) {
        ai::ProtoField field = ai::protobuf_skip_field(message, pos);
        if (field.kind == ai::ProtoFieldKind::None)
            break;
        if (field.number != 1 || field.kind != ai::ProtoFieldKind::Bytes)
            continue;
        DevinCatalogEntry config;
        bool left_out = false;
        size_t inner = 0;
        // A later field of the same number replaces an earlier one.
        for (;;) {
            ai::ProtoField entry = ai::protobuf_skip_field(field.bytes, inner);
            if (entry.kind == ai::ProtoFieldKind::None)
                break;
            const bool varint = entry.kind == ai::ProtoFieldKind::Varint;
            if (entry.number == 22 && entry.kind == ai::ProtoFieldKind::Bytes) {
                config.name = text::utf8_is_valid(entry.bytes) ? std::string(entry.bytes) : std::string();
            } else if (entry.number == 18 && varint) {
                config.context_window = entry.value;
            } else if (entry.number == 23 && entry.kind == ai::ProtoFieldKind::Bytes && config.context_window == 0) {
                size_t sub_pos = 0;
                for (;;) {
                    ai::ProtoField sub = ai::protobuf_skip_field(entry.bytes, sub_pos);
                    if (sub.kind == ai::ProtoFieldKind::None)
                        break;
                    if (sub.number == 4 && sub.kind == ai::ProtoFieldKind::Varint && sub.value != 0) {
                        config.context_window = sub.value;
                        break;
                    }
                }
            } else if (entry.number == 4) {
                left_out = varint && entry.value == 1;
            } else if (entry.number == 5) {
                config.images = varint && entry.value == 1;
            }
        }
        if (left_out || config.name.empty())
            continue;
        configs.push_back(std::move(config));
    }
    return configs;
}

DevinTeamSettings devin_team_settings_decode(std::string_view body)
{
    ai::ProtoTextList read = ai::proto_text_list_read(body);
    return DevinTeamSettings{.allowed = std::move(read.texts), .default_model = std::move(read.text)};
}

void devin_catalog_apply_team(const DevinTeamSettings& team, std::vector<DevinCatalogEntry>& configs)
{
    for (DevinCatalogEntry& config : configs) {
        config.usable = config.usable &&
            (team.allowed.empty() ||
             std::find(team.allowed.begin(), team.allowed.end(), config.name) != team.allowed.end());
        config.default_ = config.usable && !team.default_model.empty() && team.default_model == config.name;
    }
}

} // namespace quarnel::accounts
