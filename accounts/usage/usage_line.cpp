// accounts/usage/usage_line.cpp: reading and writing the usage line.
#include "accounts/usage/usage_line.h"

#include "accounts/usage/usage_cache.h"
#include "text/number.h"
#include "text/terminal_safe.h"

#include <algorithm>
#include <limits>

namespace quarnel::accounts {
namespace {

std::string safe(std::string_view text) { return std::string(text::display_safe_text(text).view()); }

// Control characters (C0, DEL, C1) become blanks, so no text breaks the line's fields.
std::string line_text(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            out += ' ';
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            out += ' '; // a C1 control, encoded in two bytes
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void window_field(std::string& out, char key, const UsageWindow& window)
{
    out += '\t';
    out += key;
    out += '=' + std::to_string(window.utilization) + ',' + std::to_string(window.has_reset ? window.reset_at : 0) +
           ',' + line_text(window.label);
}

} // namespace

std::optional<UsageWindow> usage_window_parse(std::string_view value, UsageWindowKind kind)
{
    const size_t first = value.find(',');
    if (first == std::string_view::npos)
        return std::nullopt;
    const size_t second = value.find(',', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    const std::optional<uint64_t> share = text::parse_u64(value.substr(0, first), text::LeadingPlus::allowed);
    if (!share || *share > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    UsageWindow window;
    window.utilization = static_cast<uint32_t>(std::min<uint64_t>(*share, 1000));
    if (const std::optional<uint64_t> reset =
            text::parse_u64(value.substr(first + 1, second - first - 1), text::LeadingPlus::allowed);
        reset && *reset > 0) {
        window.has_reset = true;
        window.reset_at = *reset;
    }
    window.label = safe(value.substr(second + 1));
    window.kind = kind;
    return window;
}

UsageSnapshot usage_snapshot_parse(std::string_view account, std::string_view line, uint64_t now)
{
    UsageSnapshot snapshot;
    snapshot.account = std::string(account);
    snapshot.read_at = now;
    size_t from = 0;
    while (from <= line.size()) {
        const size_t tab = line.find('\t', from);
        const std::string_view piece = line.substr(from, tab == std::string_view::npos ? tab : tab - from);
        from = tab == std::string_view::npos ? line.size() + 1 : tab + 1;
        if (piece.size() < 2 || piece[1] != '=')
            continue;
        const std::string_view value = piece.substr(2);
        switch (piece[0]) {
        case 'e': snapshot.email = safe(value); break;
        case 'm': snapshot.money = safe(value); break;
        case 's': snapshot.spent = safe(value); break;
        case 'p': snapshot.partial = value == "1"; break;
        case 'r': {
            const std::optional<uint64_t> count = text::parse_u64(value, text::LeadingPlus::allowed);
            snapshot.resets_held = count && *count <= std::numeric_limits<uint32_t>::max()
                                       ? std::optional<uint32_t>(static_cast<uint32_t>(*count))
                                       : std::nullopt;
            break;
        }
        case 't': {
            const std::optional<uint64_t> at = text::parse_u64(value, text::LeadingPlus::allowed);
            snapshot.read_at = at ? std::min(*at, now) : now;
            break;
        }
        case 'w':
        case 'k':
            if (std::optional<UsageWindow> window =
                    usage_window_parse(value, piece[0] == 'w' ? UsageWindowKind::W : UsageWindowKind::K))
                snapshot.windows.push_back(std::move(*window));
            break;
        default: break;
        }
    }
    return snapshot;
}

std::string usage_line_render(const UsageSnapshot& snapshot)
{
    std::string out(USAGE_MARKER);
    if (!snapshot.email.empty())
        out += "\te=" + line_text(snapshot.email);
    if (snapshot.resets_held)
        out += "\tr=" + std::to_string(*snapshot.resets_held);
    if (!snapshot.money.empty())
        out += "\tm=" + line_text(snapshot.money);
    if (!snapshot.spent.empty())
        out += "\ts=" + line_text(snapshot.spent);
    if (snapshot.partial)
        out += "\tp=1";
    for (const UsageWindow& window : snapshot.windows)
        if (window.kind == UsageWindowKind::W)
            window_field(out, 'w', window);
    for (const UsageWindow& window : snapshot.windows)
        if (window.kind == UsageWindowKind::K)
            window_field(out, 'k', window);
    return out;
}

} // namespace quarnel::accounts
