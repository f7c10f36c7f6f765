/*
 * Joins two sources of tool rows into one table in a fixed order and answers lookups on it. The
 * rows written here are packed at compile time, as is the list of names that sets the order. The
 * first call to use the catalogue unpacks the rows and walks the names, taking each row from here
 * or else from the agent's tool table. The result is kept in a function-local static, so later
 * calls, lookups by name included, read the same finished array and nothing is built twice.
 */
#include "tools/dispatch/tool_catalogue.h"

#include "platform/error.h"
#include "text/packed_rows.h"
#include "text/packed_texts.h"

#include <algorithm>
#include <array>

namespace quarnel::tools {

namespace {

// The rows the agent's tool table does not hold; kept packed, so the loader writes no pointer
// of them at start-up.
constexpr auto CATALOGUE_TOOL_ROWS = text::pack_rows([] { return std::array<CatalogueRow, 28>{{
    {"question", "Ask 1-4 questions, 2-4 options (first (Recommended)); > [!RECAP] in reply before call, not in question.",
     R"json({"type":"object","properties":{"questions":{"type":"array","items":{"type":"object","properties":{"question":{"type":"string"},"header":{"type":"string","description":"<=12 chars"},"options":{"type":"array","items":{"type":"object","properties":{"label":{"type":"string"},"description":{"type":"string"}},"required":["label"]}},"multiSelect":{"type":"boolean"}},"required":["question","header","options"]}}},"required":["questions"]})json"},
    {"session_search", "Search sessions by query XOR read a hit by source_id/episode_key.",
     R"json({"type":"object","properties":{"query":{"type":"string"},"limit":{"type":"integer"},"source_id":{"type":"string"},"offset":{"type":"integer"}}})json"},
    {"gh", "Read-only GitHub CI/PR digest: ci_status, ci_failed, pr_summary.",
     R"json({"type":"object","properties":{"op":{"type":"string","enum":["ci_status","ci_failed","pr_summary"]},"repo":{"type":"string"},"branch":{"type":"string"},"run_id":{"type":"string"},"pr":{"type":"string"},"limit":{"type":"integer"}},"required":["op"]})json"},
    {"json_query", "Inspect JSON/JSONL in-process: schema, sample, count_by, filter.",
     R"json({"type":"object","properties":{"path":{"type":"string"},"op":{"type":"string","enum":["schema","sample","count_by","filter"]},"field":{"type":"string"},"fields":{"type":"string"},"equals":{"type":"string"},"contains":{"type":"string"},"offset":{"type":"integer"},"limit":{"type":"integer"}},"required":["path","op"]})json"},
    {"lean_check", "Verify Lean 4 proofs with the built-in proof kernel, strictly (no sorry, no custom axioms); pass code or path.",
     R"json({"type":"object","properties":{"code":{"type":"string","description":"Lean 4 source code to verify"},"path":{"type":"string","description":"Path to a .lean file to verify"}}})json"},
    {"read", "Read file/image at path.",
     R"json({"type":"object","properties":{"path":{"type":"string"},"symbol":{"type":"string"},"offset":{"type":"integer"},"limit":{"type":"integer"}},"required":["path"]})json"},
    {"write", "Write file atomically.",
     R"json({"type":"object","properties":{"path":{"type":"string"},"content":{"type":"string"}},"required":["path","content"]})json"},
    {"edit", "Replace exact fragment; old unique unless replace_all. edits: several, all or none.",
     R"json({"type":"object","properties":{"path":{"type":"string"},"old":{"type":"string"},"new":{"type":"string"},"replace_all":{"type":"boolean"},"edits":{"type":"array","items":{"type":"object","properties":{"old":{"type":"string"},"new":{"type":"string"}}}}},"required":["path"]})json"},
    {"grep", "Find lines by regex; glob filters files; context: lines around.",
     R"json({"type":"object","properties":{"pattern":{"type":"string"},"path":{"type":"string"},"glob":{"type":"string"},"ignore_case":{"type":"boolean"},"context":{"type":"integer"},"mode":{"type":"string","enum":["files","count"]},"limit":{"type":"integer"}},"required":["pattern"]})json"},
    {"find", "Find files by glob (* ? [] **).",
     R"json({"type":"object","properties":{"pattern":{"type":"string"},"path":{"type":"string"},"limit":{"type":"integer"}},"required":["pattern"]})json"},
    {"bash", "Run a command in bash, or sh without one. timeout_ms lowers limit.",
     R"json({"type":"object","properties":{"command":{"type":"string"},"timeout_ms":{"type":"integer"}},"required":["command"]})json"},
    {"todo", "Steps; after: '2 5'.",
     R"json({"type":"object","properties":{"items":{"type":"array","items":{"type":"object","properties":{"id":{"type":"integer"},"text":{"type":"string"},"state":{"type":"string","enum":["todo","doing","done","blocked"]},"after":{"type":"string"}}}}}})json"},
    {"send_message", "Message a session from list_agents; replies come the same way. With a peer in the repo, use your own worktree, agree who does what (the user's assignment wins) and take tasks a coordinator sends.",
     R"json({"type":"object","properties":{"to":{"type":"string"},"message":{"type":"string"},"reply_to":{"type":"string","description":"id of the message answered"}},"required":["to","message"]})json"},
    {"list_agents", "List sessions you can message and your name.",
     R"json({"type":"object","properties":{}})json"},
    {"job_start", "Start background command; returns id.",
     R"json({"type":"object","properties":{"command":{"type":"string"}},"required":["command"]})json"},
    {"job_output", "Job output/status (id=0 any); wait_ms<=600000; until=\"end\" exit. A wait is the message's only call; no sleep.",
     R"json({"type":"object","properties":{"id":{"type":"integer"},"wait_ms":{"type":"integer"},"until":{"type":"string","enum":["output","end"]}},"required":["id"]})json"},
    {"job_stop", "Stop job and process group.",
     R"json({"type":"object","properties":{"id":{"type":"integer"}},"required":["id"]})json"},
    {"ssh_run", "Run command on host over a kept SSH connection; use instead of `bash ssh`. host: [user@]host[:port] or ssh config alias; several: a,b. Key auth only, no prompts; key: identity file; accept_new: trust a new host's key; jump: host to go through; stdin_file: local file as stdin.",
     R"json({"type":"object","properties":{"host":{"type":"string"},"command":{"type":"string"},"stdin":{"type":"string"},"stdin_file":{"type":"string"},"jump":{"type":"string"},"key":{"type":"string"},"accept_new":{"type":"boolean"},"timeout_ms":{"type":"integer"}},"required":["host","command"]})json"},
    {"ssh_put", "Copy local file to host; a directory when local ends with /.",
     R"json({"type":"object","properties":{"host":{"type":"string"},"local":{"type":"string"},"remote":{"type":"string"},"key":{"type":"string"},"accept_new":{"type":"boolean"},"jump":{"type":"string"},"timeout_ms":{"type":"integer"}},"required":["host","local","remote"]})json"},
    {"ssh_get", "Copy host's file here; a directory when local ends with /.",
     R"json({"type":"object","properties":{"host":{"type":"string"},"remote":{"type":"string"},"local":{"type":"string"},"key":{"type":"string"},"accept_new":{"type":"boolean"},"jump":{"type":"string"},"timeout_ms":{"type":"integer"}},"required":["host","remote","local"]})json"},
    {"ssh_close", "Drop stuck connection (auto-closed on exit); no host: all.",
     R"json({"type":"object","properties":{"host":{"type":"string"}}})json"},
    {"memory_write", "Save ≤1024, src<=512, pin<=8, global.",
     R"json({"type":"object","properties":{"key":{"type":"string","description":"area.topic"},"text":{"type":"string","description":"≤1024"},"source":{"type":"string"},"scope":{"type":"string"},"pinned":{"type":"boolean"},"deleted":{"type":"boolean"},"verify":{"type":"boolean"}}})json"},
    {"memory_search", "Search.",
     R"json({"type":"object","properties":{"query":{"type":"string"},"key":{"type":"string"},"archived":{"type":"boolean"}}})json"},
    {"linear_search", "Search issues; mine/team/project filter.",
     R"json({"type":"object","properties":{"query":{"type":"string"},"mine":{"type":"boolean"},"team":{"type":"string"},"project":{"type":"string"}}})json"},
    {"linear_issue", "Read issue by ENG-123, id or URL.",
     R"json({"type":"object","properties":{"id":{"type":"string"}},"required":["id"]})json"},
    {"linear_create", "Create Linear issue.",
     R"json({"type":"object","properties":{"title":{"type":"string"},"description":{"type":"string"},"team":{"type":"string"},"project":{"type":"string"},"milestone":{"type":"string"},"parent":{"type":"string"},"priority":{"type":"string"}},"required":["title"]})json"},
    {"linear_update", "Update Linear issue or add blocks link.",
     R"json({"type":"object","properties":{"id":{"type":"string"},"state":{"type":"string"},"assignee":{"type":"string"},"priority":{"type":"string"},"title":{"type":"string"},"description":{"type":"string"},"project":{"type":"string"},"milestone":{"type":"string"},"parent":{"type":"string"},"blocks":{"type":"string"}},"required":["id"]})json"},
    {"linear_comment", "Comment on issue.",
     R"json({"type":"object","properties":{"id":{"type":"string"},"body":{"type":"string"}},"required":["id","body"]})json"},
}}; }, agent::each_agent_tool_text);

// The catalogue's order; a name without a row above is the agent table's.
constexpr auto CATALOGUE_ORDER = text::pack_texts([] {
    // The array's size is fixed by TOOL_CATALOGUE_SIZE, so a name too many does not compile, while
    // a name too few leaves an empty name at the end that the build then tries to look up. Of
    // these 43 names, 28 have a row above and 15 come from the agent's table. A new tool therefore
    // needs its name here, the constant raised by one and a row in one of the two tables; a row
    // above whose name is not listed here is never offered.
    return std::array<std::string_view, TOOL_CATALOGUE_SIZE>{
        "web_fetch",
        "web_search",
        "image_generate",
        "question",
        "session_search",
        "remind",
        "git",
        "gh",
        "json_query",
        "lean_check",
        "drovik_note",
        "ask_partner",
        "read",
        "write",
        "edit",
        "grep",
        "find",
        "bash",
        "todo",
        "send_message",
        "list_agents",
        "job_start",
        "job_output",
        "job_stop",
        "ssh_run",
        "ssh_put",
        "ssh_get",
        "ssh_close",
        "symbol",
        "outline",
        "inject",
        "memory_write",
        "memory_search",
        "book_search",
        "book_read",
        "linear_search",
        "linear_issue",
        "linear_create",
        "linear_update",
        "linear_comment",
        "cron_create",
        "cron_list",
        "cron_delete",
    };
});

// Fills one slot for each name of CATALOGUE_ORDER, so the position of a name there is the position
// of its row in the result. For example, `web_fetch` at index 0 has no row above and is fetched
// from the agent's table, while `question` at index 3 is copied from the first row above. The
// search is a plain scan, at most 43 times 28 comparisons, which is cheap enough because
// tool_catalogue() runs this once.
std::array<CatalogueRow, TOOL_CATALOGUE_SIZE> catalogue_build()
{
    std::array<CatalogueRow, TOOL_CATALOGUE_SIZE> rows{};
    // The second argument is the same one the rows were packed with; change both places together.
    // The unpacked array is local to this call, which is fine because its rows are copied into the
    // result and the texts they refer to live for the whole run.
    const auto own_rows = text::unpack_rows(CATALOGUE_TOOL_ROWS, agent::each_agent_tool_text);
    for (size_t i = 0; i < CATALOGUE_ORDER.size(); ++i) {
        const std::string_view name = CATALOGUE_ORDER[i];
        // The rows above stand in a different order from the names, so the match is by name and
        // not by index: `read` is at index 12 of the order but at index 5 of the rows.
        const auto own = std::find_if(own_rows.begin(), own_rows.end(),
                                      [&](const CatalogueRow& row) { return row.name == name; });
        // A row from above wins: the agent's table is not asked about a name found here, so a tool
        // present in both would show the text of this file.
        if (own != own_rows.end()) {
            rows[i] = *own;
            continue;
        }
        // Reached for the names that have no row above, such as `git`, `symbol` or `cron_list`.
        // Copying the agent's row instead of writing the text a second time keeps the two lists
        // from drifting apart.
        const CatalogueRow* agent_row = agent::agent_tool_def(name);
        // A listed name that neither table knows is a mistake in the tables and not in a model's
        // call, so the program ends here instead of offering a tool without description or schema.
        // It shows at the first use of the catalogue, not at start-up. The dereference below
        // relies on this check.
        if (!agent_row)
            fatal("a catalogue tool has no row");
        rows[i] = *agent_row;
    }
    return rows;
}

} // namespace

// The span refers to the static array inside, so it stays valid after the call and callers may
// keep it, or pointers to its rows, without owning anything.
std::span<const CatalogueRow> tool_catalogue()
{
    // C++ runs the initializer of a local static once, even when several threads arrive together:
    // the others wait until the array is complete. As the array is const and not touched again,
    // reading it afterwards needs no lock.
    static const std::array<CatalogueRow, TOOL_CATALOGUE_SIZE> rows = catalogue_build();
    return rows;
}

// Scans the catalogue from the front and returns a pointer into the shared array, so the caller
// must not free it. The first call may be the one that builds the catalogue. `Read` does not find
// `read`, and null is an ordinary answer that callers have to check for.
const CatalogueRow* tool_catalogue_row(std::string_view name)
{
    for (const CatalogueRow& row : tool_catalogue())
        if (row.name == name)
            return &row;
    return nullptr;
}

} // namespace quarnel::tools
