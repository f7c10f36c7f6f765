#include "tools/dispatch/second_table.h"

#include "tools/dispatch/host_table.h"
#include "agent/permissions/hard_bans.h"
#include "agent/permissions/judged_paths.h"
#include "agent/planning/todo_apply.h"
#include "agent/tool_path_args.h"
#include "state/env_source.h"
#include "state/fs/dirs.h"
#include "tools/files/output_caps.h"
#include "tools/fronts/job_tools.h"
#include "tools/fronts/schedule_tools.h"
#include "json/reader.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace quarnel::tools {

namespace {

TableAnswer second_served(ToolOutcome outcome) { return {true, std::move(outcome)}; }

std::optional<std::string> second_text_arg(const json::ToolArgs& args, std::string_view key)
{
    if (std::optional<std::string_view> value = json::tool_arg_string(args, key))
        return std::string(*value);
    return std::nullopt;
}

// Failure comes in two forms: no answer at all, which carries no cost, and an answer that is not
// ok, whose text becomes the error. The second kind may still have cost something, so the cost is
// copied for both kinds of answer. Only a good text goes through the output cap.
ToolOutcome second_web_answer(Result<WebAnswer> answer, uint64_t budget)
{
    if (!answer)
        return tool_error(answer.error().message());
    ToolOutcome outcome = answer->ok ? tool_text(output_cap_spill(answer->text, budget, "web")) : tool_error(answer->text);
    outcome.cost = answer->cost;
    outcome.cost_unknown = answer->cost_unknown;
    return outcome;
}

ToolOutcome second_web_tool(ToolContext& context, std::string_view name, const json::ToolArgs& args)
{
    const bool search = name == "web_search";
    const std::string_view key = search ? "query" : "url";
    const std::optional<std::string_view> value = json::tool_arg_string(args, key);
    if (!value)
        return tool_missing_argument(key);
    // Checked before the service is called, and for the address of a fetch as well as for a search
    // query, since either one leaves the machine.
    if (std::optional<std::string> refused = web_refuse_leaking_query(*value))
        return tool_error(std::move(*refused));
    if (search)
        return second_web_answer(context.web->search(*value, json::tool_arg_bool(args, "raw").value_or(false), context.cancel,
                                              context.output_budget),
                          context.output_budget);
    return second_web_answer(context.web->fetch(*value, context.cancel, context.output_budget), context.output_budget);
}

// The common ending for services that return plain text: a failure becomes an error outcome, and a
// success is cut to the budget under the given label.
ToolOutcome second_capped(Result<std::string> text, uint64_t budget, std::string_view label)
{
    if (!text)
        return tool_error(text.error().message());
    return tool_text(output_cap_spill(*text, budget, label));
}

ToolOutcome second_book_tool(ToolContext& context, std::string_view name, const json::ToolArgs& args, std::string_view raw)
{
    if (name == "book_read") {
        const std::optional<std::string_view> id = json::tool_arg_string(args, "id");
        if (!id)
            return tool_missing_argument("id");
        // A missing or negative offset reads from the start; raising it to 0 first also keeps the
        // unsigned cast below from wrapping.
        const int64_t offset = std::max<int64_t>(json::tool_arg_integer(args, "offset").value_or(0), 0);
        const std::string_view scope = json::tool_arg_string(args, "scope").value_or("chunk");
        return second_capped(context.books->read(*id, scope, static_cast<uint64_t>(offset)), context.output_budget, "books");
    }
    std::vector<std::string> queries = json_args_string_list(raw, "queries");
    // The argument may be an array or a single string. The list reader returns nothing for a plain
    // string, so that form is picked up here.
    if (queries.empty())
        if (const std::optional<std::string_view> one = json::tool_arg_string(args, "queries"))
            queries.emplace_back(*one);
    // Blank entries go before the cut to five: of seven queries with two blank, all five real ones
    // are kept. Cutting first could drop real queries in favour of blank ones.
    std::erase_if(queries, [](const std::string& query) { return text::trim_unicode_white_space(query).empty(); });
    if (queries.size() > 5)
        queries.resize(5);
    if (queries.empty())
        return tool_missing_argument("queries");
    // Missing gives 8, 0 gives 1 and 50 gives 20.
    const int64_t top_k = std::clamp<int64_t>(json::tool_arg_integer(args, "top_k").value_or(8), 1, 20);
    // Without a books argument the list is empty and is passed on as such.
    const std::vector<std::string> books = json_args_string_list(raw, "books");
    return second_capped(context.books->search(queries, books, static_cast<uint32_t>(top_k)), context.output_budget, "books");
}

// The caller has checked that the service is present and that the name is one of the six handled
// here, so the reference is taken without a test and the last branch needs no name check.
ToolOutcome second_linear_tool(ToolContext& context, std::string_view name, const json::ToolArgs& args)
{
    LinearService& linear = *context.linear;
    const uint64_t budget = context.output_budget;
    if (name == "linear_issue") {
        const std::optional<std::string_view> id = json::tool_arg_string(args, "id");
        if (!id)
            return tool_missing_argument("id");
        return second_capped(linear.issue(*id, context.cancel), budget, "linear");
    }
    if (name == "linear_search") {
        const std::string_view query = text::trim_unicode_white_space(json::tool_arg_string(args, "query").value_or(""));
        // The lowered copy changes ASCII letters only, so the bytes of other UTF-8 characters stay
        // intact. It is used when a scope is set; a search without a scope sends the query in its
        // original case.
        std::string lowered(query);
        for (char& c : lowered)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        LinearService::SearchScope scope;
        // Treats a blank argument like a missing one and trims the rest, so a project of spaces
        // does not count as a scope.
        const auto nonblank = [&](std::string_view key) -> std::optional<std::string> {
            const std::optional<std::string_view> value = json::tool_arg_string(args, key);
            if (!value || text::trim_unicode_white_space(*value).empty())
                return std::nullopt;
            return std::string(text::trim_unicode_white_space(*value));
        };
        // At most one scope is set, in the order project, team, mine: with both a project and a
        // team given, the team is ignored. An empty query is accepted only together with a scope.
        if ((scope.project = nonblank("project"))) {
        } else if ((scope.team = nonblank("team"))) {
        } else if (json::tool_arg_bool(args, "mine").value_or(false)) {
            scope.mine = true;
        } else if (query.empty()) {
            return tool_error("missing required argument: query (or mine, team, project)");
        }
        return second_capped(linear.search(scope, scope.project || scope.team || scope.mine ? lowered : std::string(query),
                                    context.cancel),
                      budget, "linear");
    }
    if (name == "linear_create") {
        // Tests only that a title was sent as a string; the whole argument set goes to the
        // service.
        if (!json::tool_arg_string(args, "title"))
            return tool_error("missing required argument: title");
        return second_capped(linear.create(args, context.cancel), budget, "linear");
    }
    if (name == "linear_update")
        return second_capped(linear.update(args, context.cancel), budget, "linear");
    if (name == "linear_comment") {
        const std::optional<std::string_view> id = json::tool_arg_string(args, "id");
        if (!id)
            return tool_missing_argument("id");
        const std::optional<std::string_view> body = json::tool_arg_string(args, "body");
        if (!body)
            return tool_missing_argument("body");
        Result<std::string> answer = linear.comment(*id, *body, context.cancel);
        if (!answer)
            return tool_error(answer.error().message());
        return tool_text(output_cap_spill("commented: " + *answer, budget, "linear"));
    }
    // linear_roadmap
    const std::optional<std::string_view> action_arg = json::tool_arg_string(args, "action");
    // Reached for the one name left. The action is trimmed before it is compared, so " list "
    // works, but case matters and "List" is refused.
    if (!action_arg)
        return tool_error("missing required argument: action (list, preview, apply)");
    const std::string_view action = text::trim_unicode_white_space(*action_arg);
    if (action != "list" && action != "preview" && action != "apply")
        return tool_error("linear_roadmap: unknown action `" + std::string(action) + "` (use list, preview or apply)");
    // Listing needs no plan, while preview and apply are refused without one before the service is
    // called.
    if (action != "list" && !json::tool_arg_string(args, "plan"))
        return tool_error("missing required argument: plan (JSON roadmap)");
    return second_capped(linear.roadmap(action, args, context.cancel), budget, "linear");
}

// The inputs and the mask are files the tool reads: the ban on quarnel's own keys and the
// permission rules that wall a path off from reading hold for them, checked before the file is
// looked at, so a refusal says nothing of whether the file is there.
std::optional<std::string> second_image_read_refusal(const ToolContext& context, std::string_view path)
{
    const std::filesystem::path given{std::string(text::trim_unicode_white_space(path))};
    // Relative names start at the working directory, and dots are folded by text alone: with /w as
    // that directory, a/../b.png becomes /w/b.png.
    const std::filesystem::path named = (given.is_absolute() ? given : context.working_dir / given).lexically_normal();
    std::error_code error;
    // Follows links in the part of the path that exists. Both forms are then tested, because a
    // harmless name may link to a walled-off file, and a rule may also name the link and not its
    // target.
    std::filesystem::path resolved = std::filesystem::weakly_canonical(named, error);
    // If the path cannot be resolved, the named form stands in for it, so the checks still run on
    // what is known.
    if (error)
        resolved = named;
    const std::optional<std::filesystem::path> config_dir = state::config_dir_from_env(state::ProcessEnv());
    for (const std::filesystem::path& form : {named, resolved}) {
        if (const std::optional<std::string_view> reason = agent::key_read_reason(form, config_dir))
            return "image input `" + std::string(path) + "`: " + std::string(*reason);
        // Without judged paths no permission rule applies here, but the key ban above holds
        // regardless.
        if (context.judged_paths)
            if (const std::optional<std::string> rule = context.judged_paths->denied_read(form))
                return "image input `" + std::string(path) + "`: reading it is denied by " + *rule;
    }
    return std::nullopt;
}

// Settles the refusals first and calls the generator last, so a refused prompt, input or mask
// costs nothing. The remaining text options are copied as sent and not judged here.
ToolOutcome second_image_tool(ToolContext& context, const json::ToolArgs& args, std::string_view raw)
{
    const std::optional<std::string_view> prompt = json::tool_arg_string(args, "prompt");
    if (!prompt)
        return tool_missing_argument("prompt");
    if (std::optional<std::string> refused = web_refuse_leaking_query(*prompt))
        return tool_error(std::move(*refused));
    ImageRequest request;
    request.prompt = std::string(*prompt);
    // Missing or 0 gives one image and 25 gives ten; clamping comes before the cast, so a negative
    // number cannot wrap.
    request.n = static_cast<uint32_t>(std::clamp<int64_t>(json::tool_arg_integer(args, "n").value_or(1), 1, 10));
    request.out = second_text_arg(args, "out");
    // `inputs` may be one string or an array; strings are kept (other elements passed over) unless
    // blank.
    std::vector<std::string> inputs = agent::image_generate_inputs(raw);
    std::erase_if(inputs, [](const std::string& input) { return text::trim_unicode_white_space(input).empty(); });
    request.inputs = std::move(inputs);
    request.mask = second_text_arg(args, "mask");
    // One refused input ends the whole call; the generator is not run with the inputs that passed.
    for (const std::string& input : request.inputs)
        if (std::optional<std::string> refused = second_image_read_refusal(context, input))
            return tool_error(std::move(*refused));
    if (request.mask && !text::trim_unicode_white_space(*request.mask).empty())
        if (std::optional<std::string> refused = second_image_read_refusal(context, *request.mask))
            return tool_error(std::move(*refused));
    request.provider = second_text_arg(args, "provider");
    request.model = second_text_arg(args, "model");
    request.size = second_text_arg(args, "size");
    request.aspect_ratio = second_text_arg(args, "aspect_ratio");
    request.quality = second_text_arg(args, "quality");
    request.format = second_text_arg(args, "format");
    request.background = second_text_arg(args, "background");
    Result<ImageAnswer> made = context.image->generate(request, context.working_dir, context.cancel);
    if (!made)
        return tool_error(made.error().message());
    ToolOutcome outcome = tool_text(std::move(made->text));
    outcome.cost = made->cost;
    return outcome;
}

// Seconds since the epoch by the system clock, raised to 0 for a clock set before 1970. The
// schedule tools get the time as an argument and do not read it here themselves.
int64_t second_wall_clock_seconds()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::max<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count(), 0);
}

} // namespace

