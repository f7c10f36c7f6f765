/*
 * Decides what goes into a model request around the conversation and rebuilds the system prompt
 * when the project context is reloaded. The cache, tool list, thinking, output limit and provider
 * functions compute answers from their arguments and keep nothing between calls. State changes
 * only through references: the continuation check reuses its record's scratch buffer, and the
 * reload writes into the caller's prompt, sections, sources, skills and tool state. The reload
 * depends on its order: rebuild the base, load the instructions and skills, take the follow-ups
 * text off, insert, append the environment block, then put the follow-ups text back at the end.
 */
#include "agent/request_assembly.h"
#include "agent/instruction_files.h"

#include "agent/context/history_size.h"
#include "state/hash/fnv.h"
#include "json/writer.h"

#include <algorithm>
#include <limits>

namespace quarnel::agent {


namespace {

constexpr size_t BUFFER_TRIM_ABOVE = 1024 * 1024;
constexpr size_t BUFFER_TRIM_TO = 64 * 1024;

// Bytes are taken by shifting, lowest first, so the hash does not depend on the machine's byte
// order.
void fingerprint_u64(uint64_t& hash, uint64_t value)
{
    char bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    hash = state::fnv1a_64_extend(hash, std::string_view(bytes, 8));
}

// The length goes in ahead of the bytes so that neighbouring texts cannot run together: "ab" then
// "c" hashes differently from "a" then "bc".
void fingerprint_text(uint64_t& hash, std::string_view text)
{
    fingerprint_u64(hash, text.size());
    hash = state::fnv1a_64_extend(hash, text);
}

// A buffer that grew past 1 MiB is given back down to 64 KiB once it is emptied.
void clear_buffer(std::string& buffer)
{
    // clear() leaves the capacity as it was, so the test below still sees how far the buffer had
    // grown.
    buffer.clear();
    if (buffer.capacity() > BUFFER_TRIM_ABOVE) {
        buffer.shrink_to_fit();
        buffer.reserve(BUFFER_TRIM_TO);
    }
}

// Index of the newest message below `bound` with a foreign thinking block; a bound past the end of
// the history is cut to its size, and a bound of 0 finds nothing.
std::optional<size_t> foreign_scan(std::span<const ai::ChatMessage> history, std::string_view provider, size_t bound)
{
    const size_t n = std::min(bound, history.size());
    for (size_t i = n; i-- > 0;)
        for (const ai::ContentBlock& block : history[i].blocks)
            if (content_block_is_foreign_thinking(block, provider))
                return i;
    return std::nullopt;
}

// Where inserted text goes: the offset, or the end when it is past the end or inside a character.
size_t insertion_point(std::string_view text, size_t offset)
{
    // A byte of the form 10xxxxxx continues a UTF-8 character; inserting in front of it would
    // split that character.
    if (offset >= text.size() || (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80)
        return text.size();
    return offset;
}

} // namespace

bool prompt_cache_warm(const PromptCacheClock& clock, std::chrono::seconds cache_lifetime,
                       std::chrono::system_clock::time_point now)
{
    if (!clock.last_request_at || clock.prefix_changed || clock.history_rewritten_a || clock.history_rewritten_b)
        return false;
    auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(now - *clock.last_request_at);
    if (since.count() < 0)
        since = std::chrono::nanoseconds(0); // the clock went back
    // `since` is not negative here, so the subtraction cannot overflow, and the sum below is
    // reached only when it fits.
    if (clock.carried_cache_age.count() > std::numeric_limits<int64_t>::max() - since.count())
        fatal("overflow when adding durations");
    // A carried age counts as time already spent: with a lifetime of 300 s, 200 s since the last
    // request and 120 s carried give 320 s, which is cold. Exactly 300 s is still warm.
    const auto age = since + clock.carried_cache_age;
    return age <= std::chrono::nanoseconds(cache_lifetime);
}

uint64_t request_prefix_fingerprint(std::string_view system_prompt, std::span<const ai::OfferedToolRow> tools)
{
    uint64_t hash = state::FNV1A_64_OFFSET_BASIS;
    fingerprint_text(hash, system_prompt);
    fingerprint_u64(hash, 8);
    // The count fixes where the rows end, and the rows are hashed in order, so reordering the same
    // tools also gives a new fingerprint.
    fingerprint_u64(hash, tools.size());
    for (const ai::OfferedToolRow& tool : tools) {
        fingerprint_text(hash, tool.name);
        fingerprint_text(hash, tool.description);
        fingerprint_text(hash, tool.schema);
    }
    return hash;
}

std::vector<ai::OfferedToolRow> offered_tools_with_extra(std::span<const ai::OfferedToolRow> offered,
                                                         std::span<const ai::OfferedToolRow> extra,
                                                         const std::function<bool(const ai::OfferedToolRow&)>& extra_offered)
{
    std::vector<ai::OfferedToolRow> tools(offered.begin(), offered.end());
    for (const ai::OfferedToolRow& row : extra)
        if (!extra_offered || extra_offered(row))
            tools.push_back(row);
    return tools;
}

bool content_block_is_foreign_thinking(const ai::ContentBlock& block, std::string_view provider)
{
    if (const auto* thinking = std::get_if<ai::ThinkingBlock>(&block))
        return thinking->provider != provider;
    return false;
}

// A bound of 0 skips its scan. `differs` is set only when the second scan hits, at another message
// than the first or where the first found none. With foreign thinking in messages 2 and 5, bounds
// 4 and 8 give index_a 2, index_b 5 and differs true.
ForeignThinkingScan history_foreign_thinking_flags(std::span<const ai::ChatMessage> history, std::string_view provider,
                                                   size_t bound_a, size_t bound_b)
{
    ForeignThinkingScan scan;
    if (bound_a != 0)
        if (auto hit = foreign_scan(history, provider, bound_a)) {
            scan.found_a = true;
            scan.index_a = *hit;
        }
    if (bound_b != 0)
        if (auto hit = foreign_scan(history, provider, bound_b)) {
            scan.index_b = *hit;
            scan.differs = !scan.found_a || *hit != scan.index_a;
        }
    return scan;
}

bool catalog_cap_exempt(std::string_view model)
{
    // Only the part after the last slash is judged, so a model name with provider prefixes matches
    // as well.
    const size_t slash = model.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? model : model.substr(slash + 1);
    return last.size() >= 14 && last.starts_with("gemini-4-argon");
}

OutputLimitDecision request_output_limit_decide(const OutputLimitInputs& in, std::optional<uint32_t> lowered_cap)
{
    OutputLimitDecision decision;
    const bool cap_applies = in.catalog_cap != 0 && !in.catalog_cap_set_aside && !catalog_cap_exempt(in.model_name);
    // Each further round runs with a strictly smaller lowered cap, so the loop ends. With no
    // learned cap, a default of 32000 and a catalog cap of 8000, the first round gives 32000,
    // which is 24000 over; the cap drops to 8000 and the second round returns 8000.
    for (;;) {
        uint32_t d = in.with_learned_cap;
        if (cap_applies)
            d = std::min(d, in.catalog_cap);
        // Zero means no configured limit, and it survives the minimum above; the default taken
        // here can therefore exceed the catalog cap, which the lowering below corrects.
        if (d == 0)
            d = in.default_output_limit;
        const uint32_t g = lowered_cap ? std::min(d, *lowered_cap) : d;
        uint32_t limit = g;
        // The controls' limit replaces the computed one outright, even above the catalog cap, and
        // is clamped to fit 32 bits.
        if (in.controls_present && in.controls_limit)
            limit = static_cast<uint32_t>(std::min<uint64_t>(*in.controls_limit, std::numeric_limits<uint32_t>::max()));
        decision.limit = limit;
        if (in.controls_present || !cap_applies || limit <= in.catalog_cap)
            return decision;
        const uint32_t t = lowered_cap ? *lowered_cap : in.default_output_limit;
        const uint32_t over = limit - in.catalog_cap;
        // The cap never goes below 1024. With a catalog cap of 500 it stops at 1024, the next
        // round cannot lower it further, and 1024 is returned although it exceeds the catalog cap.
        const uint32_t m = std::max<uint32_t>(1024, t > over ? t - over : 0);
        if (m >= t)
            return decision;
        lowered_cap = m;
        decision.lowered_cap = m;
    }
}

std::optional<ai::ContextClearing> context_management_values(bool anthropic_native, uint64_t fold_threshold,
                                                             std::span<const ai::OfferedToolRow> tools)
{
    if (!anthropic_native || fold_threshold == 0)
        return std::nullopt;
    // The same figures a side request carries.
    const std::optional<SideFoldSettings> settings = side_request_fold_settings(fold_threshold, tools);
    ai::ContextClearing clearing;
    clearing.exclude_tools = settings->excluded_tools;
    clearing.trigger_input_tokens = settings->trigger_tokens;
    clearing.clear_at_least_input_tokens = settings->clear_at_least_tokens;
    clearing.keep_tool_uses = settings->keep_tool_uses;
    return clearing;
}

bool turn_provider_is_anthropic_native(bool not_anthropic_native, std::string_view account,
                                       bool identity_has_anthropic_native_rows)
{
    if (not_anthropic_native)
        return false;
    // The order matters: claude-code is refused before the capability rows are consulted, so rows
    // cannot turn it on.
    const std::string_view provider = account_provider(account);
    if (provider == "claude-code")
        return false;
    if (provider == "anthropic")
        return true;
    return identity_has_anthropic_native_rows;
}

bool capability_has_special_row(const ConnectionCapabilities& record)
{
    using ai::capability::DeclarationSource;
    if (!record.set.record)
        return false;
    const auto& rows = record.set.record->declarations;
    return std::any_of(rows.begin(), rows.end(),
                       [](const auto& row) { return row.source.kind == ai::capability::DeclarationSource::Kind::Independent; });
}

bool anthropic_account_has_special_row(std::string_view account, const ConnectionCapabilities& bound)
{
    const bool anthropic = account_provider(account) == "anthropic" || bound.scope.provider == "anthropic";
    return anthropic && capability_has_special_row(bound);
}

std::string provider_instruction_key(std::string_view account,
                                     const std::function<std::optional<std::string>(std::string_view)>& provider_key_fn)
{
    // Without a key function, or when it has no key for the provider, the provider's own name is
    // the key.
    const std::string_view provider = account_provider(account);
    if (provider_key_fn)
        if (auto key = provider_key_fn(provider))
            return std::move(*key);
    return std::string(provider);
}

std::optional<ai::InteractionsPrevious> interactions_continuation(PreviousInteraction& previous,
                                                                  std::span<const ai::ChatMessage> history)
{
    // The size check must come before `first` below, which requires that many messages to exist.
    if (!previous.interaction_id || previous.covered_messages > history.size())
        return std::nullopt;
    clear_buffer(previous.body);
    json::JsonWriter w;
    // The scratch string is moved into the writer and back so its allocation serves the next call
    // too.
    w.buffer = std::move(previous.body);
    ai::gemini_interactions_input_write(w, history.first(previous.covered_messages), 0);
    previous.body = std::move(w.buffer);
    // Any change to a covered message changes these bytes, and then no continuation is offered.
    if (previous.body != previous.covered_input)
        return std::nullopt;
    return ai::InteractionsPrevious{*previous.interaction_id, previous.covered_messages};
}

// Two newlines are added even when one is already there: "Rules.\n" with `at` 7 gains two more and
// the answer is 9.
size_t instructions_blank_line_before(std::string& prompt, size_t at)
{
    // The prompt's readers (the OpenAI writer's stable head among them) find a heading only
    // after a blank line.
    if (at == 0 || std::string_view(prompt).substr(0, at).ends_with("\n\n"))
        return at;
    prompt.insert(at, "\n\n");
    return at + 2;
}

void project_context_reload_apply(const ProjectContextReload& reload, ReloadedPrompt prompt,
                                  std::string_view provider_key, AgentToolState& tools, int64_t unix_seconds,
                                  const std::function<void()>& tools_then)
{
    if (reload.prompt_builder) {
        reload.prompt_builder(prompt.system_prompt, prompt.sections);
        // The recorded span pointed into the text the builder has just replaced.
        prompt.inserted.reset();
        if (prompt.follow_ups_on)
            follow_ups_instruction_append(prompt.system_prompt, prompt.sections);
    }

    const ProjectInstructions loaded = project_instructions_load(reload.config_dir, reload.working_dir, provider_key);
    const std::string instructions =
        instructions_block_compose(prompt.sources, prompt.sections, provider_key, loaded, reload.config_dir);
    if (loaded.provider_prompt_path) {
        prompt.sources.fingerprints_not_applicable = true;
    } else {
        prompt.sources.fingerprints = instruction_files_fingerprint(reload.config_dir, reload.working_dir, {});
        prompt.sources.fingerprints_config_dir = reload.config_dir;
        prompt.sources.fingerprints_not_applicable = false;
    }
    std::string block = instructions;
    if (!reload.skill_roots.empty()) {
        prompt.skills = skill_set_build(reload.skill_roots, reload.working_dir);
        std::string section = skills_section_render(prompt.skills.merged, reload.working_dir);
        prompt_section_grow(prompt.sections, SKILLS_SECTION, section.size());
        // The section's own blank line goes only when the instructions stand before it, with a
        // blank line of their own between.
        std::string_view rest = section;
        if (!block.empty() && rest.starts_with("\n\n"))
            rest.remove_prefix(2);
        if (!rest.empty()) {
            if (!block.empty())
                block += "\n\n";
            block += rest;
        }
    }

    if (tools.code_index_decision == CodeIndexDecision::Undecided)
        tools.code_index_decision = CodeIndexDecision::Ask;

    // A block already cached is used as it stands, even for a new working directory; one built
    // here stays with the caller for later use.
    if (!prompt.env_block && prompt.env_builder)
        prompt.env_block = prompt.env_builder(reload.working_dir, unix_seconds);

    // Taken off before the offset is resolved, so that the insertion and the environment block
    // both land ahead of it.
    const bool took_off = prompt.follow_ups_on || prompt_sections_has(prompt.sections, FOLLOW_UPS_SECTION);
    if (took_off)
        follow_ups_instruction_remove(prompt.system_prompt, prompt.sections);

    size_t at = insertion_point(prompt.system_prompt, reload.insertion_offset);
    // A block of skills alone skips this, because its section keeps its own leading blank line.
    if (!instructions.empty())
        at = instructions_blank_line_before(prompt.system_prompt, at);
    prompt.system_prompt.insert(at, block);
    // The span covers the instructions only: 400 bytes of instructions and 900 of skills inserted
    // at 2000 are recorded as 2000 and 400.
    prompt.inserted = InsertedSpan{at, instructions.size()};
    if (prompt.env_block && !prompt.env_block->empty()) {
        if (!prompt.system_prompt.empty())
            prompt.system_prompt += "\n\n";
        prompt.system_prompt += *prompt.env_block;
    }

    if (tools_then)
        tools_then();
    if (took_off)
        follow_ups_instruction_append(prompt.system_prompt, prompt.sections);
    system_prompt_announce(prompt.sources, std::nullopt, reload.working_dir);
}

} // namespace quarnel::agent
