// agent/instruction_scan.cpp: the finding and fingerprinting half of agent/instruction_files.h.
// Every request of a session scans the instruction files again, up to the repository's root from
// a working directory that may lie many folders below it; the folders are reached one from the
// other through open handles, and a file is read only when its facts say it may have changed.
#include "agent/instruction_files.h"

#include "agent/repo_probe.h"
#include "platform/dir_lookup.h"
#include "platform/file_stat.h"
#include "state/fs/text_file.h"
#include "state/hash/fnv.h"
#include "text/packed_texts.h"

#include <algorithm>

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

constexpr auto PICK_NAMES = text::pack_texts([] {
    return std::to_array<std::string_view>({"AGENTS.md", "CLAUDE.md"});
});

struct Picked {
    std::string_view name;
    platform::HandleFacts facts; // links followed
};

// The folder's AGENTS.md when it is there and not a folder, else its CLAUDE.md.
std::optional<Picked> pick_at(const platform::Fd& dir)
{
    for (std::string_view name : PICK_NAMES) {
        Result<platform::HandleFacts> facts = platform::entry_facts_followed_at(dir, name);
        if (facts && facts->type != platform::EntryType::Directory)
            return Picked{name, *facts};
    }
    return std::nullopt;
}

Result<platform::Fd> open_folder(const fs::path& dir)
{
    return platform::open_directory_lookup(dir.empty() ? fs::path(".") : dir);
}

bool facts_match(const InstructionFileCache::Entry& entry, const platform::HandleFacts& facts)
{
    return entry.device == facts.device && entry.inode == facts.inode && entry.size == facts.size &&
           entry.modified_ns == facts.modified_ns && entry.changed_ns == facts.changed_ns;
}

// One scan's use of the cache: what it met is kept for the next scan, nothing else.
class CachePass {
public:
    explicit CachePass(InstructionFileCache* cache) : m_cache(cache)
    {
        if (!cache)
            return;
        const int64_t now = cache->clock ? cache->clock() : platform::file_clock_ns();
        m_settled_before = now - INSTRUCTION_FILE_SETTLE_NS;
        cache->files_read = 0;
    }
    ~CachePass()
    {
        if (m_cache)
            m_cache->entries = std::move(m_kept);
    }
    CachePass(const CachePass&) = delete;
    CachePass& operator=(const CachePass&) = delete;

    // The working directory and its ancestors, innermost first.
    const std::vector<fs::path>& levels(const fs::path& working_dir)
    {
        if (!m_cache) {
            m_levels = lexical_ancestors(working_dir);
            return m_levels;
        }
        if (m_cache->levels.empty() || m_cache->levels_of != working_dir.native()) {
            m_cache->levels = lexical_ancestors(working_dir);
            m_cache->levels_of = working_dir.native();
        }
        return m_cache->levels;
    }

    // The fingerprint the cache trusts for the file at `path` whose facts were just seen.
    std::optional<FileFingerprint> known(const std::string& path, const platform::HandleFacts& seen)
    {
        if (!m_cache)
            return std::nullopt;
        const auto found = m_cache->entries.find(path);
        if (found == m_cache->entries.end() || !found->second.settled || !facts_match(found->second, seen))
            return std::nullopt;
        m_kept.insert_or_assign(path, found->second);
        return FileFingerprint{found->second.content_hash, seen.modified_ns};
    }

    // Reads the file `name` in the open folder `dir` and hashes its bytes.
    std::optional<FileFingerprint> read(const platform::Fd& dir, std::string_view name, const std::string& path,
                                        const platform::HandleFacts& seen)
    {
        // Only a regular file is read: a pipe or a device named like one is no instruction file.
        if (seen.type != platform::EntryType::File)
            return std::nullopt;
        Result<platform::Fd> file = platform::open_read_only_at(dir, name);
        if (!file)
            return std::nullopt;
        const Result<platform::HandleFacts> facts = platform::handle_facts(*file);
        if (!facts)
            return std::nullopt;
        const std::optional<std::string> bytes = state::open_regular_file_read(*file, INSTRUCTION_FILE_READ_MAX_BYTES);
        if (!bytes)
            return std::nullopt;
        const uint64_t hash = state::fnv1a_64(*bytes);
        if (m_cache) {
            ++m_cache->files_read;
            m_kept.insert_or_assign(path,
                                    InstructionFileCache::Entry{facts->device, facts->inode, facts->size,
                                                                facts->modified_ns, facts->changed_ns, hash,
                                                                facts->changed_ns < m_settled_before});
        }
        return FileFingerprint{hash, facts->modified_ns};
    }

