/*
 * Runs the calls of a batch from front to back, grouping neighbours that can go out together and
 * running the rest one at a time. At each position the loop measures how many adjacent slots fit
 * one kind of group, tries the kinds in a fixed order, hands the run over and moves on by its
 * length, so a call is not started before the earlier ones outside its group have been handed on.
 * Word checks on remote commands decide whether ssh calls may share a host. A failed edit is
 * remembered in one flag that later shell calls are held against.
 */
#include "turn/execution_plan.h"

#include "agent/permissions/shell/command_split.h"
#include "agent/run/task_call.h"
#include "json/tool_args.h"
#include "turn/agent_tools.h"
#include "turn/call_finish.h"
#include "turn/extension_host.h"
#include "turn/parallel_group.h"
#include "text/packed_texts.h"

#include <algorithm>
#include <array>

namespace quarnel::turn {

namespace {

constexpr auto PARALLEL_SAFE = text::pack_texts([] {
    return std::array<std::string_view, 9>{"gh",         "git",         "web_fetch",    "book_read",    "web_search",
                                           "json_query", "book_search", "linear_issue", "linear_search"};
});

// Being listed is not the whole test for `sed`, `find`, `git`, `docker` and `systemctl`:
// sub_command_read_only looks at their further words. The empty entries match nothing, since
// one_of turns an empty word away.
constexpr auto READ_ONLY_PROGRAMS = text::pack_texts([] {
    return std::array<std::string_view, 63>{
        "[",         "ls",         "ll",       "wc",      "du",       "df",        "id",     "ps",       "ss",
        "rg",        "tr",         "jq",       "cat",     "pwd",      "awk",       "cut",    "env",      "top",
        "head",      "tail",       "stat",     "free",    "grep",     "sort",      "uniq",   "file",     "echo",
        "date",      "true",       "test",     "lsof",    "uname",    "pgrep",     "egrep",  "fgrep",    "which",
        "false",     "lsblk",      "nproc",    "uptime",  "whoami",   "md5sum",    "shasum", "printf",   "vmstat",
        "iostat",    "netstat",    "hostname", "readlink", "realpath", "printenv", "sha256sum", "journalctl",
        "nvidia-smi", "sed",       "find",     "git",     "docker",   "systemctl", "",       "",         "",
        ""};
});

// Compared with whole words, so `2>/dev/null` passes while a separate word `2>` does not.
constexpr auto HARMLESS_REDIRECTIONS = text::pack_texts([] {
    return std::array<std::string_view, 5>{"2>&1", "1>&2", "2>&-", ">&2", "2>/dev/null"};
});

template <class List>
bool one_of(std::string_view word, const List& list)
{
    return !word.empty() && std::find(list.begin(), list.end(), word) != list.end();
}

// Needs at least one word, and a program already found in READ_ONLY_PROGRAMS: any name without a
// rule of its own here counts as read-only.
bool sub_command_read_only(const std::vector<std::string>& words)
{
    const std::string& program = words[0];
    if (program == "sed")
        return !sed_in_place_flag_find(words);
    if (program == "find")
        return !find_action_flag_find(words);
    if (program != "git" && program != "docker" && program != "systemctl")
        return true;
    if (words.size() < 2)
        return false;
    // The subcommand must be the second word. In `git -C dir log` that word is `-C`, so the
    // command is not taken as read-only and merely loses the chance to share its host.
    const std::string_view sub = words[1];
    const std::string_view third = words.size() > 2 ? std::string_view(words[2]) : std::string_view();
    if (program == "git")
        return one_of(sub, std::array<std::string_view, 8>{"log", "tag", "diff", "show", "status", "branch", "describe",
                                                            "rev-parse"});
    if (program == "systemctl")
        return one_of(sub, std::array<std::string_view, 8>{"cat", "show", "status", "is-active", "is-failed",
                                                            "is-enabled", "list-units", "list-timers"});
    if (one_of(sub, std::array<std::string_view, 9>{"ps", "top", "logs", "port", "info", "stats", "images", "inspect",
                                                     "version"}))
        return true;
    if (sub == "volume" || sub == "network")
        return third == "inspect" || third == "ls";
    if (sub == "compose")
        return one_of(third,
                      std::array<std::string_view, 7>{"ps", "ls", "top", "logs", "config", "images", "version"});
    return false;
}

// The ssh calls of one parallel group: hosts with their exclusive flag, local paths written and read.
struct SshGroup {
    std::vector<std::pair<std::string, bool>> hosts;
    std::vector<std::string> writes;
    std::vector<std::string> reads;

