// agent/instruction_files.h: the instruction files of a session (the person's and the
// project's AGENTS.md, else CLAUDE.md) and the provider prompt that replaces them: found, read
// within their limits, composed into the instructions block of the system prompt, fingerprinted
// to notice edits, and described to the person whenever the make-up changes. Everything but the
// shared instructions slot belongs to the agent's thread.
#pragma once

#include "agent/prompt_sections.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quarnel::agent {

inline constexpr size_t INSTRUCTION_FILE_MAX_BYTES = 32768;
// Far beyond any instruction file (what is shown is cut much shorter), so a runaway file is not
// taken into memory whole.
inline constexpr size_t INSTRUCTION_FILE_READ_MAX_BYTES = 64u << 20;
inline constexpr size_t PROVIDER_PROMPT_MAX_BYTES = 65536;
inline constexpr std::string_view FILE_CUT_NOTE = "\n\n… file cut at the context limit …";

inline constexpr std::string_view YOUR_RULES_SECTION = "your rules";
inline constexpr std::string_view PROJECT_RULES_SECTION = "the project's rules";
inline constexpr std::string_view PROVIDER_PROMPT_SECTION = "the provider's prompt";

// One load of the instruction sources. With a provider prompt the personal and project parts are
// empty.
struct ProjectInstructions {
    std::string personal_text;
    std::string project_text;
    std::vector<std::filesystem::path> instruction_files; // personal first, then outermost to innermost
    std::optional<std::filesystem::path> provider_prompt_path;
    std::string provider_prompt_text;
    std::optional<std::filesystem::path> repo_root;
    bool operator==(const ProjectInstructions&) const = default;
};

// What the system prompt is made of besides its built-in parts.
struct SystemPromptSource {
    enum class Kind : uint8_t { ProviderPrompt, InstructionFiles };
    Kind kind = Kind::InstructionFiles;
    std::vector<std::filesystem::path> paths; // one path for a provider prompt
};
// Same kind and the same paths one by one, compared component-wise.
bool system_prompt_source_equal(const SystemPromptSource& a, const SystemPromptSource& b);

struct FileFingerprint {
    uint64_t content_hash = 0;          // FNV-1a 64 of every byte
    std::optional<int64_t> modified_ns; // nanoseconds since 1970; none when unreadable
    bool operator==(const FileFingerprint&) const = default;
};

// What each instruction file's bytes hashed to, with the facts the file had when they were read,
// so that a later scan reads only the files whose facts moved. An entry is trusted only when the
// file's last change lay further back, at the scan that read it, than the coarsest step of file
// times: two writes within one step can leave every fact as it was, and such a file is read again
// until it has been still for a while. One per session, on the agent's thread.
struct InstructionFileCache {
    struct Entry {
        uint64_t device = 0;
        uint64_t inode = 0;
        uint64_t size = 0;
        int64_t modified_ns = 0;
        int64_t changed_ns = 0;
        uint64_t content_hash = 0;
        bool settled = false;
    };
    std::unordered_map<std::string, Entry> entries; // the files of the last scan, by their spelling
    // The working directory of the last scan and its ancestors (spelling them out anew splits
    // every ancestor's path into its components, which for a deep folder costs more than the scan).
    std::string levels_of;
    std::vector<std::filesystem::path> levels;
    // The clock file times are stamped with (platform::file_clock_ns when unset); tests move it.
    std::function<int64_t()> clock;
    uint64_t files_read = 0; // by the last scan
};

// How long a file must have been still before its cached hash is trusted: file systems stamp
// times in steps of up to two seconds.
inline constexpr int64_t INSTRUCTION_FILE_SETTLE_NS = 2'000'000'000;

// Transparent: a map keyed by paths is searched by a path's text without making a path of it.
struct PathComponentsLess {
    using is_transparent = void;
    bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const;
    bool operator()(std::string_view a, const std::filesystem::path& b) const;
    bool operator()(const std::filesystem::path& a, std::string_view b) const;
};
using InstructionFingerprints = std::map<std::filesystem::path, FileFingerprint, PathComponentsLess>;

// The current instructions block, read by other parts of the session from any thread: a writer
// replaces the text, readers keep the text they took.
class SharedInstructions {
public:
    void publish(std::string block);
    std::shared_ptr<const std::string> current() const;

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<const std::string> m_text = std::make_shared<const std::string>();
};

// What the block was last built from.
struct PromptContext {
    std::string provider_key;
    std::string block;
    std::optional<std::filesystem::path> provider_prompt_path;
    std::optional<std::filesystem::path> config_dir;
    std::optional<std::filesystem::path> repo_root;
    // The last load without a provider prompt, kept while a provider prompt is in use.
    std::optional<ProjectInstructions> cached;
};