    std::optional<FileFingerprint> fingerprint(const platform::Fd& dir, std::string_view name, const std::string& path,
                                               const platform::HandleFacts& seen)
    {
        if (std::optional<FileFingerprint> cached = known(path, seen))
            return cached;
        return read(dir, name, path, seen);
    }

private:
    InstructionFileCache* m_cache;
    int64_t m_settled_before = 0;
    std::unordered_map<std::string, InstructionFileCache::Entry> m_kept;
    std::vector<fs::path> m_levels;
};

struct LevelFacts {
    bool git = false;
    std::optional<Picked> pick;
};

// What each level holds, the folders reached one from the other from the top down.
std::vector<LevelFacts> levels_probe(std::span<const fs::path> levels, bool with_git)
{
    std::vector<LevelFacts> facts(levels.size());
    ancestors_walk_down(levels, [&](size_t level, const platform::Fd* dir) {
        if (!dir)
            return;
        if (with_git)
            facts[level].git = git_entry_at(*dir);
        facts[level].pick = pick_at(*dir);
    });
    return facts;
}

// How many of the levels (innermost first) the upward search passes before it leaves the stop.
size_t levels_within(std::span<const fs::path> levels, const fs::path& stop)
{
    const auto outside = std::ranges::find_if(levels, [&](const fs::path& dir) { return !path_starts_with(dir, stop); });
    return size_t(outside - levels.begin());
}

// A project's instruction file reaches the model without the permission gate, so a link that
// leads out of the project (a repository can hold one to a file of the person's, or to
// /proc/self/environ) is no instruction file; the first `within` levels are the project's.
void picks_keep_inside(std::span<const fs::path> levels, size_t within, std::vector<LevelFacts>& facts)
{
    for (size_t level = 0; level < within; ++level) {
        std::optional<Picked>& pick = facts[level].pick;
        if (!pick)
            continue;
        const fs::path path = levels[level] / pick->name;
        const Result<std::optional<platform::EntryType>> type = platform::entry_type(path);
        if (type && *type && **type != platform::EntryType::Symlink)
            continue;
        if (!path_resolves_inside(levels[within - 1], path))
            pick.reset();
    }
}

// The personal file, unless it is one of the project files; fingerprinted when a pass is given.
template <class Projects, class PathOf>
std::optional<fs::path> personal_find(const std::optional<fs::path>& config_dir, const Projects& projects,
                                      const PathOf& path_of, CachePass* pass, std::optional<FileFingerprint>& print)
{
    if (!config_dir)
        return std::nullopt;
    Result<platform::Fd> dir = open_folder(*config_dir);
    if (!dir)
        return std::nullopt;
    std::optional<Picked> personal = pick_at(*dir);
    if (!personal)
        return std::nullopt;
    fs::path path = *config_dir / personal->name;
    for (const auto& project : projects)
        if (path_text_components_compare(path_of(project), path.native()) == 0)
            return std::nullopt;
    if (pass)
        print = pass->fingerprint(*dir, personal->name, path.native(), personal->facts);
    return path;
}

// `dir / name` as a path spells it, without making a path: a separator between them unless the
// folder is empty or ends with one.
std::string joined_spelling(const std::string& dir, std::string_view name)
{
    std::string joined;
    joined.reserve(dir.size() + 1 + name.size());
    joined = dir;
    if (!dir.empty() && dir.back() != '/')
        joined += '/';
    joined += name;
    return joined;
}

std::optional<FileFingerprint> fingerprint_by_path(const fs::path& path, CachePass& pass)
{
    const fs::path name = path.filename();
    if (name.empty())
        return std::nullopt;
    Result<platform::Fd> dir = open_folder(path.parent_path());
    if (!dir)
        return std::nullopt;
    Result<platform::HandleFacts> facts = platform::entry_facts_followed_at(*dir, name.native());
    if (!facts)
        return std::nullopt;
    return pass.fingerprint(*dir, name.native(), path.native(), *facts);
}

} // namespace

std::optional<fs::path> project_instructions_pick(const fs::path& dir)
{
    Result<platform::Fd> handle = open_folder(dir);
    if (!handle)
        return std::nullopt;
    std::optional<Picked> picked = pick_at(*handle);
    if (!picked)
        return std::nullopt;
    return dir / picked->name;
}

