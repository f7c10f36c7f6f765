/*
 * Finds and reads the provider's prompt or the personal and project instruction files, joins them
 * into one block, and tells the person when their make-up changes. project_instructions_load tries
 * the provider prompt first and turns to the instruction files when it gets no text from one.
 * instructions_block_compose records that load in the context of InstructionSources and publishes
 * the block through SharedInstructions, whose mutex serves readers on other threads.
 * system_prompt_source_current answers from that context, or from the disk while a reload waits,
 * and system_prompt_announce compares the answer with what was last told.
 */
#include "agent/instruction_files.h"

#include "agent/repo_probe.h"
#include "state/fs/text_file.h"
#include "state/lang/lang.h"
#include "state/lang/ui_text.h"
#include "text/utf8.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> read_bytes(const fs::path& path)
{
    auto bytes = state::read_text_file(path.string(), INSTRUCTION_FILE_READ_MAX_BYTES);
    if (!bytes)
        return std::nullopt;
    return std::move(*bytes);
}

std::optional<std::string> read_utf8(const fs::path& path)
{
    auto bytes = read_bytes(path);
    // One invalid sequence makes the whole file count as unreadable; nothing is replaced or
    // repaired.
    if (!bytes || !text::utf8_is_valid(*bytes))
        return std::nullopt;
    return bytes;
}

// Keeps at most `limit` bytes, cut before a character the limit would split, and says so.
void cap_text(std::string& text, size_t limit)
{
    if (text.size() <= limit)
        return;
    // With a limit of 10 and a three-byte character at bytes 9 to 11, the cut steps back from 10
    // to 9. The note comes on top, so the result can be longer than `limit`.
    size_t cut = limit;
    while (cut > 0 && !text::utf8_is_char_boundary(text, cut))
        --cut;
    text.resize(cut);
    text += FILE_CUT_NOTE;
}

// The key becomes a file name, so separators and dots are refused: "../x" fails at its first
// character.
bool key_is_safe(std::string_view key)
{
    if (key.empty())
        return false;
    for (char c : key) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

fs::path project_dir_of(const fs::path& working_dir, const std::optional<fs::path>& root)
{
    // Outside a repository the working directory stands in for the project.
    return root ? *root : working_dir;
}

SystemPromptSource source_from_files(const FoundInstructionFiles& found)
{
    SystemPromptSource source;
    if (found.personal_file)
        source.paths.push_back(*found.personal_file);
    // The personal file goes first, the order project_instructions_load also lists them in;
    // system_prompt_source_equal compares position by position, so another order would pass for a
    // change.
    source.paths.insert(source.paths.end(), found.project_files.begin(), found.project_files.end());
    return source;
}

} // namespace

bool system_prompt_source_equal(const SystemPromptSource& a, const SystemPromptSource& b)
{
    if (a.kind != b.kind || a.paths.size() != b.paths.size())
        return false;
    for (size_t i = 0; i < a.paths.size(); ++i)
        if (!path_components_equal(a.paths[i], b.paths[i]))
            return false;
    return true;
}

bool PathComponentsLess::operator()(const fs::path& a, const fs::path& b) const
{
    return path_components_compare(a, b) < 0;
}

// The three overloads must agree on one order, or a map sorted by the first would miss entries
// when searched by text.
bool PathComponentsLess::operator()(std::string_view a, const fs::path& b) const
{
    return path_text_components_compare(a, b.native()) < 0;
}

bool PathComponentsLess::operator()(const fs::path& a, std::string_view b) const
{
    return path_text_components_compare(a.native(), b) < 0;
}

void SharedInstructions::publish(std::string block)
{
    // The string is built before the lock is taken, so readers wait only for the pointer to be
    // exchanged.
    auto text = std::make_shared<const std::string>(std::move(block));
    const std::lock_guard lock(m_mutex);
    m_text = std::move(text);
}

std::shared_ptr<const std::string> SharedInstructions::current() const
{
    // The caller gets a share of the text, which outlives a later publish. It is not null even
    // before the first one, as the slot starts with an empty string.
    const std::lock_guard lock(m_mutex);
    return m_text;
}

std::optional<fs::path> system_prompt_file_path(const std::optional<fs::path>& config_dir, const fs::path& project_dir,
                                                std::string_view provider_key)
{
    if (!key_is_safe(provider_key))
        return std::nullopt;
    const std::string file = std::string(provider_key) + ".md";
    fs::path candidate = project_dir / ".quarnel" / "system" / file;
    // The project's prompt goes to the model unasked: one reached through a link out of the
    // project is not taken.
    if (exists_as_file(candidate) && path_resolves_inside(project_dir, candidate))
        return candidate;
    // Also reached when the project's file exists but resolves outside the project.
    if (config_dir) {
        candidate = *config_dir / "system" / file;
        if (exists_as_file(candidate))
            return candidate;
    }
    return std::nullopt;
}

std::optional<std::string> instruction_file_read_shown(const fs::path& path)
{
    std::optional<std::string> text = read_utf8(path);
    if (text)
        cap_text(*text, INSTRUCTION_FILE_MAX_BYTES);
    return text;
}

std::string project_instructions_render(std::span<const fs::path> paths)
{
    std::string out;
    for (const fs::path& path : paths) {
        auto text = read_utf8(path);
        if (!text)
            continue;
        cap_text(*text, INSTRUCTION_FILE_MAX_BYTES);
        // The test is on the output, not on the position, so a skipped first file leaves no blank
        // lines at the start.
        if (!out.empty())
            out += "\n\n";
        out += "# ";
        out += path.string();
        out += "\n\n";
        out += *text;
    }
    return out;
}

