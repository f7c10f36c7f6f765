/*
 * Gathers the settings a theme is built from and turns written colour descriptions into SGR
 * escapes. theme_config_load takes the colour switch, the palette name and the COLORFGBG value
 * from its caller and reads theme.toml itself. The parser cuts that text into lines and hands each
 * value to theme_colour_escape, which translates it word by word into SGR parameters. One bad line
 * makes the parser give up, and the loader then drops its message and keeps no override at all.
 */
#include "render/theme/theme_config.h"

#include <array>

#include "state/fs/text_file.h"
#include "text/hex.h"
#include "text/number.h"
#include "text/byte_order_mark.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::render {

namespace {

// theme.toml is a handful of lines; anything larger is not a theme file.
constexpr size_t THEME_TOML_MAX_BYTES = 1 << 20;

struct NamedCode {
    std::string_view name;
    unsigned code;
};

constexpr std::array<NamedCode, 5> ATTRIBUTE_WORDS = {{
    {"bold", 1}, {"dim", 2}, {"italic", 3}, {"underline", 4}, {"reverse", 7},
}};

// Foreground codes; the other forms are reached by adding to them, 60 for bright and 10 for
// background, so red 31 gives 91, 41 and, with both, 101.
constexpr std::array<NamedCode, 9> COLOUR_NAMES = {{
    {"black", 30}, {"red", 31}, {"green", 32}, {"yellow", 33}, {"blue", 34},
    {"magenta", 35}, {"cyan", 36}, {"white", 37}, {"default", 39},
}};

template <size_t N>
std::optional<unsigned> code_of(const std::array<NamedCode, N>& table, std::string_view word)
{
    for (const NamedCode& entry : table)
        if (entry.name == word)
            return entry.code;
    return std::nullopt;
}

// A foreground form: "38;2;r;g;b", "38;5;n" or a colour code; `bright` only takes names, and
// "default" has no bright twin.
std::optional<std::string> foreground_form(std::string_view word, bool bright)
{
    // "#ff8000" becomes "38;2;255;128;0"; the length of 7 is the "#" and two digits for each
    // channel.
    if (!bright && word.starts_with('#')) {
        if (word.size() != 7 || !text::hex_digits_only(word.substr(1)))
            return std::nullopt;
        auto channel = [word](size_t at) {
            return text::hex_digit_value(word[at]) * 16 + text::hex_digit_value(word[at + 1]);
        };
        return "38;2;" + std::to_string(channel(1)) + ";" + std::to_string(channel(3)) + ";" + std::to_string(channel(5));
    }
    // A number above 255 is not refused here: it falls through to the name table, which does not
    // hold it.
    if (!bright)
        if (const std::optional<uint64_t> n = text::parse_u64(word, text::LeadingPlus::allowed); n && *n <= 255)
            return "38;5;" + std::to_string(*n);
    const std::optional<unsigned> code = code_of(COLOUR_NAMES, word);
    if (!code || (bright && *code == 39))
        return std::nullopt;
    return std::to_string(*code + (bright ? 60 : 0));
}

std::string background_form(const std::string& foreground)
{
    // An extended colour only swaps its prefix: "38;5;12" becomes "48;5;12".
    if (foreground.starts_with("38;"))
        return "48;" + foreground.substr(3);
    // What is left is a bare decimal code from foreground_form, so std::stoul cannot throw; "39"
    // becomes "49", the default background.
    return std::to_string(std::stoul(foreground) + 10);
}

// The words are views into `joined`, so the string must outlive them; a temporary argument would
// leave them dangling.
std::vector<std::string_view> words_of(const std::string& joined)
{
    std::vector<std::string_view> words;
    std::string_view rest = joined;
    while (!rest.empty()) {
        const size_t space = rest.find(' ');
        words.push_back(rest.substr(0, space));
        if (space == std::string_view::npos)
            break;
        rest.remove_prefix(space + 1);
    }
    return words;
}

// The line up to its first "#" outside double quotes.
std::string_view without_comment(std::string_view line)
{
    // In `text = "#ff0000" # note` the first "#" lies between quotes and stays, and the line is
    // cut at the second.
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == '#' && !quoted)
            return line.substr(0, i);
    }
    return line;
}

// Takes off every quote at either end, paired or not, and leaves those in the middle.
std::string_view strip_quotes(std::string_view value)
{
    while (!value.empty() && value.front() == '"')
        value.remove_prefix(1);
    while (!value.empty() && value.back() == '"')
        value.remove_suffix(1);
    return value;
}

} // namespace