FoundInstructionFiles project_instructions_find(const std::optional<fs::path>& config_dir, const fs::path& working_dir,
                                                const std::optional<fs::path>& repo_root)
{
    FoundInstructionFiles found;
    found.repo_root = repo_root;
    std::vector<fs::path> levels = lexical_ancestors(working_dir);
    levels.resize(levels_within(levels, repo_root ? *repo_root : working_dir));
    std::vector<LevelFacts> facts = levels_probe(levels, false);
    picks_keep_inside(levels, levels.size(), facts);
    for (size_t level = levels.size(); level-- > 0;)
        if (facts[level].pick)
            found.project_files.push_back(levels[level] / facts[level].pick->name);
    std::optional<FileFingerprint> unused;
    found.personal_file =
        personal_find(config_dir, found.project_files, [](const fs::path& path) -> const std::string& { return path.native(); },
                      nullptr, unused);
    return found;
}

std::optional<FileFingerprint> file_fingerprint(const fs::path& path)
{
    CachePass pass(nullptr);
    return fingerprint_by_path(path, pass);
}

std::vector<ScannedInstructionFile> instruction_file_prints(const std::optional<fs::path>& config_dir,
                                                            const fs::path& working_dir, std::span<const fs::path> extra,
                                                            InstructionFileCache* cache)
{
    CachePass pass(cache);
    const std::vector<fs::path>& levels = pass.levels(working_dir);
    // One walk answers both questions: where the repository's root is (the nearest level with a
    // `.git`) and which levels hold an instruction file.
    std::vector<LevelFacts> facts = levels_probe(levels, true);
    const auto root = std::ranges::find_if(facts, [](const LevelFacts& level) { return level.git; });
    const size_t within = levels_within(levels, root == facts.end() ? working_dir : levels[size_t(root - facts.begin())]);
    picks_keep_inside(levels, within, facts);

    struct Found {
        size_t level;
        std::string path;
        std::optional<FileFingerprint> print;
    };
    std::vector<Found> project;
    bool unread = false;
    for (size_t level = within; level-- > 0;)
        if (const std::optional<Picked>& pick = facts[level].pick) {
            std::string path = joined_spelling(levels[level].native(), pick->name);
            std::optional<FileFingerprint> print = pass.known(path, pick->facts);
            unread = unread || !print;
            project.push_back({level, std::move(path), print});
        }
    if (unread) {
        // The files the cache cannot vouch for are read through their folders' handles.
        std::vector<Found*> of_level(within, nullptr);
        for (Found& found : project)
            of_level[found.level] = &found;
        ancestors_walk_down(std::span(levels).first(within), [&](size_t level, const platform::Fd* dir) {
            Found* found = of_level[level];
            if (dir && found && !found->print)
                found->print = pass.read(*dir, facts[level].pick->name, found->path, facts[level].pick->facts);
        });
    }

    std::vector<ScannedInstructionFile> prints;
    std::optional<FileFingerprint> personal_print;
    std::optional<fs::path> personal =
        personal_find(config_dir, project, [](const Found& found) -> const std::string& { return found.path; }, &pass,
                      personal_print);
    if (personal && personal_print)
        prints.push_back({std::move(*personal).native(), *personal_print});
    for (Found& found : project)
        if (found.print)
            prints.push_back({std::move(found.path), *found.print});
    for (const fs::path& path : extra)
        if (std::optional<FileFingerprint> print = fingerprint_by_path(path, pass))
            prints.push_back({path.native(), *print});
    return prints;
}

bool instruction_file_prints_match(const InstructionFingerprints& held, std::span<const ScannedInstructionFile> prints)
{
    if (held.size() != prints.size())
        return false;
    for (const ScannedInstructionFile& file : prints) {
        const auto found = held.find(std::string_view(file.path));
        if (found == held.end() || found->second != file.print)
            return false;
    }
    return true;
}

InstructionFingerprints instruction_files_fingerprint(const std::optional<fs::path>& config_dir,
                                                      const fs::path& working_dir, std::span<const fs::path> extra,
                                                      InstructionFileCache* cache)
{
    InstructionFingerprints prints;
    for (ScannedInstructionFile& file : instruction_file_prints(config_dir, working_dir, extra, cache))
        prints.insert_or_assign(fs::path(std::move(file.path)), file.print);
    return prints;
}

} // namespace quarnel::agent
