// render/math_unicode.cpp: the TeX walk, its command table and the super- and subscript maps.

#include "render/math_unicode.h"

#include "text/char_class.h"

#include "text/packed_texts.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <array>

namespace quarnel::render {
namespace {

// Rewrites TeX math as a line of Unicode text. The main walk consumes its input from the front: a
// command name goes to the command handler, which cuts its arguments off as groups and renders
// them by calling the walk again, and a script marker tries the mapped characters before it falls
// back to plain notation. Groups and remainders are views into the caller's text, so that text
// must outlive the call. Whoever takes a group has to continue from the remainder returned with
// it, or the argument would be written twice.
struct MathCommand {
    std::string_view name;
    std::string_view result;
};

// Names are matched exactly, case included.
// As written; read only while compiling, into the packed columns below.
constexpr MathCommand MATH_COMMANDS[] = {
    {"rightarrow", "\u2192"}, {"to", "\u2192"}, {"longrightarrow", "\u2192"},
    {"leftarrow", "\u2190"}, {"gets", "\u2190"}, {"longleftarrow", "\u2190"},
    {"Rightarrow", "\u21D2"}, {"implies", "\u21D2"}, {"Longrightarrow", "\u21D2"},
    {"Leftarrow", "\u21D0"}, {"leftrightarrow", "\u2194"}, {"Leftrightarrow", "\u21D4"},
    {"iff", "\u21D4"}, {"mapsto", "\u21A6"}, {"le", "\u2264"},
    {"leq", "\u2264"}, {"ge", "\u2265"}, {"geq", "\u2265"},
    {"ne", "\u2260"}, {"neq", "\u2260"}, {"approx", "\u2248"},
    {"equiv", "\u2261"}, {"sim", "\u223C"}, {"times", "\u00D7"},
    {"cdot", "\u00B7"}, {"div", "\u00F7"}, {"pm", "\u00B1"},
    {"mp", "\u2213"}, {"infty", "\u221E"}, {"sum", "\u2211"},
    {"prod", "\u220F"}, {"int", "\u222B"}, {"partial", "\u2202"},
    {"nabla", "\u2207"}, {"in", "\u2208"}, {"notin", "\u2209"},
    {"subset", "\u2282"}, {"subseteq", "\u2286"}, {"cup", "\u222A"},
    {"cap", "\u2229"}, {"emptyset", "\u2205"}, {"varnothing", "\u2205"},
    {"forall", "\u2200"}, {"exists", "\u2203"}, {"neg", "\u00AC"},
    {"lnot", "\u00AC"}, {"land", "\u2227"}, {"wedge", "\u2227"},
    {"lor", "\u2228"}, {"vee", "\u2228"}, {"ldots", "\u2026"},
    {"dots", "\u2026"}, {"cdots", "\u2026"}, {"circ", "\u2218"},
    {"degree", "\u00B0"}, {"quad", "  "}, {"qquad", "    "},
    {"lfloor", "\u230A"}, {"rfloor", "\u230B"}, {"lceil", "\u2308"},
    {"rceil", "\u2309"}, {"langle", "\u27E8"}, {"rangle", "\u27E9"},
    {"alpha", "\u03B1"}, {"beta", "\u03B2"}, {"gamma", "\u03B3"},
    {"delta", "\u03B4"}, {"epsilon", "\u03B5"}, {"varepsilon", "\u03B5"},
    {"zeta", "\u03B6"}, {"eta", "\u03B7"}, {"theta", "\u03B8"},
    {"iota", "\u03B9"}, {"kappa", "\u03BA"}, {"lambda", "\u03BB"},
    {"mu", "\u03BC"}, {"nu", "\u03BD"}, {"xi", "\u03BE"},
    {"pi", "\u03C0"}, {"rho", "\u03C1"}, {"sigma", "\u03C3"},
    {"tau", "\u03C4"}, {"phi", "\u03C6"}, {"varphi", "\u03C6"},
    {"chi", "\u03C7"}, {"psi", "\u03C8"}, {"omega", "\u03C9"},
    {"Gamma", "\u0393"}, {"Delta", "\u0394"}, {"Theta", "\u0398"},
    {"Lambda", "\u039B"}, {"Pi", "\u03A0"}, {"Sigma", "\u03A3"},
    {"Phi", "\u03A6"}, {"Psi", "\u03A8"}, {"Omega", "\u03A9"},
};
// Pins the table's size, so adding or removing a command means changing this number too.
static_assert(std::size(MATH_COMMANDS) == 96);

// The names and results by place in one block each, which the loader need not write at start.
constexpr auto MATH_NAMES = text::pack_texts([] { return text::texts_of(MATH_COMMANDS, &MathCommand::name); });
// Paired with MATH_NAMES by index: both columns come from the same table in the same order, and a
// lookup in one is used to read the other.
constexpr auto MATH_RESULTS = text::pack_texts([] { return text::texts_of(MATH_COMMANDS, &MathCommand::result); });

// Each character maps to the one at the same position in the string below: 'n' is at index 15 and
// so is U+207F. New entries have to go into both strings at the same place; the assertions catch a
// difference in length but not in order.
constexpr std::u32string_view SUPERSCRIPT_PLAIN = U"0123456789+-=()niT";
constexpr std::u32string_view SUPERSCRIPT_MAPPED =
    U"\u2070\u00B9\u00B2\u00B3\u2074\u2075\u2076\u2077\u2078\u2079\u207A\u207B\u207C\u207D\u207E\u207F\u2071\u1D40";
constexpr std::u32string_view SUBSCRIPT_PLAIN = U"0123456789+-=()aeoxijkmnt";
constexpr std::u32string_view SUBSCRIPT_MAPPED = U"\u2080\u2081\u2082\u2083\u2084\u2085\u2086\u2087\u2088\u2089"
                                                 U"\u208A\u208B\u208C\u208D\u208E\u2090\u2091\u2092\u2093"
                                                 U"\u1D62\u2C7C\u2096\u2098\u2099\u209C";
static_assert(SUPERSCRIPT_PLAIN.size() == SUPERSCRIPT_MAPPED.size());
static_assert(SUBSCRIPT_PLAIN.size() == SUBSCRIPT_MAPPED.size());


size_t letters_from(std::string_view text, size_t pos)
{
    size_t end = pos;
    // Only ASCII letters belong to a name, so in "\alpha_1" or "\pi2" it stops before the
    // underscore or the digit. The answer equals `pos` when no letter stands there.
    while (end < text.size() && text::is_ascii_letter(text[end]))
        ++end;
    return end;
}

std::string_view command_result(std::string_view name)
{
    for (size_t i = 0; i < MATH_NAMES.size(); ++i)
        if (MATH_NAMES[i] == name)
            return MATH_RESULTS[i];
    // An empty result means "not in the table", which works because no table entry maps to empty
    // text; even the spacing commands give spaces.
    return {};
}

bool name_is_one_of(std::string_view name, std::initializer_list<std::string_view> names)
{
    for (std::string_view candidate : names)
        if (candidate == name)
            return true;
    return false;
}

// The group, mapped character by character, when every character has a mapped form.
bool push_mapped(std::string_view group, std::u32string_view plain, std::u32string_view mapped, std::string& out)
{
    if (group.empty())
        return false;
    // Collected apart from `out` because a later character may have no mapped form. For the
    // superscript "2k" the 2 is mapped, the k is not, and the caller must find `out` unchanged to
    // write its fallback.
    std::string written;
    for (size_t pos = 0; pos < group.size();) {
        const text::Utf8Step step = text::utf8_decode_at(group, pos);
        const std::optional<char32_t> to = step.valid ? math_map_char(step.code_point, plain, mapped) : std::nullopt;
        if (!to)
            return false;
        text::utf8_push(written, *to);
        pos += step.length;
    }
    out += written;
    return true;
}

bool is_single_command(std::string_view group)
{
    // The letters have to reach the end of the group: "\alpha" qualifies, "\alpha x" and "\," do
    // not.
    return group.size() >= 2 && group[0] == '\\' && letters_from(group, 1) == group.size();
}

bool is_single_character(std::string_view group)
{
    // Compares the first character's byte length with the whole, so a multi-byte letter counts as
    // one character.
    return !group.empty() && text::utf8_decode_at(group, 0).length == group.size();
}

// After a command name: the named commands that take arguments. Answers the text left.
std::string_view render_command(std::string_view name, std::string_view rest, const StyleRoles& roles,
                                std::string& out)
{
    // Table symbols take no argument, so the text after the name is returned untouched, a
    // separating space included: "\pi r" becomes "π r".
    if (const std::string_view result = command_result(name); !result.empty()) {
        out += result;
        return rest;
    }
    if (name_is_one_of(name, {"bm", "mathbf", "textbf", "boldsymbol"})) {
        const MathGroup arg = math_take_group(rest);
        out += roles.bold();
        math_render(arg.group, roles, out);
        out += roles.reset;
        return arg.rest;
    }
    if (name_is_one_of(name, {"text", "mathrm", "mathit", "textit", "mathsf", "mathtt", "operatorname"})) {
        const MathGroup arg = math_take_group(rest);
        math_render(arg.group, roles, out);
        return arg.rest;
    }
    if (name_is_one_of(name, {"frac", "dfrac", "tfrac"})) {
        const MathGroup numerator = math_take_group(rest);
        // The second argument is taken from what the first one left, so the order matters.
        // "\frac{a+b}{2}" gives "(a+b)/2", and the unbraced "\frac12" gives "1/2" because each
        // group is then one character.
        const MathGroup denominator = math_take_group(numerator.rest);
        math_render_operand(numerator.group, roles, out);
        out += '/';
        math_render_operand(denominator.group, roles, out);
        return denominator.rest;
    }
    if (name == "sqrt") {
        const MathGroup arg = math_take_group(rest);
        out += "\u221A";
        math_render_operand(arg.group, roles, out);
        return arg.rest;
    }
    if (name == "xrightarrow") {
        const MathGroup arg = math_take_group(rest);
        // The argument becomes the label inside the arrow: "\xrightarrow{f}" is written as "─f→".
        out += "\u2500";
        math_render(arg.group, roles, out);
        out += "\u2192";
        return arg.rest;
    }
    // Sizing and spacing commands vanish; the delimiter after them stays in the text.
    if (name_is_one_of(name, {"big", "Big", "bigg", "Bigg", "left", "right", "displaystyle"}))
        return rest;
    // An unknown command shows its name without the backslash, and any braces after it are dropped
    // by the walk: "\foo{x}" becomes "foox". The name holds only ASCII letters, so it needs no
    // sanitizing.
    out += name;
    return rest;
}

} // namespace

std::optional<char32_t> math_map_char(char32_t c, std::u32string_view plain, std::u32string_view mapped)
{
    const size_t at = plain.find(c);
    // The second test covers callers whose `mapped` is shorter than `plain`; such a character
    // counts as having no mapped form.
    if (at == std::u32string_view::npos || at >= mapped.size())
        return std::nullopt;
    return mapped[at];
}

MathGroup math_take_group(std::string_view text)
{
    text = text::trim_unicode_white_space_start(text);
    if (text.empty())
        return {};
    if (text[0] == '{') {
        size_t depth = 1;
        for (size_t pos = 1; pos < text.size(); ++pos) {
            if (text[pos] == '{') {
                // Nested pairs stay inside the group, without the outer braces: "{a{b}c}d" gives
                // the group "a{b}c" and the rest "d".
                ++depth;
            } else if (text[pos] == '}' && --depth == 0) {
                return {text.substr(1, pos - 1), text.substr(pos + 1)};
            }
        }
        // The brace never closes, so everything after it is the group and nothing is left over.
        return {text.substr(1), {}};
    }
    size_t length;
    if (text[0] == '\\') {
        if (text.size() == 1)
            length = 1;
        else if (text::is_ascii_letter(text[1]))
            length = letters_from(text, 1);
        else
            length = 1 + text::utf8_decode_at(text, 1).length;
    } else {
        length = text::utf8_decode_at(text, 0).length;
    }
    return {text.substr(0, length), text.substr(length)};
}

void math_render_operand(std::string_view text, const StyleRoles& roles, std::string& out)
{
    const std::string_view trimmed = text::trim_unicode_white_space(text);
    // Tested on the trimmed source, so spaces around the operand bring no brackets but one inside
    // does: " x " stays bare, while "x+1" and "2 x" are enclosed to keep them together beside a
    // slash or a root sign.
    if (trimmed.find_first_of(" +-/") != std::string_view::npos) {
        out += '(';
        math_render(text, roles, out);
        out += ')';
    } else {
        math_render(text, roles, out);
    }
}

void math_render(std::string_view text, const StyleRoles& roles, std::string& out)
{
    while (!text.empty()) {
        const char c = text[0];
        if (c == '\\') {
            // A lone backslash at the end is dropped; returning here also keeps the reads of
            // text[1] below in range.
            if (text.size() == 1)
                return;
            if (text::is_ascii_letter(text[1])) {
                const size_t end = letters_from(text, 1);
                // The name is the text between the backslash and `end`. The handler returns what
                // follows the arguments it used, and the walk resumes there.
                text = render_command(text.substr(1, end - 1), text.substr(end), roles, out);
                continue;
            }
            const char next = text[1];
            if (next == ' ' || next == ',' || next == ':' || next == ';') {
                out += ' ';
                text.remove_prefix(2);
            } else if (next == '!') {
                text.remove_prefix(2);
            } else {
                // Other escapes stand for the character itself, as in "\%" or "\{". It is decoded
                // because it may take several bytes, and the extra 1 removes the backslash.
                const text::Utf8Step step = text::utf8_decode_at(text, 1);
                text::push_sanitized_char(step.code_point, out);
                text.remove_prefix(1 + step.length);
            }
            continue;
        }
        if (c == '^' || c == '_') {
            const MathGroup arg = math_take_group(text.substr(1));
            const bool super = c == '^';
            // Mapping is all or nothing: "x^{2n}" becomes "x²ⁿ", but "x^{2k}" has no raised k and
            // becomes "x^(2k)". A single character or command goes without brackets, so "x^k"
            // stays as it is and "x^\alpha" becomes "x^α".
            if (!push_mapped(arg.group, super ? SUPERSCRIPT_PLAIN : SUBSCRIPT_PLAIN,
                             super ? SUPERSCRIPT_MAPPED : SUBSCRIPT_MAPPED, out)) {
                out += c;
                if (is_single_character(arg.group) || is_single_command(arg.group)) {
                    math_render(arg.group, roles, out);
                } else {
                    out += '(';
                    math_render(arg.group, roles, out);
                    out += ')';
                }
            }
            text = arg.rest;
            continue;
        }
        // Braces met here only group, so they vanish and their content is rendered in place; those
        // that delimit an argument were already removed by math_take_group.
        if (c == '{' || c == '}') {
            text.remove_prefix(1);
            continue;
        }
        if (c == '~') {
            out += ' ';
            text.remove_prefix(1);
            continue;
        }
        const text::Utf8Step step = text::utf8_decode_at(text, 0);
        text::push_sanitized_char(step.code_point, out);
        text.remove_prefix(step.length);
    }
}

} // namespace quarnel::render