TodoAnswer todo_tool_apply(agent::TodoList* list, std::string_view raw_arguments,
                           std::chrono::steady_clock::time_point now)
{
    // The second value of the answer is its error flag; a context without a list gives an error
    // and not a crash.
    if (!list)
        return {Error::not_available("todo").message(), true};
    std::expected<std::vector<agent::TodoItem>, std::string> items = agent::todo_list_from_json(raw_arguments);
    if (!items)
        return {std::move(items.error()), true};
    // The text is parsed before the lock is taken, so broken input never holds up other calls. The
    // lock then covers the whole change, because calls of one session may run at once on the same
    // list.
    const std::lock_guard guard(list->lock);
    std::expected<std::string, std::string> applied = agent::todo_apply(*list, std::move(*items), now);
    if (!applied)
        return {std::move(applied.error()), true};
    return {std::move(*applied), false};
}

// Walks the top-level object and collects the strings of the first member with the given key; a
// second member of that name is not reached. There is no error result: on anything unexpected it
// returns what it has so far. For the key queries, {"queries":["a",3,"b"]} gives just a, while a
// value that is no array, a missing key or text that is no object gives an empty list.
std::vector<std::string> json_args_string_list(std::string_view raw_arguments, std::string_view key)
{
    std::vector<std::string> list;
    json::JsonReader reader(raw_arguments);
    reader.skip_whitespace();
    if (reader.peek() != '{' || !json::json_begin_object(reader))
        return list;
    for (;;) {
        json::JsonResult<std::optional<json::JsonRawStr>> next = json::json_next_key(reader);
        if (!next || !*next)
            return list;
        if (!json::json_key_equals(**next, key)) {
            // The value of another key must be stepped over as a whole, nested objects included,
            // or the reader would not stand at the next key.
            if (!json::json_skip_value(reader))
                return list;
            continue;
        }
        reader.skip_whitespace();
        if (reader.peek() != '[' || !json::json_begin_array(reader))
            return list;
        for (;;) {
            json::JsonResult<bool> more = json::json_array_has_next(reader);
            if (!more || !*more)
                return list;
            reader.skip_whitespace();
            if (reader.peek() != '"')
                return list;
            json::JsonResult<json::JsonRawStr> item = json::json_read_string(reader);
            if (!item)
                return list;
            std::string value;
            // The reader hands back the string still escaped. Decoding goes into a local value, so
            // an item that fails halfway is not added to the list.
            if (!json::json_unescape_into(item->bytes, value))
                return list;
            list.push_back(std::move(value));
        }
    }
}