    // Tests the call against everything the group holds and records it only after the last test,
    // so a refused call leaves the group unchanged. A refusal ends the run being measured; the
    // call itself is looked at again on a later pass of the loop.
    bool fits_and_add(const ToolCall& call)
    {
        auto args = json::tool_args_parse_text(call.arguments);
        if (!args)
            return false;
        const std::optional<std::string_view> host = json::tool_arg_string(*args, "host");
        if (!host)
            return false;
        std::vector<std::string> call_hosts;
        std::string_view rest = *host;
        // One call may name several hosts: `web, db` gives `web` and `db`, with the spaces around
        // each part removed. The last part has no comma after it and ends the loop.
        while (true) {
            const size_t comma = rest.find(',');
            std::string_view part = rest.substr(0, comma);
            while (part.starts_with(' '))
                part.remove_prefix(1);
            while (part.ends_with(' '))
                part.remove_suffix(1);
            call_hosts.emplace_back(part);
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
        bool exclusive = false;
        std::optional<std::string> writes_path, reads_path;
        const auto local = json::tool_arg_string(*args, "local");
        if (call.name == "ssh_get") {
            if (local)
                writes_path = std::string(*local);
        } else if (call.name == "ssh_put") {
            // An upload takes its hosts for itself, whatever it sends.
            exclusive = true;
            if (local)
                reads_path = std::string(*local);
        } else {
            const auto command = json::tool_arg_string(*args, "command");
            if (!command)
                return false;
            const auto stdin_file = json::tool_arg_string(*args, "stdin_file");
            const bool has_stdin_file = stdin_file && !stdin_file->empty();
            if (has_stdin_file)
                reads_path = std::string(*stdin_file);
            // The mere presence of `stdin` makes the call exclusive, even with an empty text,
            // whereas an empty `stdin_file` counts as not given.
            exclusive = json::tool_arg_find(*args, "stdin") != nullptr || has_stdin_file
                || !ssh_command_read_only(*command);
        }
        auto listed = [](const std::vector<std::string>& list, const std::string& path) {
            return std::find(list.begin(), list.end(), path) != list.end();
        };
        // A local file being written may have no other user in the group, neither a second writer
        // nor a reader. Two calls reading the same file do not clash.
        if (writes_path && (listed(writes, *writes_path) || listed(reads, *writes_path)))
            return false;
        if (reads_path && listed(writes, *reads_path))
            return false;
        // Calls share a host only when neither side is exclusive: `df` and `uptime` may run on
        // `web` together, but an `ssh_put` to `web` ends the group, while one to `db` can join.
        for (const std::string& h : call_hosts)
            for (const auto& [name, held_exclusive] : hosts)
                if (name == h && (exclusive || held_exclusive))
                    return false;
        for (const std::string& h : call_hosts) {
            // A host named twice within one call ends up as a single entry, because the clash test
            // above ran before any of the call's own hosts were recorded.
            auto it = std::find_if(hosts.begin(), hosts.end(), [&](const auto& entry) { return entry.first == h; });
            if (it == hosts.end())
                hosts.emplace_back(h, exclusive);
            else
                it->second = it->second || exclusive;
        }
        if (writes_path)
            writes.push_back(*writes_path);
        if (reads_path)
            reads.push_back(*reads_path);
        return true;
    }
};

// Concerns slots that held a result before their turn came: an error there counts as a failed edit
// only if its id is among `edit_ids`.
bool is_edit_failure(const BatchSlot& slot, const std::vector<std::string>& edit_ids)
{
    const ai::ToolResultBlock* result = slot_result(slot);
    return result && result->is_error && !edit_ids.empty()
        && std::find(edit_ids.begin(), edit_ids.end(), result->tool_use_id) != edit_ids.end();
}

// Runs one call alone; an edit or write that ends in an error raises `sibling_failed`.
void run_alone(BatchEnv& env, std::span<BatchSlot> slots, size_t i, bool& sibling_failed)
{
    const ToolCall* call = slot_call(slots[i]);
    // Must be worked out before the run, since afterwards the slot holds a result and the call's
    // name can no longer be read from it.
    const bool edit = call && (call->name == "edit" || call->name == "write");
    agent_tool_run(env, slots, i);
    if (edit && slot_result(slots[i]) && slot_result(slots[i])->is_error)
        sibling_failed = true;
}

} // namespace

bool sed_in_place_flag_find(std::span<const std::string> words)
{
    // The prefix covers a flag with a backup suffix, such as `-i.bak`.
    return std::any_of(words.begin(), words.end(),
                       [](const std::string& w) { return w.starts_with("-i") || w == "--in-place"; });
}

bool find_action_flag_find(std::span<const std::string> words)
{
    return std::any_of(words.begin(), words.end(), [](const std::string& w) {
        return w == "-exec" || w == "-execdir" || w == "-ok" || w == "-okdir" || w == "-delete";
    });
}

// Every command of the line has to pass. Whatever cannot be split or recognised counts as changing
// something, which costs only parallelism.
bool ssh_command_read_only(std::string_view command)
{
    const std::optional<std::vector<std::string>> commands = agent::shell_split_command_line(command);
    if (!commands)
        return false;
    for (std::string_view one : *commands) {
        // Strips a leading negation or group opening so that the program's name comes first: `!
        // grep x log` is judged as `grep`.
        while (!one.empty() && (one.front() == ' ' || one.front() == '!' || one.front() == '{'))
            one.remove_prefix(1);
        const std::vector<std::string> words = agent::shell_tokenize_words(one);
        if (words.empty())
            return false;
        // Any other word with `>` is refused, even where the sign is plain text, as in `echo
        // "a>b"`.
        for (const std::string& word : words)
            if (word.find('>') != std::string::npos && !one_of(word, HARMLESS_REDIRECTIONS))
                return false;
        if (!one_of(std::string_view(words[0]), READ_ONLY_PROGRAMS) || !sub_command_read_only(words))
            return false;
    }
    return true;
}

bool is_parallel_safe_tool(std::string_view name) { return one_of(name, PARALLEL_SAFE); }

void tool_batch_execute(BatchEnv& env, std::span<BatchSlot> slots, const std::vector<std::string>& edit_ids,
                        bool sibling_failed)
{
    size_t i = 0;
    while (i < slots.size()) {
        const ToolCall* call = slot_call(slots[i]);
        if (!call) {
            // Taken in slot order, so a failed edit affects only the calls that come after it.
            if (is_edit_failure(slots[i], edit_ids))
                sibling_failed = true;
            ++i;
            continue;
        }
        // With a failed edit, a `bash` and a lookup in that order, only the `bash` is answered
        // with the error text; the lookup still runs. The skipped call is counted and reported
        // like a finished one, and the event goes out before the slot it is described from is
        // overwritten.
        if (sibling_failed && (call->name == "bash" || call->name == "job_start")) {
            tool_name_count_add(env.counters, call->name);
            env.emit({.kind = BatchEventKind::CallFinished, .id = call->id, .name = call->name,
                      .summary = TEXT_SIBLING_FAILED, .body = TEXT_SIBLING_FAILED, .is_error = true});
            slots[i] = ai::ToolResultBlock{call->id, std::string(TEXT_SIBLING_FAILED), true};
            ++i;
            continue;
        }
        // Asked again at each position, so no new group is formed after an interruption; the
        // remaining calls go one by one.
        if (env.interrupted()) {
            run_alone(env, slots, i, sibling_failed);
            ++i;
            continue;
        }

        // A run of `task` calls: one batch of subagents in parallel lanes. A lone call asking for
        // the background goes the batch's way too: only there is it answered at once and let run.
        size_t size = 0;
        while (i + size < slots.size()) {
            const ToolCall* next = slot_call(slots[i + size]);
            if (!next || next->name != "task" || extension_host_serves(env, next->name))
                break;
            ++size;
        }
        // A single `task` without the background flag matches none of the later groups either and
        // reaches run_alone at the bottom.
        if (size >= 2 || (size == 1 && agent::task_arguments_background(call->arguments))) {
            task_batch_group_run(env, slots, i, size);
            i += size;
            continue;
        }

        // A run of parallel-safe lookups, no (name, arguments) pair twice.
        size = 0;
        std::vector<std::pair<std::string_view, std::string_view>> taken;
        while (i + size < slots.size() && size < PARALLEL_GROUP_MAX) {
            const ToolCall* next = slot_call(slots[i + size]);
            if (!next || !is_parallel_safe_tool(next->name) || extension_host_serves(env, next->name))
                break;
            const std::pair<std::string_view, std::string_view> key{next->name, next->arguments};
            // For `git` A, `git` B, `git` A the first two form a group and the repeat waits for
            // the next pass, so it starts after them.
            if (std::find(taken.begin(), taken.end(), key) != taken.end())
                break;
            taken.push_back(key);
            ++size;
        }
        if (size >= 2) {
            tool_group_run_parallel(env, slots, i, size);
            i += size;
            continue;
        }

        // A run of ssh calls that cannot disturb each other.
        SshGroup group;
        size = 0;
        while (i + size < slots.size() && size < PARALLEL_GROUP_MAX) {
            const ToolCall* next = slot_call(slots[i + size]);
            if (!next || (next->name != "ssh_run" && next->name != "ssh_put" && next->name != "ssh_get")
                || extension_host_serves(env, next->name) || !group.fits_and_add(*next))
                break;
            ++size;
        }
        // A run of one is dropped here and its call tried further down; the group object is built
        // afresh on each pass, so nothing of it lingers.
        if (size >= 2) {
            tool_group_run_parallel(env, slots, i, size);
            i += size;
            continue;
        }

        // A run of calls the front end's extension host serves goes to it in one batch.
        size = 0;
        while (i + size < slots.size() && slot_call(slots[i + size])
               && extension_host_serves(env, slot_call(slots[i + size])->name))
            ++size;
        // One call is enough here, unlike the groups above, and the length has no cap. Those
        // groups stop at a served call, which is how it gets this far.
        if (size >= 1) {
            extension_host_batch_run(env, slots, i, size);
            i += size;
            continue;
        }
        run_alone(env, slots, i, sibling_failed);
        ++i;
    }
}

} // namespace quarnel::turn
