/*
 * Defines the agent's built-in tools and keeps the list of offered rows in step with the session's
 * services, switches and history. Rows are added by name from one fixed table, while the optional
 * families (gh, ssh, json_query, linear, lean) are added by the growers. The main pass uses up its
 * one-time requests first, then grows families, then matches the swarm, sidebar and partner rows
 * to the current state; the web and image rows have functions of their own. A missing service or a
 * failed answer counts as "no", so a feature stays off unless something vouches for it. Edits made
 * after a request has been sent raise `prefix_changed`.
 */
#include "agent/tool_table.h"

#include "agent/permissions/rules/rule_grammar.h"
#include "agent/repo_probe.h"
#include "text/packed_rows.h"
#include "text/packed_texts.h"

#include <algorithm>
#include <array>
#include <system_error>

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

// The definitions as written; read, packed, through agent_tools().
constexpr std::array<AgentToolDef, 19> agent_tools_written()
{
    // The order here does not set the offered order, because rows are looked up by name and
    // appended when wanted. The last schema needs the longer raw-string delimiter: its
    // descriptions contain a closing parenthesis followed by a quote, which would end a plain raw
    // string early.
    return {{
    {"web_fetch", "Fetch public URL as untrusted text.",
     R"({"type":"object","properties":{"url":{"type":"string"}},"required":["url"]})"},
    {"web_search", "Search web; raw: sources only.",
     R"({"type":"object","properties":{"query":{"type":"string"},"raw":{"type":"boolean"}},"required":["query"]})"},
    {"image_generate", "Generate or edit an image file (PNG/JPEG/WebP/SVG) via configured API key.",
     R"({"type":"object","properties":{"prompt":{"type":"string"},"out":{"type":"string"},"inputs":{"type":"array","items":{"type":"string"}},"mask":{"type":"string"},"provider":{"type":"string"},"model":{"type":"string"},"size":{"type":"string"},"aspect_ratio":{"type":"string"},"quality":{"type":"string"},"format":{"type":"string","enum":["png","jpeg","webp","gif","svg"]},"background":{"type":"string","enum":["auto","transparent","opaque"]},"n":{"type":"integer"}},"required":["prompt"]})"},
    {"ask_partner",
     "Ask your pair-programming partner a quick question mid-turn without ending your turn (fast text-only reply, max "
     "3/turn).",
     R"({"type":"object","properties":{"question":{"type":"string","description":"Concrete question or alignment point for your partner"},"context":{"type":"string","description":"Optional brief snippet, file/line, or trade-off context"}},"required":["question"]})"},
    {"symbol", "Defs/files; refs; impact.",
     R"({"type":"object","properties":{"name":{"type":"string"},"refs":{"type":"boolean"},"impact":{"type":"boolean"},"limit":{"type":"integer"}},"required":["name"]})"},
    {"outline", "One-line defs in file/dir, no bodies.",
     R"({"type":"object","properties":{"path":{"type":"string"}},"required":["path"]})"},
    {"inject", "Cached repo map, sigs, README & memory.", R"({"type":"object","properties":{"path":{"type":"string"}}})"},
    {"remind", "Run a prompt later: 18:00 | in 45m | every 10m | cron */15 * * * *. `cancel ID`.",
     R"({"type":"object","properties":{"when":{"type":"string"},"prompt":{"type":"string"}},"required":["when"]})"},
    {"cron_create",
     "Run a prompt later in this session: at a time, after a delay, every interval or by cron. Returns its id; the "
     "person sees it.",
     R"({"type":"object","properties":{"when":{"type":"string","description":"18:00 | in 45m | every 10m | cron */15 * * * *"},"prompt":{"type":"string"}},"required":["when","prompt"]})"},
    {"cron_list", "The session's schedules: id, when, next run, last result.", R"({"type":"object","properties":{}})"},
    {"cron_delete", "Cancel a schedule by its id.",
     R"({"type":"object","properties":{"id":{"type":"string"}},"required":["id"]})"},
    {"book_search",
     "Search the person's books that are on (pendrax): 1-5 phrasings, terms and exact names. Hits with ids.",
     R"({"type":"object","properties":{"queries":{"type":"array","items":{"type":"string"}},"books":{"type":"array","items":{"type":"string"}},"top_k":{"type":"integer"}},"required":["queries"]})"},
    {"book_read", "Read a book hit by its id: the chunk, its neighbors or its whole section.",
     R"({"type":"object","properties":{"id":{"type":"string"},"scope":{"type":"string","enum":["chunk","neighbors","section"]},"offset":{"type":"integer"}},"required":["id"]})"},
    {"git", "Read-only git (parallel).",
     R"({"type":"object","properties":{"op":{"type":"string","enum":["status","diff","log","show","branch","summary"]},"cwd":{"type":"string"},"path":{"type":"string"},"rev":{"type":"string"},"stat":{"type":"boolean"},"staged":{"type":"boolean"},"limit":{"type":"integer"}},"required":["op"]})"},
    {"swarm_add",
     "Add a member: its own conversation, started on its brief. `role`: unique 1-line label (≤60 chars). Name "
     "`verifier`/`verifier-*`: checks others' work, says DONE. `isolate`: own git worktree, merged on removal.",
     R"({"type":"object","properties":{"name":{"type":"string"},"brief":{"type":"string"},"role":{"type":"string"},"model":{"type":"string"},"isolate":{"type":"boolean"}},"required":["name","brief"]})"},
    {"swarm_post", "Post on the board. `to`: @name, @workers, @verifier or @all, comma-separated; only those named are woken.",
     R"({"type":"object","properties":{"to":{"type":"string"},"text":{"type":"string"}},"required":["to","text"]})"},
    {"swarm_remove", "Remove a member; an isolated one's worktree is merged first.",
     R"({"type":"object","properties":{"name":{"type":"string"}},"required":["name"]})"},
    {"swarm_check",
     "Set the shell command that proves the work (tests): DONE stands only if it exits 0; else its output goes back "
     "to the authors.",
     R"({"type":"object","properties":{"command":{"type":"string"}},"required":["command"]})"},
    {"drovik_note",
     "Write or update a scannable Markdown card in the drovik sidebar (use when asked or for "
     "milestones/decisions/incidents). Open with a 1-line verdict callout (> **Outcome:** ...), then short sections "
     "or tables matching `kind`. Draw what has a shape. Numbers, before/after, shares, steps: a ```chart fence, first "
     "line `bar|progress|compare|timeline TITLE`, then <=8 rows `label | 12`, `label | 3/5`, `label | before | "
     "after`, `label | note | done|now|todo|fail`; it is drawn as an SVG in the card's theme. Flow, sequence, states, "
     "breakdown: ```mermaid (<=32 KiB), one of flowchart, sequenceDiagram, stateDiagram-v2, pie; other kinds show as "
     "code. Inline SVG `![alt](data:image/svg+xml;...)` <=64 KiB is taken too. The answer names what will not be "
     "drawn and why. <=128 KiB total. `decision` and `incident` start a fresh card by default unless `new:false`; "
     "routine updates reuse the active task card unless `new:true`.",
     R"json({"type":"object","properties":{"title":{"type":"string","description":"Concise headline (<=72 chars)"},"brief":{"type":"string","description":"Optional 1-sentence takeaway distinct from title (<=140 chars)"},"kind":{"type":"string","enum":["summary","decision","plan","incident","reference"],"description":"Card template: summary, decision, plan, incident, or reference"},"text":{"type":"string","description":"Scannable Markdown body (~2-4 KiB routine, up to 128 KiB): tables, code, ```chart, ```mermaid, inline SVG"},"new":{"type":"boolean","description":"Start a fresh card instead of updating the active task card (defaults to true for decision/incident, false otherwise)"}},"required":["title","text"]})json"},
    }};
}