// The agent's record of its instruction sources.
struct InstructionSources {
    PromptContext context;
    std::optional<InstructionFingerprints> fingerprints;
    std::optional<std::filesystem::path> fingerprints_config_dir;
    bool fingerprints_not_applicable = false; // a provider prompt is in use
    InstructionFileCache fingerprint_cache;   // the opening notes' scans of every request
    // The make-up last told to the person; none until the first description.
    std::optional<SystemPromptSource> announced;
    std::vector<std::string> notices; // texts for the person, taken by the turn runner
    std::shared_ptr<SharedInstructions> shared = std::make_shared<SharedInstructions>();
};

// The inputs of a project-context reload that is waiting to be consumed.
struct PendingSourceInputs {
    std::optional<std::filesystem::path> config_dir;
    std::filesystem::path working_dir;
    std::string provider_key;
};

// The provider prompt `<project>/.quarnel/system/<key>.md`, else `<config>/system/<key>.md`; none for
// a key that is empty or holds anything but ASCII letters, digits, "-" and "_".
std::optional<std::filesystem::path> system_prompt_file_path(const std::optional<std::filesystem::path>& config_dir,
                                                             const std::filesystem::path& project_dir,
                                                             std::string_view provider_key);

// The directory's AGENTS.md when it is a file, else its CLAUDE.md, else none.
std::optional<std::filesystem::path> project_instructions_pick(const std::filesystem::path& dir);

struct FoundInstructionFiles {
    std::vector<std::filesystem::path> project_files; // outermost first
    std::optional<std::filesystem::path> personal_file;
    std::optional<std::filesystem::path> repo_root;
};
FoundInstructionFiles project_instructions_find(const std::optional<std::filesystem::path>& config_dir,
                                                const std::filesystem::path& working_dir,
                                                const std::optional<std::filesystem::path>& repo_root);

// "# PATH\n\nTEXT" per readable UTF-8 file, one blank line between; each text kept to 32768 bytes.
std::string project_instructions_render(std::span<const std::filesystem::path> paths);

ProjectInstructions project_instructions_load(const std::optional<std::filesystem::path>& config_dir,
                                              const std::filesystem::path& working_dir, std::string_view provider_key);

// Sets the section sizes, composes the block (personal, project, provider prompt, one blank line
// between), records what it was built from and publishes it in the shared slot.
std::string instructions_block_compose(InstructionSources& sources, PromptSections& sections,
                                       std::string_view provider_key, const ProjectInstructions& loaded,
                                       const std::optional<std::filesystem::path>& config_dir);

std::optional<FileFingerprint> file_fingerprint(const std::filesystem::path& path);
// An instruction file's text as the model is shown it: valid UTF-8 only, kept to 32768 bytes
// (cut at a character start) with the cut line after it; none when it cannot be read.
std::optional<std::string> instruction_file_read_shown(const std::filesystem::path& path);
// One file of a scan: its path spelled as its folder joined with its name, and its fingerprint.
struct ScannedInstructionFile {
    std::string path;
    FileFingerprint print;
};
// The fingerprints `instruction_files_fingerprint` collects, as a list in the order they are
// taken (the personal file, the project files outermost first, the extra paths), so that a caller
// comparing them with what it holds makes no path of them.
// With a cache, a file whose facts match its trusted entry is not read again, and the cache is
// left holding the files of this scan.
std::vector<ScannedInstructionFile> instruction_file_prints(const std::optional<std::filesystem::path>& config_dir,
                                                            const std::filesystem::path& working_dir,
                                                            std::span<const std::filesystem::path> extra,
                                                            InstructionFileCache* cache);
// Whether the prints hold exactly what the map holds.
bool instruction_file_prints_match(const InstructionFingerprints& held, std::span<const ScannedInstructionFile> prints);
InstructionFingerprints instruction_files_fingerprint(const std::optional<std::filesystem::path>& config_dir,
                                                      const std::filesystem::path& working_dir,
                                                      std::span<const std::filesystem::path> extra,
                                                      InstructionFileCache* cache = nullptr);

// The make-up as it stands: from the last composition, or computed afresh when a reload waits.
SystemPromptSource system_prompt_source_current(const InstructionSources& sources,
                                                const std::optional<PendingSourceInputs>& pending);

// "system prompt: ..." in the person's language; paths relative to the working directory when
// they lie under it.
std::string system_prompt_describe(const SystemPromptSource& source, const std::filesystem::path& working_dir);

// Queues the description for the person when the make-up changed since it was last told; nothing
// before the first description.
void system_prompt_announce(InstructionSources& sources, const std::optional<PendingSourceInputs>& pending,
                            const std::filesystem::path& working_dir);

} // namespace quarnel::agent
