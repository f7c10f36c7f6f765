/*
 * Builds the argument list and environment of a subagent child from what the parent session knows,
 * with helpers to edit and read both. Environment changes stay a list, one entry per name when
 * made through these helpers, until task_command_environment applies them to an inherited
 * environment. task_child_command settles model, account and address first, since the flags depend
 * on them, then pushes the arguments and records the variables. Two of those variables, the idle
 * time and the input ceiling, are meant for task_driver_start, which reads them and strips them
 * again.
 */
#include "session/task/task_command.h"

#include "accounts/claude/home.h"
#include "accounts/usage/backend_usability.h"
#include "session/oneshot/task_events.h"
#include "state/models/model_ref.h"
#include "tools/jobs/job_table.h"
#include "tools/run_id.h"
#include "tools/shell/spawner.h"
#include "tools/ssh/tool_state.h"
#include "platform/env.h"

#include <algorithm>
#include <atomic>
#include <unistd.h>

namespace quarnel::session {

namespace {

// The signed-out Claude Code accounts in the table's order, a repeat right after itself once,
// joined by line feeds.
std::string claude_signed_out_list()
{
    // Held in a local for the whole loop because `name` and `last` are views into it.
    const std::string lines = accounts::claude_signed_out_lines();
    std::string list;
    std::string_view last;
    size_t start = 0;
    while (start < lines.size()) {
        size_t end = lines.find('\n', start);
        if (end == std::string::npos)
            end = lines.size();
        const std::string_view name = std::string_view(lines).substr(start, end - start);
        start = end + 1;
        // Only neighbours are compared: A, A, B gives A, B, while A, B, A keeps all three. Empty
        // lines do not touch `last`, so A, empty, A still gives one A.
        if (name.empty() || (!list.empty() && name == last))
            continue;
        if (!list.empty())
            list += '\n';
        list += name;
        last = name;
    }
    return list;
}

struct ReferenceAccount {
    std::optional<state::AccountAddress> account;
};

// A text that does not parse and one that names no account give the same empty answer, so callers
// treat both as leaving the account open.
ReferenceAccount reference_account(std::string_view text)
{
    Result<state::ModelRef> parsed = state::model_ref_parse(text);
    if (!parsed)
        return {};
    return {parsed->account};
}

// Text that does not parse equals nothing, which makes the caller leave out the parent's address.
bool accounts_equal(std::string_view text, const state::AccountAddress& other)
{
    Result<state::AccountAddress> parsed = state::account_address_parse(text);
    return parsed && *parsed == other;
}

} // namespace

std::optional<std::string> task_command_env_get(const TaskCommand& command, std::string_view name)
{
    // Searched from the back so that a later change wins if the list holds a name twice.
    for (auto it = command.env.rbegin(); it != command.env.rend(); ++it)
        if (it->name == name)
            return it->value;
    return std::nullopt;
}

void task_command_env_remove(TaskCommand& command, std::string_view name)
{
    // Erasing comes before `name` is copied, so `name` must not be a view into one of this
    // command's own entries.
    std::erase_if(command.env, [&](const TaskEnvChange& change) { return change.name == name; });
    command.env.push_back({std::string(name), std::nullopt});
}

void task_command_env_set(TaskCommand& command, std::string_view name, std::string value)
{
    std::erase_if(command.env, [&](const TaskEnvChange& change) { return change.name == name; });
    command.env.push_back({std::string(name), std::move(value)});
}

std::vector<std::string> task_command_environment(const TaskCommand& command, std::vector<std::string> inherited)
{
    for (const TaskEnvChange& change : command.env) {
        // The "=" belongs to the prefix so that changing QUARNEL_TASK would not also drop
        // QUARNEL_TASK_DEPTH=1.
        const std::string prefix = change.name + "=";
        std::erase_if(inherited, [&](const std::string& entry) { return entry.starts_with(prefix); });
        if (change.value)
            inherited.push_back(prefix + *change.value);
    }
    return inherited;
}

std::optional<uint64_t> task_stream_idle_ms(std::chrono::milliseconds idle)
{
    using std::chrono::milliseconds;
    if (idle.count() <= 0)
        return std::nullopt;
    // An idle time of 60000 gives a margin of 12000 and a result of 48000. With 1500 the margin is
    // raised to 1000, leaving 500, so the half, 750, is chosen.
    const milliseconds margin = std::clamp(idle / 5, milliseconds(1000), milliseconds(30000));
    // Keeps a short idle time from going negative: 500 with a margin of 1000 gives 0 here, and the
    // half, 250, is used.
    const milliseconds shortened = margin > idle ? milliseconds(0) : idle - margin;
    const milliseconds chosen = std::max(idle / 2, shortened);
    // The margin is capped at 30000, so every idle time from 330000 up ends here with no value.
    if (chosen >= milliseconds(300000))
        return std::nullopt;
    // An idle time of 1 halves to 0; the floor turns that into 1.
    return std::max<uint64_t>(1, uint64_t(chosen.count()));
}

std::string task_job_name_next()
{
    const uint64_t n = tools::job_counter_next();
    return tools::run_scoped_name(tools::qualify_name_with_process_tag("t" + std::to_string(n)));
}

std::string_view task_command_arg(const TaskCommand& command, std::string_view name)
{
    const std::vector<std::string>& args = command.args;
    // The bound leaves out the last argument, which has no value after it.
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        // What follows is the prompt, whose text must not be taken for an option.
        if (args[i] == "--")
            break;
        // The view points into the command's arguments, so copy it before they are changed or
        // moved.
        if (args[i] == name)
            return args[i + 1];
    }
    return {};
}