// A row left out of the initializers would be a blank definition that answers to "".
static_assert(std::ranges::none_of(agent_tools_written(), [](const AgentToolDef& def) { return def.name.empty(); }));

// Kept packed, so the loader writes no pointer of the table at start-up.
constexpr auto AGENT_TOOLS = text::pack_rows([] { return agent_tools_written(); }, each_agent_tool_text);

const std::array<AgentToolDef, 19>& agent_tools()
{
    // Unpacked once, on the first call, and never changed after that, so pointers into the rows
    // stay valid for the callers of agent_tool_def.
    static const std::array<AgentToolDef, 19> rows = text::unpack_rows(AGENT_TOOLS, each_agent_tool_text);
    return rows;
}

constexpr auto SWARM_TOOLS = text::pack_texts([] {
    return std::array<std::string_view, 4>{"swarm_add", "swarm_post", "swarm_remove", "swarm_check"};
});
constexpr std::array<std::string_view, 4> OPENAI_SEARCH_FAMILIES = {"gpt-4.1", "gpt-5", "o3", "o4"};
// Both names begin with a family listed above, so without this list the prefix test would accept
// them.
constexpr std::array<std::string_view, 2> OPENAI_SEARCH_EXCLUSIONS = {"gpt-4.1-nano", "o3-mini"};
constexpr std::array<std::string_view, 1> XAI_SEARCH_FAMILIES = {"grok-4"};