// A name is served only when its service is present. Otherwise it falls through to the host table,
// which does not know it either, and the model is told that there is no such tool.
TableAnswer exec_tool_second_table(ToolContext& context, std::string_view name, const json::ToolArgs& args,
                                   std::string_view raw_arguments)
{
    if ((name == "web_fetch" || name == "web_search") && context.web)
        return second_served(second_web_tool(context, name, args));
    if ((name == "book_read" || name == "book_search") && context.books)
        return second_served(second_book_tool(context, name, args, raw_arguments));
    // The current time is read once here and handed over, so the whole call works with a single
    // moment.
    if ((name == "remind" || name == "cron_create" || name == "cron_list" || name == "cron_delete") &&
        context.schedules)
        return second_served(schedule_tool_run(*context.schedules, name, args, second_wall_clock_seconds()));
    if (context.jobs) {
        if (name == "job_start")
            return second_served(job_start_run(context, args));
        if (name == "job_output")
            return second_served(job_output_run(context, args));
        if (name == "job_stop")
            return second_served(job_stop_run(context, args));
    }
    // The full list of names matters: second_linear_tool treats what it does not recognise as a
    // roadmap call, so an unknown name such as linear_delete must be kept away from it.
    if (name.starts_with("linear_") && context.linear &&
        (name == "linear_issue" || name == "linear_search" || name == "linear_create" || name == "linear_update" ||
         name == "linear_comment" || name == "linear_roadmap"))
        return second_served(second_linear_tool(context, name, args));
    if (name == "image_generate" && context.image)
        return second_served(second_image_tool(context, args, raw_arguments));
    return exec_host_tool(context, name, args, raw_arguments);
}

} // namespace quarnel::tools