ProjectInstructions project_instructions_load(const std::optional<fs::path>& config_dir, const fs::path& working_dir,
                                              std::string_view provider_key)
{
    ProjectInstructions loaded;
    loaded.repo_root = git_dir_probe(working_dir);
    const fs::path project_dir = project_dir_of(working_dir, loaded.repo_root);
    if (auto prompt_path = system_prompt_file_path(config_dir, project_dir, provider_key)) {
        // A prompt that was found but cannot be read as UTF-8 falls through to the instruction
        // files, with `provider_prompt_path` still unset.
        if (auto text = read_utf8(*prompt_path)) {
            cap_text(*text, PROVIDER_PROMPT_MAX_BYTES);
            loaded.provider_prompt_path = std::move(*prompt_path);
            loaded.provider_prompt_text = std::move(*text);
            return loaded;
        }
    }
    const FoundInstructionFiles found = project_instructions_find(config_dir, working_dir, loaded.repo_root);
    if (found.personal_file) {
        loaded.personal_text = project_instructions_render(std::span(&*found.personal_file, 1));
        // The list holds the files that were found, even one the rendering passed over as
        // unreadable.
        loaded.instruction_files.push_back(*found.personal_file);
    }
    loaded.project_text = project_instructions_render(found.project_files);
    loaded.instruction_files.insert(loaded.instruction_files.end(), found.project_files.begin(),
                                    found.project_files.end());
    return loaded;
}

std::string instructions_block_compose(InstructionSources& sources, PromptSections& sections,
                                       std::string_view provider_key, const ProjectInstructions& loaded,
                                       const std::optional<fs::path>& config_dir)
{
    // Empty parts set their size too, so a section absent from this load does not keep the size of
    // an earlier one. The blank lines between parts are in no section's size.
    prompt_section_set_size(sections, YOUR_RULES_SECTION, loaded.personal_text.size());
    prompt_section_set_size(sections, PROJECT_RULES_SECTION, loaded.project_text.size());
    prompt_section_set_size(sections, PROVIDER_PROMPT_SECTION, loaded.provider_prompt_text.size());

    std::string block;
    for (const std::string* part : {&loaded.personal_text, &loaded.project_text, &loaded.provider_prompt_text}) {
        if (part->empty())
            continue;
        if (!block.empty())
            block += "\n\n";
        block += *part;
    }

    PromptContext& context = sources.context;
    context.provider_key = std::string(provider_key);
    context.block = block;
    context.config_dir = config_dir;
    context.repo_root = loaded.repo_root;
    context.provider_prompt_path = loaded.provider_prompt_path;
    // Under a provider prompt the earlier load stays in `cached` untouched.
    if (!loaded.provider_prompt_path)
        context.cached = loaded;
    sources.shared->publish(block);
    return block;
}

SystemPromptSource system_prompt_source_current(const InstructionSources& sources,
                                                const std::optional<PendingSourceInputs>& pending)
{
    if (!pending) {
        const PromptContext& context = sources.context;
        // Tested before `cached`, which may still hold a load from before the provider prompt came
        // into use.
        if (context.provider_prompt_path)
            return {SystemPromptSource::Kind::ProviderPrompt, {*context.provider_prompt_path}};
        if (context.cached)
            return {SystemPromptSource::Kind::InstructionFiles, context.cached->instruction_files};
        return {};
    }
    // While a reload waits, its own inputs are looked up on disk, the provider prompt before the
    // instruction files as in the load; `sources` still describes the last composition and is not
    // consulted.
    const std::optional<fs::path> root = git_dir_probe(pending->working_dir);
    if (auto prompt_path =
            system_prompt_file_path(pending->config_dir, project_dir_of(pending->working_dir, root), pending->provider_key))
        return {SystemPromptSource::Kind::ProviderPrompt, {std::move(*prompt_path)}};
    return source_from_files(project_instructions_find(pending->config_dir, pending->working_dir, root));
}

std::string system_prompt_describe(const SystemPromptSource& source, const fs::path& working_dir)
{
    if (source.kind == SystemPromptSource::Kind::ProviderPrompt && !source.paths.empty())
        return state::translate_filled("system prompt: {} (instead of AGENTS.md)",
                                {path_for_display(source.paths.front(), working_dir)});
    if (source.paths.empty())
        return state::ui_text("system prompt: built-in, no AGENTS.md");
    std::string list;
    for (const fs::path& path : source.paths) {
        if (!list.empty())
            list += ", ";
        list += path_for_display(path, working_dir);
    }
    return state::translate_filled("system prompt: built-in + {}", {list});
}

void system_prompt_announce(InstructionSources& sources, const std::optional<PendingSourceInputs>& pending,
                            const fs::path& working_dir)
{
    // Without a first description there is nothing to compare with, and the dereference below
    // relies on this return.
    if (!sources.announced)
        return;
    SystemPromptSource current = system_prompt_source_current(sources, pending);
    if (system_prompt_source_equal(current, *sources.announced))
        return;
    sources.notices.push_back(system_prompt_describe(current, working_dir));
    // Moving the record on keeps the same make-up from being told again at the next call.
    // `current` is given away here, so the description has to be made first.
    sources.announced = std::move(current);
}

} // namespace quarnel::agent