Error not_available(std::string_view service) { return Error::not_available(service); }

// A service answer, with a missing service counted as "no".
bool yes(const Result<bool>& answer) { return answer && *answer; }

// Before the first request there is no sent prefix to differ from, so edits made until then are
// not flagged.
void mark_change(AgentToolState& tools)
{
    if (tools.request_sent)
        tools.prefix_changed = true;
}

bool has_entry_named_git(const fs::path& dir)
{
    std::error_code ec;
    // The link itself is examined, not its target, and any kind of entry counts. That matters for
    // linked worktrees and submodules, where `.git` is a plain file. An error reads as "no entry".
    return fs::exists(fs::symlink_status(dir / ".git", ec)) && !ec;
}

// Inserts the note at its position (the end when past it or inside a character), moving or growing
// the recorded span of inserted instructions.
void insert_index_note(std::string& prompt, const PendingIndexNote& note, std::optional<InsertedSpan>& inserted)
{
    size_t at = note.position;
    // A byte of the form 10xxxxxx continues a UTF-8 character. In a prompt starting with "é" (C3
    // A9), position 1 lands on A9, so the note goes to the end instead of splitting the character.
    if (at > prompt.size() || (at < prompt.size() && (static_cast<unsigned char>(prompt[at]) & 0xC0) == 0x80))
        at = prompt.size();
    prompt.insert(at, note.text);
    if (!inserted)
        return;
    // With a span at 10 of length 5 and a note of 3 bytes: inserted at 4 the span starts at 13; at
    // 10 or 12 its length becomes 8; at 15 it is untouched. An empty span is never grown.
    if (inserted->start > at)
        inserted->start += note.text.size();
    else if (at < inserted->start + inserted->length || (at == inserted->start && inserted->length > 0))
        inserted->length += note.text.size();
}

bool index_tools_apply(AgentToolState& tools)
{
    // Turning the tools off overwrites a decision already made or waiting to be asked, but
    // Undecided is left as it is.
    if (!tools.index_tools_allowed) {
        if (tools.code_index_decision != CodeIndexDecision::Undecided)
            tools.code_index_decision = CodeIndexDecision::Off;
        return false;
    }
    AgentToolServices* services = tools.services.get();
    switch (tools.code_index_decision) {
    case CodeIndexDecision::On:
        // The decision stays on only while the session still has its code index.
        if (services && services->has_code_index())
            return true;
        tools.code_index_decision = CodeIndexDecision::Off;
        return false;
    // Asks once and records the answer. A missing service or a failed answer is recorded as Off,
    // so later calls do not ask again.
    case CodeIndexDecision::Ask: {
        const bool ready = services && yes(services->code_index_ready());
        tools.code_index_decision = ready ? CodeIndexDecision::On : CodeIndexDecision::Off;
        return ready;
    }
    // Answers for this call only; the decision stays Undecided and the service is asked again next
    // time.
    case CodeIndexDecision::Undecided:
        return services && yes(services->code_index_ready());
    case CodeIndexDecision::Off:
        return false;
    }
    return false;
}

void grow(AgentToolState& tools, std::string_view family, bool asked)
{
    if (!tools.growers)
        return;
    // The grower edits the offered rows itself and answers whether it did; an error counts as no
    // change, so the prefix is not flagged.
    if (yes(tools.growers->grow(family, tools.offered_tools, asked)))
        mark_change(tools);
}