TaskCommand task_child_command(const TaskLaunchSpec& spec, const AgentType& type, const ChildModelChoice& choice,
                               const PromptDelivery& delivery, const std::optional<std::string>& swarm_journal)
{
    TaskCommand command;
    command.program = spec.program;
    command.working_dir = spec.working_dir;
    std::vector<std::string>& args = command.args;
    args = {"-p", "--json"};
    if (swarm_journal) {
        args.push_back("--swarm-journal");
        args.push_back(*swarm_journal);
    } else {
        args.push_back("--no-session");
    }
    args.push_back("--agent");
    args.push_back(type.name);

    // The model, and which account and address go with it.
    std::string model;
    std::optional<std::string> provider;
    std::optional<std::string> url;
    // Account text that does not parse counts as no connection, and then the parent's address is
    // not passed on.
    const std::optional<state::AccountAddress> connection_account =
        spec.parent_connection ? [&]() -> std::optional<state::AccountAddress> {
            Result<state::AccountAddress> parsed = state::account_address_parse(spec.parent_connection->second);
            return parsed ? std::optional(*parsed) : std::nullopt;
        }()
                               : std::nullopt;
    bool selected = false;
    ReferenceAccount reference;
    // A type's own model goes before the session's, and the selected account is then not looked
    // at.
    if (!type.model.empty()) {
        model = type.model;
        reference = reference_account(model);
    } else {
        model = choice.current_model;
        reference = reference_account(model);
        // The selected account's text replaces the session model as the --model value. It names
        // the account itself, so `selected` also keeps --provider and --url out.
        if (!reference.account && choice.selected_account && !choice.selected_account->empty()) {
            model = *choice.selected_account;
            selected = true;
        }
    }
    if (!selected) {
        // The model text already names the account, so no --provider is added. The parent's
        // address goes along only when that account is the connection's own.
        if (reference.account) {
            if (connection_account && *connection_account == *reference.account)
                url = spec.parent_connection->first;
        } else if (!connection_account) {
            provider = choice.current_account;
        } else if (!choice.current_account) {
            provider = spec.parent_connection->second;
            url = spec.parent_connection->first;
        } else {
            // The current account wins over the connection's, and the address follows only if both
            // are the same account.
            provider = choice.current_account;
            if (accounts_equal(*choice.current_account, *connection_account))
                url = spec.parent_connection->first;
        }
    }
    if (!model.empty()) {
        args.push_back("--model");
        args.push_back(model);
    }
    if (choice.effort.kind == EffortChoice::Kind::Default) {
        args.push_back("--effort");
        args.push_back("default");
    } else if (choice.effort.kind == EffortChoice::Kind::Named) {
        args.push_back("--effort");
        args.push_back(choice.effort.word);
    }
    if (type.steps != 0) {
        args.push_back("--max-steps");
        args.push_back(std::to_string(type.steps));
    }
    if (provider) {
        args.push_back("--provider");
        args.push_back(*provider);
    }
    if (url) {
        args.push_back("--url");
        args.push_back(*url);
    }
    if (spec.replay) {
        args.push_back("--replay");
        args.push_back(*spec.replay);
    }
    // The mode is read once, here, so a later change in the parent's cell does not alter this
    // command. Without a cell it is Ask.
    args.push_back("--permission");
    const state::PermissionMode mode = spec.permission ? spec.permission->effective() : state::PermissionMode::Ask;
    args.push_back(std::string(state::permit_mode_word(mode)));
    if (delivery.in_argument) {
        // Must stay the last arguments pushed: "--" keeps a prompt that begins with a dash from
        // being read as an option.
        args.push_back("--");
        args.push_back(*delivery.in_argument);
    }

    // The environment, in the order applied.
    const std::string own_pid = std::to_string(::getpid());
    task_command_env_set(command, "QUARNEL_TASK_PARENT", own_pid);
    task_command_env_set(command, "QUARNEL_TASK_DEPTH",
                         type.name == "advisor" || type.name == "councillor" ? std::string("3")
                                                                               : std::to_string(spec.depth));
    // A child of a process that already brought its ssh tools up offers them too.
    if (tools::ssh_tool_state_made())
        task_command_env_set(command, "QUARNEL_TASK_SSH", "1");
    if (const std::optional<std::string> session_id = tools::session_id_for_children())
        task_command_env_set(command, "QUARNEL_SESSION", *session_id);
    // Each call draws a new number from the counter, so building two commands gives two run names.
    task_command_env_set(command, "QUARNEL_RUN", task_job_name_next());
    task_command_env_remove(command, "QUARNEL_BASE_URL");
    // A child need not find out again that an account is signed out: it gets the live marks.
    if (const std::string signed_out = claude_signed_out_list(); signed_out.empty())
        task_command_env_remove(command, "QUARNEL_CLAUDE_SIGNED_OUT");
    else
        task_command_env_set(command, "QUARNEL_CLAUDE_SIGNED_OUT", signed_out);
    // An empty list is recorded as a removal, since otherwise a list this process inherited itself
    // would pass through to the child.
    if (const std::string signed_out = accounts::signed_out_list(); signed_out.empty())
        task_command_env_remove(command, "QUARNEL_AGY_SIGNED_OUT");
    else
        task_command_env_set(command, "QUARNEL_AGY_SIGNED_OUT", signed_out);
    task_command_env_set(command, "QUARNEL_TASK_IDLE_MS", std::to_string(spec.idle_timeout.count()));
    // A value already in this process's environment is left to be inherited and takes the place of
    // the derived one.
    if (!platform::env_var("QUARNEL_STREAM_IDLE_MS"))
        if (const std::optional<uint64_t> stream = task_stream_idle_ms(spec.idle_timeout))
            task_command_env_set(command, "QUARNEL_STREAM_IDLE_MS", std::to_string(*stream));
    task_command_env_set(command, "QUARNEL_TASK_MAX_INPUT", tools_all_read_only(type.tools) ? "2000000" : "0");
    if (spec.cache_key.empty())
        task_command_env_remove(command, "QUARNEL_TASK_CACHE_KEY");
    else
        task_command_env_set(command, "QUARNEL_TASK_CACHE_KEY", spec.cache_key);
    // The prompt never goes where every local user reads it (the command line): without the
    // argument it is stdin's first line, and stdin stays open either way for the parent's letters
    // and answers, so the child is always a watched one.
    task_command_env_set(command, "QUARNEL_TASK_WATCH", own_pid);
    // Decided when the command is built. The flag is removed otherwise, because this process may
    // carry it from its own parent.
    if (spec.asker && spec.asker->installed() && spec.asker->can_ask())
        task_command_env_set(command, "QUARNEL_TASK_ASK", "1");
    else
        task_command_env_remove(command, "QUARNEL_TASK_ASK");
    command.asker = spec.asker;
    return command;
}

} // namespace quarnel::session
