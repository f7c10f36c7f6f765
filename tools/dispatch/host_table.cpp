/*
 * Serves the names that the earlier tables left over, and is the end of the routing. Each branch
 * wraps its tool's outcome as handled; a name that matches nothing, or whose service the context
 * lacks, falls through to the empty answer, which the dispatcher turns into the unknown-tool text.
 * Only json_query has its argument handling here, while the other tools receive the context or
 * service and read their own arguments.
 */
#include "tools/dispatch/host_table.h"

#include "tools/files/output_caps.h"
#include "tools/fronts/git_tool.h"
#include "tools/fronts/memory_tools.h"
#include "tools/fronts/session_search_tool.h"
#include "tools/fronts/ssh_tools.h"
#include "tools/fronts/symbol_tool.h"
#include "tools/json_query/json_query.h"
#include "text/white_space.h"

namespace quarnel::tools {

namespace {

TableAnswer host_served(ToolOutcome outcome) { return {true, std::move(outcome)}; }

// Escapes just the quote and the backslash, so a"b becomes "a\"b"; other characters, line breaks
// included, go through unchanged.
std::string host_quoted_escaped(std::string_view text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::optional<std::string> host_text_arg(const json::ToolArgs& args, std::string_view key)
{
    if (std::optional<std::string_view> value = json::tool_arg_string(args, key))
        return std::string(*value);
    return std::nullopt;
}

// Checks the path and the operation before any file is opened, then builds the query, runs it and
// caps the report to the output budget.
ToolOutcome host_json_query_tool(ToolContext& context, const json::ToolArgs& args)
{
    const std::optional<std::string_view> path = json::tool_arg_string(args, "path");
    if (!path)
        return tool_missing_argument("path");
    const std::optional<std::string_view> op = json::tool_arg_string(args, "op");
    if (!op)
        return tool_missing_argument("op");
    JsonQueryArgs query;
    query.op = json_query_op(*op);
    if (query.op == JsonQueryOp::Invalid)
        return tool_error("unknown json_query op " + host_quoted_escaped(*op) + " (use schema, sample, count_by, or filter)");
    if (const std::optional<std::string_view> field = json::tool_arg_string(args, "field")) {
        // A blank field is left unset, as if the argument had not been sent.
        const std::string_view trimmed = text::trim_unicode_white_space(*field);
        if (!trimmed.empty())
            query.field = std::string(trimmed);
    }
    query.fields = host_text_arg(args, "fields");
    query.equals = host_text_arg(args, "equals");
    query.contains = host_text_arg(args, "contains");
    // Raised to 0 before the cast: -5 would otherwise wrap to a huge unsigned offset.
    query.offset = static_cast<uint64_t>(std::max<int64_t>(json::tool_arg_integer(args, "offset").value_or(0), 0));
    // A negative limit is ignored, which leaves the query's own default in force.
    if (const std::optional<int64_t> limit = json::tool_arg_integer(args, "limit"); limit && *limit >= 0)
        query.limit = static_cast<uint64_t>(*limit);
    const std::filesystem::path file{std::string(*path)};
    // A relative path is taken from the session's working directory and not from that of the
    // process.
    Result<std::string> report =
        json_query_run(file.is_absolute() ? file : context.working_dir / file, query, context.output_budget);
    if (!report)
        return tool_error(report.error().message());
    return tool_text(output_cap_spill(*report, context.output_budget, "json_query"));
}

} // namespace

TableAnswer exec_host_tool(ToolContext& context, std::string_view name, const json::ToolArgs& args,
                           std::string_view raw_arguments)
{
    if (name == "gh")
        return host_served(gh_tool_run(context, args));
    if (name == "git")
        return host_served(git_tool_run(context, args, raw_arguments));
    // The three index tools exist only for a session with a code index; without one their names
    // are reported as unknown.
    if (context.code_index) {
        if (name == "inject")
            return host_served(inject_tool_run(context, args));
        if (name == "outline")
            return host_served(outline_tool_run(context, args));
        if (name == "symbol")
            return host_served(symbol_tool_run(context, args));
    }
    if (name == "ssh_run" || name == "ssh_put" || name == "ssh_get" || name == "ssh_close")
        return host_served(ssh_tool_run(context, name, args));
    if (name == "json_query")
        return host_served(host_json_query_tool(context, args));
    if (context.memory) {
        if (name == "memory_write")
            return host_served(memory_write_tool(*context.memory, args));
        if (name == "memory_search")
            return host_served(memory_search_tool(*context.memory, args, context.output_budget));
    }
    if (name == "session_search" && context.session_search) {
        // This tool parses the raw text itself, and its error flag decides which kind of outcome
        // carries the text.
        SessionSearchAnswer answer = session_search_tool(*context.session_search, raw_arguments, context.output_budget);
        return host_served(answer.is_error ? tool_error(std::move(answer.text)) : tool_text(std::move(answer.text)));
    }
    return {};
}

} // namespace quarnel::tools