bool mentions(AgentToolState& tools, std::string_view what)
{
    return tools.growers && yes(tools.growers->history_mentions(what));
}

} // namespace

// Base answers for a host that lacks these services: the plain questions say no and the others
// return an error. Most callers fold that error into "no", but for web_search_denied it has the
// opposite weight, since an unknown answer there is treated as a denial.
bool AgentToolServices::has_web_client() { return false; }
Result<bool> AgentToolServices::web_search_engine_configured() { return std::unexpected(not_available("web search")); }
Result<bool> AgentToolServices::image_provider_ready() { return std::unexpected(not_available("image service")); }
bool AgentToolServices::has_code_index() { return false; }
Result<bool> AgentToolServices::code_index_ready() { return std::unexpected(not_available("code index")); }
bool AgentToolServices::has_scheduler() { return false; }
Result<bool> AgentToolServices::scheduler_cron_tools_apply() { return std::unexpected(not_available("scheduler")); }
bool AgentToolServices::has_books() { return false; }
Result<bool> AgentToolServices::book_tools_apply() { return std::unexpected(not_available("books library")); }
Result<bool> AgentToolServices::web_search_denied() { return std::unexpected(not_available("permission rules")); }
Result<bool> AgentToolServices::swarm_is_active() { return std::unexpected(not_available("swarm")); }

// The base grower adds no rows, and its error reads as "nothing grown" to the caller.
Result<bool> ToolFamilyGrowers::grow(std::string_view, std::vector<ai::OfferedToolRow>&, bool)
{
    return std::unexpected(not_available("tool family growers"));
}
Result<bool> ToolFamilyGrowers::history_mentions(std::string_view)
{
    return std::unexpected(not_available("history mentions"));
}

const AgentToolDef* agent_tool_def(std::string_view name)
{
    for (const AgentToolDef& def : agent_tools())
        if (def.name == name)
            return &def;
    return nullptr;
}

bool tool_offered(const std::vector<ai::OfferedToolRow>& offered, std::string_view name)
{
    for (const ai::OfferedToolRow& row : offered)
        if (row.name == name)
            return true;
    return false;
}

bool tool_remove(std::vector<ai::OfferedToolRow>& offered, std::string_view name)
{
    // Erases every row of that name, so a duplicate cannot survive, and reports whether at least
    // one went.
    return std::erase_if(offered, [&](const ai::OfferedToolRow& row) { return row.name == name; }) > 0;
}

bool tool_add_missing(std::vector<ai::OfferedToolRow>& offered, std::string_view name)
{
    const AgentToolDef* def = agent_tool_def(name);
    // False covers both an unknown name and a row already offered; neither is an error. Grower
    // rows such as `ssh_run` have no definition here and cannot be added this way.
    if (!def || tool_offered(offered, name))
        return false;
    offered.push_back({std::string(def->name), std::string(def->description), std::string(def->schema)});
    return true;
}

// Decides whether the provider runs web search on its own side. Every switch has to agree first,
// then the provider, the dialect and the model must fit together: the same model over another
// dialect gets no search.
bool server_search_enabled(AgentToolState& tools, std::string_view provider, std::string_view model,
                           RequestDialect dialect)
{
    AgentToolServices* services = tools.services.get();
    if (!services || !services->has_web_client() || !tools.provider_search_switch || !tools.connection_own_host
        || !tools.web_search_allowed)
        return false;
    // A deny rule must be ruled out: without the permission rules the provider's search stays off.
    const Result<bool> denied = services->web_search_denied();
    if (!denied || *denied)
        return false;
    using ai::WireDialect;
    if (provider == "xai" && dialect == WireDialect::OpenAiResponses)
        return model_id_has_prefix(XAI_SEARCH_FAMILIES, model);
    // Exclusions are tested along with the families because they overlap: "gpt-4.1-nano" also
    // matches "gpt-4.1" and has to be turned down.
    if (provider == "openai" && dialect == WireDialect::OpenAiResponses)
        return !model_id_has_prefix(OPENAI_SEARCH_EXCLUSIONS, model) && model_id_has_prefix(OPENAI_SEARCH_FAMILIES, model);
    if (provider == "anthropic" && dialect == WireDialect::AnthropicMessages)
        return model.size() >= 7 && model.starts_with("claude-");
    if ((provider == "google" || provider == "agent-platform") && dialect == WireDialect::GeminiGenerateContent)
        return model.size() >= 8 && model.starts_with("gemini-3");
    return false;
}

