// agent/update/stamp_parse.cpp: the stamp JSON, the build orderings and the labels.
#include "agent/update/build_stamp.h"

#include <chrono>
#include <cstdio>

#include "json/reader.h"
#include "text/dates.h"
#include "text/number.h"
#include "text/utf8.h"

namespace quarnel::agent {

namespace {

// A stamp text names a folder of the versions store: nothing that walks up or splits a path.
bool folder_safe(std::string_view value)
{
    if (value.find("..") != std::string_view::npos)
        return false;
    for (size_t at = 0; at < value.size();) {
        const text::Utf8Step step = text::utf8_decode_at(value, at);
        const char32_t c = step.code_point;
        at += step.length;
        if (c == ' ' || c == '/' || c == '\\' || c <= 0x1F || (c >= 0x7F && c <= 0x9F))
            return false;
        if (c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
            c == 0x202F || c == 0x205F || c == 0x3000)
            return false;
    }
    return true;
}

} // namespace

std::optional<BuildStamp> build_stamp_parse(std::string_view text)
{
    json::JsonReader reader(text);
    if (reader.peek() != '{')
        return std::nullopt;
    BuildStamp stamp;
    const auto read_text = [&](std::string& into) -> json::JsonResult<void> {
        auto raw = json::json_read_string(reader);
        if (!raw)
            return std::unexpected(raw.error());
        into.clear();
        if (raw->has_backslash) {
            if (auto done = json::json_unescape_into(raw->bytes, into); !done)
                return done;
        } else {
            into.assign(raw->bytes);
        }
        return {};
    };
    bool bad_number = false;
    const auto read_number = [&](uint64_t limit) -> json::JsonResult<std::optional<uint64_t>> {
        auto value = json::json_read_i64(reader);
        if (!value)
            return std::unexpected(value.error());
        if (*value < 0 || uint64_t(*value) > limit) {
            bad_number = true;
            return std::optional<uint64_t>{};
        }
        return std::optional<uint64_t>(uint64_t(*value));
    };
    auto read = json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        const auto is = [&](std::string_view name) { return json::json_key_equals(key, name); };
        if (is("v"))
            return read_text(stamp.version);
        if (is("c"))
            return read_text(stamp.short_commit);
        if (is("h"))
            return read_text(stamp.full_commit);
        if (is("ch"))
            return read_text(stamp.channel);
        if (is("t"))
            return read_text(stamp.target);
        if (is("d") || is("f") || is("abi") || is("x")) {
            const bool wide = is("d") || is("x");
            auto value = read_number(wide ? uint64_t(INT64_MAX) : uint64_t(UINT32_MAX));
            if (!value)
                return std::unexpected(value.error());
            if (!*value)
                return {};
            if (is("d"))
                stamp.build_time = **value;
            else if (is("f"))
                stamp.format = uint32_t(**value);
            else if (is("abi"))
                stamp.abi = uint32_t(**value);
            else
                stamp.developer = **value != 0;
            return {};
        }
        return json::json_skip_value(reader);
    });
    if (!read || bad_number || stamp.version.empty() || stamp.short_commit.empty())
        return std::nullopt;
    for (const std::string* field :
         {&stamp.version, &stamp.short_commit, &stamp.full_commit, &stamp.channel, &stamp.target})
        if (!folder_safe(*field))
            return std::nullopt;
    return stamp;
}

bool stamp_is_developer(const BuildStamp& stamp)
{
    return stamp.developer.has_value() || stamp.channel == "dev";
}

std::vector<uint64_t> stamp_version_parts(std::string_view version)
{
    version = version.substr(0, version.find_first_of("-+"));
    std::vector<uint64_t> parts;
    size_t start = 0;
    for (;;) {
        const size_t dot = version.find('.', start);
        const std::string_view piece = version.substr(start, dot == std::string_view::npos ? dot : dot - start);
        parts.push_back(text::parse_u64(piece).value_or(0));
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return parts;
}

bool build_stamp_older(const BuildStamp& a, const BuildStamp& b)
{
    const std::vector<uint64_t> pa = stamp_version_parts(a.version), pb = stamp_version_parts(b.version);
    if (pa != pb)
        return pa < pb;
    return a.build_time < b.build_time;
}

bool version_newer(std::string_view a, std::string_view b)
{
    return stamp_version_parts(b) < stamp_version_parts(a);
}

std::string stamp_short_label(const BuildStamp& stamp)
{
    return stamp.version + "\u00b7" + stamp.short_commit;
}

std::string stamp_dir_name(const BuildStamp& stamp)
{
    const int64_t at = static_cast<int64_t>(stamp.build_time);
    const text::CivilDate date = text::civil_from_time(at);
    const int64_t minute_of_day = text::floor_div(at, 60) - text::floor_div(at, 86400) * 1440;
    char when[64];
    std::snprintf(when, sizeof when, "%04lld%02u%02u.%02lld%02lld", static_cast<long long>(date.year), date.month,
                  date.day, static_cast<long long>(minute_of_day / 60), static_cast<long long>(minute_of_day % 60));
    return stamp.version + "-" + stamp.short_commit + "-" + when;
}

std::optional<BuildStamp> stamp_json_after_marker(std::string_view bytes)
{
    if (!bytes.starts_with("{\"v\":"))
        return std::nullopt;
    const size_t end = bytes.find('}');
    if (end == std::string_view::npos || end > 511)
        return std::nullopt;
    const std::string_view json = bytes.substr(0, end + 1);
    if (!text::utf8_is_valid(json))
        return std::nullopt;
    return build_stamp_parse(json);
}

} // namespace quarnel::agent
