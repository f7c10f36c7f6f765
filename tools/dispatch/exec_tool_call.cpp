/*
 * Takes one tool call from raw argument text to its outcome. The arguments are parsed once, then
 * the path refusal and the integer check may end the call before a tool runs. Routing tries the
 * core names first and hands the rest to the second table, which passes on what it does not serve
 * to the host table. The index is synchronised last, because it needs the touched file that the
 * tool reports in its outcome.
 */
#include "tools/dispatch/exec_tool_call.h"

#include "agent/tool_path_args.h"
#include "tools/dispatch/code_index_sync.h"
#include "tools/dispatch/host_table.h"
#include "tools/dispatch/second_table.h"
#include "tools/dispatch/tool_catalogue.h"
#include "tools/dispatch/tool_context.h"
#include "tools/files/file_tools.h"
#include "tools/fsutil/judged_open.h"
#include "tools/fronts/command_front.h"
#include "tools/search/search_tools.h"
#include "text/white_space.h"

#include <chrono>

namespace quarnel::tools {

namespace {

// The mark starts at the quote that closes a property name, so it finds integer properties only
// where the schema is written without spaces and with the type first.
constexpr std::string_view DISPATCH_INTEGER_MARK = R"(":{"type":"integer")";
static_assert(DISPATCH_INTEGER_MARK.size() == 19);

ToolOutcome dispatch_route(ToolContext& context, std::string_view name, const json::ToolArgs& args, std::string_view raw)
{
    if (name == "read")
        return read_tool_run(context, args);
    if (name == "write")
        return write_tool_run(context, args);
    if (name == "edit")
        return edit_tool_run(context, args);
    if (name == "grep")
        return grep_tool_run(context, args);
    if (name == "find")
        return find_tool_run(context, args);
    if (name == "bash")
        return command_tool_run(context, args);
    if (name == "todo") {
        const TodoAnswer answer = todo_tool_apply(context.todo.get(), raw, std::chrono::steady_clock::now());
        ToolOutcome outcome = tool_text(answer.text);
        outcome.is_error = answer.is_error;
        return outcome;
    }
    TableAnswer answer = exec_tool_second_table(context, name, args, raw);
    if (!answer.handled)
        return tool_malformed(unknown_tool_text(name));
    return std::move(answer.outcome);
}

} // namespace

std::string unknown_tool_text(std::string_view name)
{
    std::string text = "there is no tool `";
    text += name;
    text += "`; available: read, write, edit, grep, find, bash, todo";
    return text;
}

// Lets a number sent as text pass: "12" and " 12 " are accepted, as is a blank string, while "ten"
// for offset is refused with "`offset` must be a number, got ten". Arguments that are absent or
// not strings are not judged here.
std::optional<ToolOutcome> integer_arguments_check(std::string_view schema, const json::ToolArgs& args)
{
    size_t at = schema.find(DISPATCH_INTEGER_MARK);
    while (at != std::string_view::npos) {
        // In "offset":{"type":"integer" the mark begins at the quote after offset, and the search
        // backwards from the character before it finds the opening quote, which leaves offset as
        // the name. A mark at position 0 finds only itself and is passed over.
        const size_t open = schema.rfind('"', at == 0 ? 0 : at - 1);
        if (open != std::string_view::npos && open < at) {
            const std::string_view property = schema.substr(open + 1, at - open - 1);
            const json::ToolArgField* field = json::tool_arg_find(args, property);
            if (const std::string* value = field ? std::get_if<std::string>(&field->value) : nullptr) {
                const std::string_view trimmed = text::trim_unicode_white_space(*value);
                if (!trimmed.empty() && !json::tool_arg_decimal_text(trimmed)) {
                    std::string text = "`";
                    text += property;
                    text += "` must be a number, got ";
                    text += trimmed;
                    return tool_malformed(std::move(text));
                }
            }
        }
        at = schema.find(DISPATCH_INTEGER_MARK, at + DISPATCH_INTEGER_MARK.size());
    }
    return std::nullopt;
}

ToolOutcome exec_tool_call(ToolContext& context, std::string_view name, std::string_view arguments)
{
    const std::string_view trimmed = text::trim_unicode_white_space(arguments);
    json::ToolArgs args;
    // Blank argument text counts as a call without arguments and not as broken JSON.
    if (!trimmed.empty()) {
        auto parsed = json::tool_args_parse_text(trimmed);
        if (!parsed)
            return tool_malformed("the JSON of the arguments is not valid: " + parsed.error());
        args = std::move(*parsed);
    }
    if (const std::optional<std::string_view> refused = agent::tool_path_refusal(name, args))
        return tool_error(std::string(*refused));
    if (const CatalogueRow* row = tool_catalogue_row(name))
        if (std::optional<ToolOutcome> refused = integer_arguments_check(row->schema, args))
            return std::move(*refused);
    // A named object, so the scope lasts through the routing below and ends when this function
    // returns.
    const JudgedPathsScope judged(context.judged_paths.get());
    ToolOutcome outcome = dispatch_route(context, name, args, trimmed);
    // A call that the person's words sent now ended says so, in place of the tool's own word for
    // a stopped turn (the turn goes on). A command is not ended by them (it goes to the
    // background), and the ssh tools word it themselves, after what came and where the remote
    // command stands.
    if (outcome.is_error && name != "bash" && !name.starts_with("ssh_") && tool_calls_cut(context))
        outcome.text = std::string(TEXT_CALL_CUT_FOR_WORDS);
    // Runs for failed outcomes too, since a command that ended in an error may still have changed
    // files. The refusals above return earlier, when no tool has run.
    if (context.code_index)
        index_sync_after_call(context.code_index, name, outcome.touched_file);
    return outcome;
}

} // namespace quarnel::tools