// Returns whether the provider's own search is to be used, and brings the two local web rows in
// line with that answer.
bool tool_def_web(AgentToolState& tools, std::string_view provider, std::string_view model, RequestDialect dialect)
{
    const bool search = server_search_enabled(tools, provider, model, dialect);
    AgentToolServices* services = tools.services.get();
    // The provider's search needs the web client too, so `search` is false here and the rows are
    // left as they were.
    if (!services || !services->has_web_client())
        return search;
    const bool want_fetch = tools.web_fetch_allowed;
    // The local search row is offered only when the provider does not search itself, so the model
    // never gets both from this function.
    const bool want_search = !search && tools.web_search_allowed && yes(services->web_search_engine_configured());
    // Leaving early when both rows already fit keeps their places in the list and avoids a
    // needless prefix change.
    if (tool_offered(tools.offered_tools, "web_fetch") == want_fetch
        && tool_offered(tools.offered_tools, "web_search") == want_search)
        return search;
    // Both rows go even if only one changes, so that fetch always comes before search at the end.
    // If [web_fetch, git] now wants search as well, it becomes [git, web_fetch, web_search].
    tool_remove(tools.offered_tools, "web_search");
    tool_remove(tools.offered_tools, "web_fetch");
    if (want_fetch)
        tool_add_missing(tools.offered_tools, "web_fetch");
    if (want_search)
        tool_add_missing(tools.offered_tools, "web_search");
    mark_change(tools);
    return search;
}

void tool_def_image_generate(AgentToolState& tools)
{
    // Without services the row is unwanted, so one offered earlier is withdrawn by the same path.
    const bool wanted =
        tools.image_generate_allowed && tools.services && yes(tools.services->image_provider_ready());
    const bool present = tool_offered(tools.offered_tools, "image_generate");
    if (present == wanted)
        return;
    if (present)
        tool_remove(tools.offered_tools, "image_generate");
    else
        tool_add_missing(tools.offered_tools, "image_generate");
    mark_change(tools);
}

void tool_def_ask_partner(AgentToolState& tools)
{
    if (tools.pair_partner) {
        // Already last means nothing to do, which lets every pass call this without disturbing the
        // list.
        if (!tools.offered_tools.empty() && tools.offered_tools.back().name == "ask_partner")
            return;
        // Taking the row out and appending it again moves it behind rows that were added since the
        // last pass.
        tool_remove(tools.offered_tools, "ask_partner");
        tool_add_missing(tools.offered_tools, "ask_partner");
        tools.prefix_changed = true;
        return;
    }
    if (tool_remove(tools.offered_tools, "ask_partner"))
        tools.prefix_changed = true;
}