// Attributes may stand anywhere except between "on" or "bright" and the colour; they are written
// first, in the order given, then the foreground, then the background. "red bold on bright blue"
// gives the parameters "1;31;104". A second colour for the same ground replaces the first.
std::optional<std::string> theme_colour_escape(std::string_view description)
{
    const std::string joined = text::join_unicode_words(description);
    const std::vector<std::string_view> words = words_of(joined);
    std::vector<std::string> attributes;
    std::optional<std::string> fg;
    std::optional<std::string> bg;
    for (size_t i = 0; i < words.size(); ++i) {
        if (const std::optional<unsigned> attribute = code_of(ATTRIBUTE_WORDS, words[i])) {
            attributes.push_back(std::to_string(*attribute));
            continue;
        }
        const bool background = words[i] == "on";
        // Steps on to the colour word itself, so a description that ends in "on" is refused
        // instead of read past the end; "bright" below works the same way.
        if (background && ++i >= words.size())
            return std::nullopt;
        const bool bright = words[i] == "bright";
        if (bright && ++i >= words.size())
            return std::nullopt;
        std::optional<std::string> form = foreground_form(words[i], bright);
        if (!form)
            return std::nullopt;
        (background ? bg : fg) = background ? background_form(*form) : *form;
    }
    std::string params;
    auto add = [&params](std::string_view param) {
        if (!params.empty())
            params += ';';
        params += param;
    };
    for (const std::string& attribute : attributes)
        add(attribute);
    if (fg)
        add(*fg);
    if (bg)
        add(*bg);
    // Reached only when there were no words, since each word either adds something or is refused.
    // An escape without parameters would act as a reset.
    if (params.empty())
        return std::nullopt;
    return "\x1b[" + params + "m";
}

std::expected<ThemeOverrides, std::string> theme_toml_parse(std::string_view text)
{
    ThemeOverrides overrides;
    // Counts blank and comment lines too, so the number in a message is the line an editor shows.
    size_t number = 0;
    // Read with the mark, the first role's name is unknown and the whole file would be dropped.
    text = text::utf8_skip_byte_order_mark(text);
    while (!text.empty()) {
        ++number;
        const size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        // The last line may lack a line feed; taking all the remaining text then ends the loop.
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        // The comment goes first, so that the white space before it is trimmed as well.
        line = text::trim_unicode_white_space(without_comment(line));
        if (line.empty())
            continue;
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            return std::unexpected("line " + std::to_string(number) + ": expected `role = \"colour\"`");
        const std::string_view name = text::trim_unicode_white_space(line.substr(0, equals));
        const std::optional<ThemeRole> role = theme_role_from_name(name);
        if (!role)
            return std::unexpected("line " + std::to_string(number) + ": no such role `" + std::string(name) + "`");
        const std::string_view value = strip_quotes(text::trim_unicode_white_space(line.substr(equals + 1)));
        std::optional<std::string> escape = theme_colour_escape(value);
        if (!escape)
            return std::unexpected("line " + std::to_string(number) + ": colour `" + std::string(value) + "` not understood");
        // A role named twice is kept twice; theme_build applies the pairs in order, so the later
        // line wins.
        overrides.emplace_back(*role, std::move(*escape));
    }
    return overrides;
}

// "0;15" and "0;default;15" are light, "15;0" is dark; a value without a semicolon is read whole.
// 8 is left out because it is the dark grey among the bright colours.
bool colorfgbg_is_light(std::string_view value)
{
    const size_t semi = value.rfind(';');
    const std::string_view last = semi == std::string_view::npos ? value : value.substr(semi + 1);
    const std::optional<uint64_t> n = text::parse_u64(last, text::LeadingPlus::allowed);
    return n && (*n == 7 || (*n >= 9 && *n <= 15));
}

ThemeConfig theme_config_load(const std::optional<std::filesystem::path>& config_dir, bool no_colour,
                              const std::optional<std::string>& theme_name,
                              const std::optional<std::string>& colorfgbg)
{
    ThemeConfig config;
    // With colour off nothing else matters to theme_build, so theme.toml is not even read.
    if (no_colour) {
        config.no_colour = true;
        return config;
    }
    config.light_background = colorfgbg && colorfgbg_is_light(*colorfgbg);
    // A name that no palette has leaves "auto" in place, so the background still decides between
    // light and dark.
    if (theme_name && (*theme_name == "auto" || palette_find(*theme_name)))
        config.name = *theme_name;
    if (config_dir) {
        const Result<std::string> file = state::read_text_file((*config_dir / "theme.toml").string(), THEME_TOML_MAX_BYTES);
        if (file && text::utf8_is_valid(*file))
            if (std::expected<ThemeOverrides, std::string> parsed = theme_toml_parse(*file))
                config.overrides = std::move(*parsed);
    }
    return config;
}

} // namespace quarnel::render
