/*
 * Decides which string arguments of a call are local paths and refuses the call if one holds a
 * control character. A per-tool key list picks the fields, and each field found is judged under
 * its tool and key. The overload taking raw text parses it first, then also walks the JSON of an
 * image call, because array elements never show up as string fields.
 */
#include "agent/tool_path_args.h"

#include "json/reader.h"
#include "state/settings/check/chars.h"
#include "text/packed_texts.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <array>

namespace quarnel::agent {

namespace {

constexpr std::array<std::string_view, 1> PATH_ONLY = {"path"};
constexpr std::array<std::string_view, 2> GIT_KEYS = {"path", "cwd"};
constexpr std::array<std::string_view, 3> IMAGE_KEYS = {"out", "mask", "inputs"};
constexpr std::array<std::string_view, 2> SSH_RUN_KEYS = {"stdin_file", "key"};
constexpr std::array<std::string_view, 2> SSH_COPY_KEYS = {"local", "key"};

constexpr auto PATH_TOOLS = text::pack_texts([] {
    return std::array<std::string_view, 9>{"read",    "write",      "edit",       "grep",  "find",
                                           "outline", "json_query", "lean_check", "inject"};
});

} // namespace

// Names match exactly, and a tool absent from these lists gets an empty span, so neither refusal
// overload examines its arguments. The spans point at constants and stay valid for the whole run.
std::span<const std::string_view> tool_path_keys(std::string_view tool)
{
    if (std::find(PATH_TOOLS.begin(), PATH_TOOLS.end(), tool) != PATH_TOOLS.end())
        return PATH_ONLY;
    if (tool == "git")
        return GIT_KEYS;
    if (tool == "image_generate")
        return IMAGE_KEYS;
    if (tool == "ssh_run")
        return SSH_RUN_KEYS;
    if (tool == "ssh_put" || tool == "ssh_get")
        return SSH_COPY_KEYS;
    return {};
}

std::vector<ToolPathArg> tool_path_args(std::string_view tool, const json::ToolArgs& args)
{
    const std::span<const std::string_view> keys = tool_path_keys(tool);
    std::vector<ToolPathArg> found;
    if (keys.empty())
        return found;
    for (const json::ToolArgField& field : args) {
        // Only string values count, so `inputs` given as an array is passed over here. The value
        // kept is a view into `args`, which must outlive the result.
        const auto* text = std::get_if<std::string>(&field.value);
        if (text && std::find(keys.begin(), keys.end(), field.key) != keys.end())
            found.push_back({field.key, *text});
    }
    return found;
}

bool path_arg_has_control(std::string_view tool, std::string_view key, std::string_view value)
{
    if (tool != "read" || key != "path")
        return state::has_control_char(value);
    size_t at = 0;
    // The `<=` judges the piece after the last line feed too: "a\nb" has size 3, gives "a" at 0
    // and "b" at 2, then stops at 4.
    while (at <= value.size()) {
        const size_t feed = std::min(value.find('\n', at), value.size());
        // Trimming lets the carriage return of "a\r\nb" pass, while a tab in the middle of a line
        // is still refused.
        if (state::has_control_char(text::trim_unicode_white_space(value.substr(at, feed - at))))
            return true;
        at = feed + 1;
    }
    return false;
}

std::vector<std::string> image_generate_inputs(std::string_view raw)
{
    std::vector<std::string> inputs;
    json::JsonReader reader(raw);
    reader.skip_whitespace();
    if (reader.peek() != '{' || !json::json_begin_object(reader))
        return inputs;
    for (;;) {
        json::JsonResult<std::optional<json::JsonRawStr>> key = json::json_next_key(reader);
        if (!key || !*key)
            return inputs;
        if (!json::json_key_equals(**key, "inputs")) {
            if (!json::json_skip_value(reader))
                return inputs;
            continue;
        }
        // Tells whether the reader got past the string, not whether the string was kept: one that
        // fails unescaping or the UTF-8 check is dropped and the walk goes on.
        const auto take_string = [&]() {
            json::JsonResult<json::JsonRawStr> item = json::json_read_string(reader);
            std::string value;
            if (item && json::json_unescape_into(item->bytes, value) && text::utf8_is_valid(value))
                inputs.push_back(std::move(value));
            return item.has_value();
        };
        reader.skip_whitespace();
        if (reader.peek() == '"') {
            take_string();
            return inputs;
        }
        if (reader.peek() != '[' || !json::json_begin_array(reader))
            return inputs;
        for (;;) {
            json::JsonResult<bool> more = json::json_array_has_next(reader);
            if (!more || !*more)
                return inputs;
            reader.skip_whitespace();
            // Elements of other types are stepped over, so ["a.png", 5, "b.png"] gives both names;
            // a malformed element ends the walk with what was gathered.
            const bool read = reader.peek() == '"' ? take_string() : json::json_skip_value(reader).has_value();
            if (!read)
                return inputs;
        }
    }
}

std::optional<std::string_view> tool_path_refusal(std::string_view tool, const json::ToolArgs& args)
{
    for (const ToolPathArg& arg : tool_path_args(tool, args))
        if (path_arg_has_control(tool, arg.key, arg.value))
            return PATH_CONTROL_REFUSAL;
    return std::nullopt;
}

std::optional<std::string_view> tool_path_refusal(std::string_view tool, std::string_view arguments)
{
    // Comes before the parse, so tools without path keys cost no JSON work.
    if (tool_path_keys(tool).empty())
        return std::nullopt;
    const std::string_view trimmed = text::trim_unicode_white_space(arguments);
    if (trimmed.empty())
        return std::nullopt;
    const auto args = json::tool_args_parse_text(trimmed);
    if (!args)
        return std::nullopt;
    // These strings must come from the raw text, since the field check below sees only plain
    // string values.
    if (tool == "image_generate")
        for (const std::string& input : image_generate_inputs(trimmed))
            if (state::has_control_char(input))
                return PATH_CONTROL_REFUSAL;
    return tool_path_refusal(tool, *args);
}

} // namespace quarnel::agent
