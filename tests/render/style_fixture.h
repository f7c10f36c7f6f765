// tests/render/style_fixture.h: style roles with a distinct SGR sequence each, and the reading of
// styled output back as tags ("{heading}", "{b}", "{/}"), so expected texts stay readable.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "render/style_roles.h"

namespace quarnel::render::test {

inline StyleRoles colour_roles()
{
    StyleRoles roles;
    roles.heading = "\x1b[38;5;1m";
    roles.code = "\x1b[38;5;2m";
    roles.prompt = "\x1b[38;5;3m";
    roles.error = "\x1b[38;5;4m";
    roles.dim = "\x1b[38;5;5m";
    roles.added = "\x1b[38;5;6m";
    roles.removed = "\x1b[38;5;7m";
    roles.warn = "\x1b[38;5;8m";
    roles.keyword = "\x1b[38;5;9m";
    roles.literal = "\x1b[38;5;10m";
    roles.comment = "\x1b[38;5;11m";
    roles.reset = "\x1b[0m";
    return roles;
}

// Colours off: every sequence empty.
inline StyleRoles plain_roles() { return StyleRoles{}; }

// The styled text with every known sequence replaced by its tag; an ESC left over shows as "^[".
inline std::string tagged(std::string_view styled)
{
    const StyleRoles roles = colour_roles();
    const std::pair<std::string_view, std::string_view> names[] = {
        {roles.heading, "{heading}"}, {roles.code, "{code}"},       {roles.prompt, "{prompt}"},
        {roles.error, "{error}"},     {roles.dim, "{dim}"},         {roles.added, "{added}"},
        {roles.removed, "{removed}"}, {roles.warn, "{warn}"},       {roles.keyword, "{keyword}"},
        {roles.literal, "{literal}"}, {roles.comment, "{comment}"}, {roles.reset, "{/}"},
        {"\x1b[1m", "{b}"},           {"\x1b[3m", "{i}"},           {"\x1b[4m", "{u}"},
        {"\x1b[9m", "{s}"},           {"\x1b]8;;\x1b\\", "{/link}"},
    };
    std::string out;
    size_t pos = 0;
    while (pos < styled.size()) {
        if (styled[pos] != '\x1b') {
            out += styled[pos++];
            continue;
        }
        bool matched = false;
        for (const auto& [sequence, name] : names) {
            if (styled.substr(pos).starts_with(sequence)) {
                out += name;
                pos += sequence.size();
                matched = true;
                break;
            }
        }
        if (matched)
            continue;
        if (styled.substr(pos).starts_with("\x1b]8;;")) {
            const size_t end = styled.find("\x1b\\", pos);
            if (end != std::string_view::npos) {
                out += "{link ";
                out += styled.substr(pos + 5, end - pos - 5);
                out += "}";
                pos = end + 2;
                continue;
            }
        }
        out += "^[";
        ++pos;
    }
    return out;
}

} // namespace quarnel::render::test
