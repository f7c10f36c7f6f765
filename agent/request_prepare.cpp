/*
 * Settles what a model request needs before its body is written, and keeps the session's record in
 * step with it. request_prepare judges whether the prompt cache is warm, has
 * request_collect_tools_and_skills apply a pending reload and build the tool table, adds further
 * rows, then fixes the output limit and composes the system prompt; the fingerprint comes last
 * because it covers prompt and tools. The prefix-changed flag travels between state.cache and
 * state.tools around these tool calls. request_gemini_interactions_build wraps the sequence and
 * writes a body, while instructions_account_switch edits the model's system prompt that later
 * requests start from.
 */
#include "agent/request_prepare.h"

#include "json/writer.h"
#include "state/models/model_ref.h"

namespace quarnel::agent {

// The tool code works on its own copy of the prefix-changed flag, so the flag goes into
// state.tools before the table runs and back into state.cache afterwards. While keep_prefix_mark
// stands, the value from before the call is restored, and changes made here do not count as a
// changed prefix. The mark itself is left for request_prepare to clear.
void request_collect_tools_and_skills(RequestAssemblyState& state, TurnModel& model, std::string_view account,
                                      bool lazy_tools_allowed, int64_t unix_seconds)
{
    if (lazy_tools_allowed)
        state.keep_prefix_mark = false;
    state.tools.request_sent = state.cache.last_request_at.has_value();
    const bool remembered = state.cache.prefix_changed;
    state.tools.prefix_changed = state.cache.prefix_changed;
    // Taking the reload out empties the pending slot, so the next request does not apply it again.
    std::optional<ProjectContextReload> reload = std::exchange(state.pending_context_reload, std::nullopt);
    // Captured by reference: when the reload calls this, the table gets the system prompt and
    // inserted span as they stand at that moment, not as they were on entry.
    auto run_table = [&] {
        tool_table_agent(state.tools, lazy_tools_allowed, model.system_prompt, state.inserted);
    };
    if (!reload) {
        run_table();
    } else {
        const std::string key = provider_instruction_key(account, state.provider_key_fn);
        project_context_reload_apply(*reload,
                                     {model.system_prompt, model.prompt_sections, state.sources, state.skills,
                                      state.inserted, state.env_block, state.env_builder, state.follow_ups_on},
                                     key, state.tools, unix_seconds, run_table);
    }
    state.cache.prefix_changed = state.tools.prefix_changed;
    if (state.keep_prefix_mark)
        state.cache.prefix_changed = remembered;
}

PreparedRequest request_prepare(RequestAssemblyState& state, TurnModel& model, const RequestPrepareInputs& in,
                                std::optional<uint32_t>& lowered_cap)
{
    const std::string_view provider = account_provider(in.account);
    const std::string_view model_name = state::model_ref_split(model.name).name;
    state.tools.request_sent = state.cache.last_request_at.has_value();

    const bool remembered = state.cache.prefix_changed;
    const bool warm = prompt_cache_warm(state.cache, state.cache_lifetime, in.now);
    // A cold cache has no prefix worth keeping, so the mark goes and the call below allows lazy
    // tools; a warm one forbids them.
    if (!warm)
        state.keep_prefix_mark = false;
    const int64_t unix_seconds =
        std::chrono::duration_cast<std::chrono::seconds>(in.now.time_since_epoch()).count();
    request_collect_tools_and_skills(state, model, in.account, !warm, unix_seconds);

    // Loaded again because the collect step may have put the remembered value back into
    // state.cache alone, leaving the changed one in state.tools.
    state.tools.prefix_changed = state.cache.prefix_changed;
    const bool search = tool_def_web(state.tools, provider, model_name, in.dialect);
    tool_def_image_generate(state.tools);
    tool_def_ask_partner(state.tools);
    state.cache.prefix_changed = state.tools.prefix_changed;
    // The rows added since the collect step may have set the flag again, so it is restored a
    // second time. Clearing the mark limits this to one request: with `remembered` false and a new
    // row, this request ends with false, while the same change in the next one would leave true.
    if (state.keep_prefix_mark) {
        state.cache.prefix_changed = remembered;
        state.keep_prefix_mark = false;
    }

    PreparedRequest prepared;
    state.server_search_on = search;
    prepared.server_search_on = search;
    prepared.foreign_thinking =
        history_foreign_thinking_flags(in.history, provider, state.foreign_bound_a, state.foreign_bound_b);
    // Has to follow the web, image and partner rows above, since it reads the offered tools as
    // they stand now; context clearing and the fingerprint below both use the result.
    prepared.tools = offered_tools_with_extra(state.tools.offered_tools, state.extra_tools, state.extra_tool_offered);

    // A default of 0 in the inputs means none was given: with 0 there and 8192 in the model record
    // the decision sees 8192, with 4096 there it sees 4096.
    const OutputLimitInputs limits{.with_learned_cap = in.output_limit_with_learned_cap,
                                   .catalog_cap = in.catalog_output_cap,
                                   .catalog_cap_set_aside = in.catalog_cap_set_aside,
                                   .model_name = model.name,
                                   .default_output_limit = in.default_output_limit != 0 ? in.default_output_limit
                                                                                     : model.default_output_limit,
                                   .controls_limit = in.controls_output_limit,
                                   .controls_present = in.controls_present};
    const OutputLimitDecision decision = request_output_limit_decide(limits, lowered_cap);
    // Written only when this decision carries a cap, so one set earlier in the exchange survives a
    // decision without any.
    if (decision.lowered_cap)
        lowered_cap = decision.lowered_cap;
    state.request_output_limit = decision.limit;
    prepared.output_limit = decision.limit;

    const bool native = turn_provider_is_anthropic_native(state.not_anthropic_native, in.account,
                                                          state.identity_has_anthropic_native_rows);
    prepared.context_clearing = context_management_values(native, in.fold_threshold, prepared.tools);

    // The full persona form is tested first and takes duties as optional; the short form needs
    // them and an unsuppressed persona; otherwise the model's own prompt goes out as it is. Only
    // the full form sets system_split.
    if (execution_overlay_applies(state.overlay, provider, model.name)) {
        if (!state.persona_cache)
            state.persona_cache.emplace();
        std::optional<std::string_view> duties;
        if (state.duties)
            duties = state.duties->text;
        const ComposedPrompt composed =
            persona_system_prompt(*state.persona_cache, model.system_prompt, model.prompt_sections, duties);
        prepared.system_prompt = std::string(composed.text);
        prepared.system_split = composed.split;
    } else if (state.duties && !state.overlay.persona_suppressed) {
        const ComposedPrompt composed =
            persona_system_prompt_short(*state.duties, model.system_prompt, model.prompt_sections, provider);
        prepared.system_prompt = std::string(composed.text);
    } else {
        prepared.system_prompt = model.system_prompt;
    }
    // Must follow the last change to the prompt and the tool list, or it would describe a request
    // that is not the one sent.
    state.request_fingerprint = request_prefix_fingerprint(prepared.system_prompt, prepared.tools);
    return prepared;
}

std::string session_side_instructions(const RequestAssemblyState& state, std::string_view instructions,
                                      const PromptSections& sections)
{
    if (!state.duties || state.overlay.persona_suppressed)
        return std::string(instructions);
    return duties_insert_into_instructions(state.duties->text, instructions, sections);
}

std::vector<std::string> request_gemini_interactions_build(RequestAssemblyState& state, TurnModel& model,
                                                           const RequestPrepareInputs& in,
                                                           std::optional<uint32_t>& lowered_cap,
                                                           const ai::RequestControls* controls,
                                                           ai::InteractionsStore store, std::string& request_body)
{
    // Copied because the dialect is forced for this path only. The copy still views the caller's
    // account and history, which must outlive the call.
    RequestPrepareInputs gemini = in;
    gemini.dialect = ai::WireDialect::GeminiInteractions;
    const PreparedRequest prepared = request_prepare(state, model, gemini, lowered_cap);

    request_body.clear();
    // Clearing keeps the capacity, so a buffer grown past 1 MiB is exchanged for a 64 KiB one,
    // while one of 800 KiB stays for reuse. The clear comes first because shrinking keeps room for
    // whatever the string still holds.
    if (request_body.capacity() > 1024 * 1024) {
        request_body.shrink_to_fit();
        request_body.reserve(64 * 1024);
    }
    std::optional<ai::InteractionsPrevious> previous;
    if (state.previous_interaction)
        previous = interactions_continuation(*state.previous_interaction, in.history);

    const std::string model_name(state::model_ref_split(model.name).name);
    ai::ProviderRequest request;
    request.temperature = model.temperature;
    // The settled output limit goes with the caller's controls.
    ai::RequestControls sent = controls ? *controls : ai::RequestControls{};
    // The caller's own max_tokens wins. Without one, a settled limit of 4096 is sent as 4096, and
    // a limit of 0 leaves the field unset.
    if (!sent.max_tokens && prepared.output_limit != 0)
        sent.max_tokens = prepared.output_limit;
    // The request holds a pointer to this local, so `sent` must live until the body is written.
    request.controls = &sent;
    request.model = model_name;
    request.provider = account_provider(in.account);
    request.system = prepared.system_prompt;
    request.messages = in.history;
    request.tools = prepared.tools;
    request.web_search_enabled = prepared.server_search_on;
    json::JsonWriter w;
    // The caller's buffer is lent to the writer and moved back afterwards, which keeps its
    // allocation in use; request_body has no dependable content in between.
    w.buffer = std::move(request_body);
    ai::request_write_gemini_interactions(w, request, store, previous);
    request_body = std::move(w.buffer);

    std::vector<std::string> names;
    names.reserve(prepared.tools.size());
    for (const ai::OfferedToolRow& tool : prepared.tools)
        names.push_back(tool.name);
    return names;
}

void instructions_account_switch(RequestAssemblyState& state, TurnModel& model, std::string_view account,
                                 const std::filesystem::path& working_dir)
{
    PromptContext& context = state.sources.context;
    const std::string key = provider_instruction_key(account, state.provider_key_fn);
    if (key == context.provider_key)
        return;
    const std::filesystem::path project_dir = context.repo_root ? *context.repo_root : working_dir;
    const std::optional<std::filesystem::path> prompt_now =
        system_prompt_file_path(context.config_dir, project_dir, key);
    const bool prompt_before = context.provider_prompt_path.has_value();
    // With no provider prompt before or now, only the key is recorded: the block, the fingerprints
    // and the announcement are left alone.
    if (!prompt_now && !prompt_before) {
        context.provider_key = key;
        return;
    }
    ProjectInstructions loaded;
    // Losing the provider prompt needs no disk read when the instruction files are cached.
    // Otherwise they are loaded, and if that load brings no provider prompt after all, the cached
    // files are still preferred.
    if (!prompt_now && context.cached) {
        loaded = *context.cached;
    } else {
        loaded = project_instructions_load(context.config_dir, working_dir, key);
        if (!loaded.provider_prompt_path && context.cached)
            loaded = *context.cached;
    }
    const std::optional<std::filesystem::path> config_dir = context.config_dir;
    const std::string block = instructions_block_compose(state.sources, model.prompt_sections, key, loaded, config_dir);

    // The new block takes the place of the old one; without a recorded span the prompt holds no
    // block yet, and the next reload inserts one.
    if (state.inserted && state.inserted->start + state.inserted->length <= model.system_prompt.size()) {
        // Where no instructions stood before, the new ones still open after a blank line.
        if (state.inserted->length == 0 && !block.empty())
            state.inserted->start = instructions_blank_line_before(model.system_prompt, state.inserted->start);
        // The recorded length must follow the replacement, or the next switch would cut the wrong
        // bytes: a span of 300 bytes at 200 in a prompt of 1000, replaced by 450 bytes, gives a
        // prompt of 1150 and a span of 450.
        model.system_prompt.replace(state.inserted->start, state.inserted->length, block);
        state.inserted->length = block.size();
    }
    // Under a provider prompt the old fingerprints stay in place but are marked as not applying;
    // otherwise they are taken afresh together with the directory they belong to.
    if (loaded.provider_prompt_path) {
        state.sources.fingerprints_not_applicable = true;
    } else {
        state.sources.fingerprints = instruction_files_fingerprint(config_dir, working_dir, {});
        state.sources.fingerprints_config_dir = config_dir;
        state.sources.fingerprints_not_applicable = false;
    }
    system_prompt_announce(state.sources, std::nullopt, working_dir);
}

} // namespace quarnel::agent