// Brings the offered rows up to date and may run many times in a session. New rows are appended,
// so the order of the steps below is also the order in which new tools appear to the model.
void tool_table_agent(AgentToolState& tools, bool lazy_tools_allowed, std::string& system_prompt,
                      std::optional<InsertedSpan>& inserted)
{
    AgentToolServices* services = tools.services.get();

    // Taken out before the index is consulted, so a note whose tools are refused is dropped and
    // not tried again on a later pass.
    std::optional<PendingIndexNote> note = std::exchange(tools.pending_index_note, std::nullopt);
    if (note && index_tools_apply(tools)) {
        for (std::string_view name : {"symbol", "outline", "inject"})
            tool_add_missing(tools.offered_tools, name);
        // The note enters the prompt only in the branch that offers the index tools, so it is not
        // added when they are refused.
        insert_index_note(system_prompt, *note, inserted);
    }

    // The exchange stands first in the condition so that the flag is cleared even when there is no
    // scheduler.
    if (std::exchange(tools.schedule_tools_pending, false) && services && services->has_scheduler()) {
        const bool cron = yes(services->scheduler_cron_tools_apply());
        // `remind` needs only a scheduler; the three cron tools also need its yes.
        tool_add_missing(tools.offered_tools, "remind");
        if (cron)
            for (std::string_view name : {"cron_create", "cron_list", "cron_delete"})
                tool_add_missing(tools.offered_tools, name);
    }

    // Works like the scheduler step: the request is used up whatever the answer, and the two book
    // tools come together.
    if (std::exchange(tools.book_tools_pending, false) && services && services->has_books()
        && yes(services->book_tools_apply())) {
        tool_add_missing(tools.offered_tools, "book_search");
        tool_add_missing(tools.offered_tools, "book_read");
    }

    if (tools.git_tool_wanted && !tools.git_tool_checked) {
        // Set before the search, so a directory outside any repository is not walked again on each
        // pass.
        tools.git_tool_checked = true;
        fs::path dir = tools.working_dir;
        // Climbs from the working directory: /a/b is tried, then /a, then /, whose parent is
        // itself and ends the loop. A relative path such as src/x runs out at the empty path
        // instead.
        while (!dir.empty()) {
            if (has_entry_named_git(dir)) {
                tool_add_missing(tools.offered_tools, "git");
                break;
            }
            fs::path parent = dir.parent_path();
            if (parent == dir)
                break;
            dir = std::move(parent);
        }
    }

    const std::optional<std::vector<std::string>> names = std::exchange(tools.pending_tool_names, std::nullopt);
    // A pending list, even an empty one, replaces the guesses below for this pass. Names other
    // than these five are ignored.
    if (names) {
        for (const std::string& name : *names)
            if (name == "gh" || name == "ssh" || name == "lean" || name == "linear" || name == "json_query")
                grow(tools, name, true);
    } else if (lazy_tools_allowed) {
        // Tried on each lazy pass without looking at wishes or history; the grower alone decides.
        grow(tools, "linear", false);
        // The tests run from cheap to costly: an offered row or a recorded wish settles the matter
        // before the history is searched. `ssh_run` stands for its whole family.
        if (!tool_offered(tools.offered_tools, "ssh_run")
            && ((tools.tool_wishes & TOOL_WISH_SSH) != 0 || mentions(tools, "ssh")))
            grow(tools, "ssh", false);
        // The history is searched for "github", not for the family word "gh".
        if (!tool_offered(tools.offered_tools, "gh") && ((tools.tool_wishes & TOOL_WISH_GH) != 0 || mentions(tools, "github")))
            grow(tools, "gh", false);
        if (!tool_offered(tools.offered_tools, "json_query")
            && ((tools.tool_wishes & TOOL_WISH_JSON_QUERY) != 0 || mentions(tools, "json")))
            grow(tools, "json_query", false);
    }

    const bool swarm_active = services && yes(services->swarm_is_active());
    bool any_swarm = false;
    // One offered row is enough to count the swarm tools as present, so the set is added only when
    // none of the four is there.
    for (std::string_view name : SWARM_TOOLS)
        any_swarm = any_swarm || tool_offered(tools.offered_tools, name);
    if (swarm_active && !any_swarm) {
        for (std::string_view name : SWARM_TOOLS)
            tool_add_missing(tools.offered_tools, name);
        // Marked once for the whole set, and only on the pass where the swarm starts; the branch
        // below does the same when it ends.
        mark_change(tools);
    } else if (!swarm_active && any_swarm) {
        for (std::string_view name : SWARM_TOOLS)
            tool_remove(tools.offered_tools, name);
        mark_change(tools);
    }

    // Runs on every pass, also after a pending list, and hands on the lazy switch as the `asked`
    // argument.
    grow(tools, "lean", lazy_tools_allowed);

    // The card tool follows the sidebar host both ways: it appears when the host does and is
    // withdrawn when the host goes, and the prefix is marked only on such a switch.
    const bool card = tool_offered(tools.offered_tools, "drovik_note");
    if (card && !tools.sidebar_host_present) {
        tool_remove(tools.offered_tools, "drovik_note");
        mark_change(tools);
    } else if (!card && tools.sidebar_host_present) {
        tool_add_missing(tools.offered_tools, "drovik_note");
        mark_change(tools);
    }

    // Must stay the last step. A row appended after it would push `ask_partner` off the end, and
    // the next pass would then move it and flag a prefix change.
    tool_def_ask_partner(tools);
}

} // namespace quarnel::agent
