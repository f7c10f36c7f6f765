/*
 * Decides which units of a session profile can serve in another tree. unit_read loads a unit's
 * fingerprint; unit_check then tests its recorded files and follows its dependencies through the
 * context's fingerprint map, which must be filled beforehand. Verdicts are kept in the units
 * themselves, refusals are counted in the shared outcome, and approved indices are appended to the
 * seedable list. Doubt counts against a unit: what cannot be read or is too large to scan is
 * refused.
 */
#include "agent/swarm/seed/seed_units.h"

#include "platform/file.h"
#include "platform/file_read.h"
#include "text/utf8.h"

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

// The files of a fingerprint directory are a few hundred bytes; a build script's recorded
// output can be long but not this long.
constexpr size_t FINGERPRINT_MAX_BYTES = 16u << 20;
constexpr size_t RUN_OUTPUT_MAX_BYTES = 64u << 20;
constexpr uint64_t OUT_DIR_BUDGET = 64u << 20;

enum class Refusal : uint8_t { None, Naming, Stale, Unreadable };


// The output with every occurrence of the recorded root cut out.
std::string without_root(std::string_view output, std::string_view root)
{
    // An empty root would match at each position and advance by nothing, so the loop below would
    // never end.
    if (root.empty())
        return std::string(output);
    std::string out;
    out.reserve(output.size());
    for (size_t i = 0; i < output.size();) {
        if (output.substr(i, root.size()) == root) {
            i += root.size();
        } else {
            out.push_back(output[i]);
            ++i;
        }
    }
    return out;
}

// Checks a build script's run: its recorded output, then the files it generated. Nested units keep
// the output in `run/stdout`, the others in `output`; both have `out` directly below the base.
Refusal check_run(const SeedContext& context, const SeedUnit& unit)
{
    const fs::path base = context.profile_dir / unit_build_dir(unit);
    const bool nested = unit.kind == UnitKind::Nested;
    const fs::path run = nested ? base / "run" : base;
    const std::optional<std::string> output = seed_file_read(run / (nested ? "stdout" : "output"), RUN_OUTPUT_MAX_BYTES, SeedRead::Bytes);
    const std::optional<std::string> root = seed_file_read(run / "root-output", RUN_OUTPUT_MAX_BYTES, SeedRead::Bytes);
    if (!output || !root)
        return Refusal::Unreadable;
    // The script's own output directory lies in the session's tree and may well be printed.
    // Cutting the recorded root first means only other mentions of the session refuse the unit.
    if (mentions_session_path(without_root(*output, *root), context.forms))
        return Refusal::Naming;
    // Each unit starts with a full budget, which the scan draws down across all its
    // subdirectories.
    uint64_t budget = OUT_DIR_BUDGET;
    switch (out_dir_scan(base / "out", context.forms, budget, context.deadline)) {
    case OutScan::Clean:
        return Refusal::None;
    case OutScan::NamesSession:
        return Refusal::Naming;
    case OutScan::Error:
        return Refusal::Unreadable;
    }
    return Refusal::Unreadable;
}

// Checks a compiled unit by its dep-info and fills `outputs` with the files to place. They stay
// empty for nested units and build-script compiles.
Refusal check_compiled(const SeedContext& context, SeedUnit& unit, std::vector<SeedOutput>& outputs)
{
    const std::optional<DepInfoDir> where = dep_info_dir(unit);
    if (!where)
        return Refusal::Unreadable;
    const std::optional<DepInfo> info = dep_info_read(context.profile_dir, unit, context.forms);
    if (!info)
        return Refusal::Unreadable;
    if (info->env_names_session)
        return Refusal::Naming;
    // The first dependency stands for the whole list: a relative path means sources inside the
    // session's tree, which may have been edited since the build. When it is absolute, no times
    // are compared.
    if (!info->deps.empty() && fs::path(info->deps.front()).is_relative() && !unit_fresh(context, unit, info->deps))
        return Refusal::Stale;
    if (unit.kind == UnitKind::Nested)
        return Refusal::None;
    // Tested before the clearing below, so a build-script compile must still have its files
    // present.
    outputs = unit_outputs(context.profile_dir, where->dir, where->target, unit.hash);
    if (outputs.empty())
        return Refusal::Unreadable;
    // A build-script compile's files live in its build directory, which is placed whole.
    if (!where->dir.empty() && *where->dir.begin() == "build")
        outputs.clear();
    return Refusal::None;
}

} // namespace

std::string unit_label(const SeedUnit& unit) { return unit.name + " " + unit.stem; }

std::vector<std::string> json_stems(const fs::path& dir)
{
    // A failed listing is not reported; unit_read sees an empty list and yields no unit.
    std::vector<std::string> stems;
    (void)platform::list_directory(dir, SEED_LIST_LIMIT, [&](const platform::DirEntry& entry) {
        if (entry.name.size() >= 5 && entry.name.ends_with(".json") && text::utf8_is_valid(entry.name))
            stems.push_back(entry.name.substr(0, entry.name.size() - 5));
        return true;
    });
    return stems;
}

std::optional<SeedUnit> unit_read(const fs::path& profile_dir, std::string_view name, std::string_view hash,
                                  UnitKind kind)
{
    const fs::path dir = profile_dir / unit_fingerprint_dir(kind, name, hash);
    const std::vector<std::string> stems = json_stems(dir);
    // With two stems there would be no telling which one the unit stands for, so anything but
    // exactly one is turned down.
    if (stems.size() != 1)
        return std::nullopt;
    SeedUnit unit;
    unit.name = std::string(name);
    unit.hash = std::string(hash);
    unit.kind = kind;
    unit.stem = stems.front();
    std::optional<std::string> fp_hash = seed_file_read(dir / unit.stem, FINGERPRINT_MAX_BYTES, SeedRead::Utf8);
    if (!fp_hash)
        return std::nullopt;
    const Result<platform::PathFacts> facts = platform::path_facts(dir / unit.stem, platform::FollowLinks::Yes);
    if (!facts)
        return std::nullopt;
    std::optional<std::string> json = seed_file_read(dir / (unit.stem + ".json"), FINGERPRINT_MAX_BYTES, SeedRead::Utf8);
    // The hash text is the key by which dependent units look this one up, so a malformed one is
    // rejected here.
    if (!json || !is_hex16(*fp_hash))
        return std::nullopt;
    unit.fp_hash = std::move(*fp_hash);
    unit.fp_time = facts->modified_ns;
    unit.fp_json = std::move(*json);
    return unit;
}

// Equal times count as fresh: with a stamp of 200, a source at 200 passes and one at 201 fails. A
// missing source or stamp makes the unit not fresh. An absolute path in `deps` replaces the
// session root when joined.
bool unit_fresh(const SeedContext& context, const SeedUnit& unit, const std::vector<std::string>& deps)
{
    const fs::path stamp_path =
        context.profile_dir / unit_fingerprint_dir(unit.kind, unit.name, unit.hash) / ("dep-" + unit.stem);
    const Result<platform::PathFacts> stamp = platform::path_facts(stamp_path, platform::FollowLinks::Yes);
    if (!stamp)
        return false;
    for (const std::string& dep : deps) {
        const Result<platform::PathFacts> facts = platform::path_facts(context.session_root / dep, platform::FollowLinks::Yes);
        if (!facts || facts->modified_ns > stamp->modified_ns)
            return false;
    }
    return true;
}

std::vector<SeedOutput> unit_outputs(const fs::path& profile_dir, const fs::path& dep_dir, std::string_view target,
                                     std::string_view hash)
{
    std::string name_target(target);
    // Crate names in file names use underscores: target `my-lib` with prefix "lib" and suffix
    // ".rlib" gives "libmy_lib-HASH.rlib".
    for (char& c : name_target)
        if (c == '-')
            c = '_';
    std::vector<SeedOutput> outputs;
    for (const ArtefactPattern& row : ARTEFACT_PATTERNS) {
        std::string file(row.prefix);
        file += name_target;
        file += '-';
        file += hash;
        file += row.suffix;
        const fs::path relative = dep_dir / file;
        const Result<std::optional<platform::EntryType>> type = platform::entry_type(profile_dir / relative);
        // Patterns with no regular file on disk are simply skipped, since a unit yields only some
        // of the kinds; the caller decides what an empty result means.
        if (type && *type == platform::EntryType::File)
            outputs.push_back(SeedOutput{relative, row.may_link});
    }
    return outputs;
}

OutScan out_dir_scan(const fs::path& dir, const std::vector<std::string>& forms, uint64_t& budget,
                     std::chrono::steady_clock::time_point deadline)
{
    std::vector<platform::DirEntry> entries;
    const Result<void> listing = platform::list_directory(dir, SEED_LIST_LIMIT, [&](const platform::DirEntry& entry) {
        entries.push_back(entry);
        return true;
    });
    // A script that generated nothing may have no directory at all, which is no reason to refuse
    // it.
    if (!listing)
        return listing.error().kind() == ErrorKind::NotFound ? OutScan::Clean : OutScan::Error;
    for (const platform::DirEntry& entry : entries) {
        // A huge tree of small files must not hold the seeding past its deadline.
        if (std::chrono::steady_clock::now() > deadline)
            return OutScan::Error;
        const fs::path path = dir / entry.name;
        const Result<platform::PathFacts> facts = platform::path_facts(path, platform::FollowLinks::Yes);
        if (!facts)
            return OutScan::Error;
        // The entry's own type is used here, so links to directories are not descended into and a
        // link cycle cannot trap the recursion.
        if (entry.type == platform::EntryType::Directory) {
            const OutScan inner = out_dir_scan(path, forms, budget, deadline);
            if (inner != OutScan::Clean)
                return inner;
            continue;
        }
        // A FIFO, device or socket (itself or behind a link) holds no generated file, and reading
        // one could block or never end.
        if (facts->type != platform::EntryType::File && facts->type != platform::EntryType::Directory)
            continue;
        // The budget is shared by reference with the recursion: of 64 MiB, a 40 MiB file leaves
        // 24, and a following 30 MiB file ends the scan as an error.
        if (facts->size > budget)
            return OutScan::Error; // too much to read
        budget -= facts->size;
        const std::optional<std::string> bytes = seed_file_read(path, size_t(facts->size), SeedRead::Bytes);
        if (!bytes)
            return OutScan::Error;
        if (mentions_session_path(*bytes, forms))
            return OutScan::NamesSession;
    }
    return OutScan::Clean;
}

// Walks the dependency graph depth first, with the unit's state as the memory of earlier verdicts.
// A unit is tested itself before its dependencies are followed.
bool unit_check(SeedContext& context, size_t i)
{
    SeedUnit& unit = context.units[i];
    if (unit.state == UnitCheckState::Approved)
        return true;
    if (unit.state == UnitCheckState::Refused)
        return false;
    // Setting the refusal first makes each early return below final, and ends a dependency cycle:
    // meeting the unit again returns false instead of recursing forever.
    unit.state = UnitCheckState::Refused; // under check until approved
    SeedOutcome& outcome = *context.outcome;
    std::vector<SeedOutput> outputs;
    Refusal refusal = Refusal::None;
    if (mentions_session_path(unit.fp_json, context.forms))
        refusal = Refusal::Naming;
    else if (unit.stem.starts_with("run-"))
        refusal = check_run(context, unit);
    else
        refusal = check_compiled(context, unit, outputs);
    switch (refusal) {
    case Refusal::None:
        break;
    case Refusal::Naming:
        outcome.units_naming.push_back(unit_label(unit));
        return false;
    case Refusal::Stale:
        outcome.stale += 1;
        return false;
    case Refusal::Unreadable:
        outcome.unreadable += 1;
        return false;
    }
    const std::optional<std::vector<std::string>> deps = fingerprint_deps_parse(unit.fp_json);
    if (!deps) {
        outcome.unreadable += 1;
        return false;
    }
    unit.outputs = std::move(outputs);
    for (const std::string& dep : *deps) {
        const auto found = context.fingerprint_map.find(dep);
        // A fingerprint that matches no unit read from this profile means the dependency has been
        // rebuilt or removed since, so this unit is counted as stale.
        if (found == context.fingerprint_map.end()) {
            outcome.stale += 1;
            return false;
        }
        // If A needs B and C, and C is stale, then B stays approved, C raises `stale` and A raises
        // `behind`. Each further unit needing C raises `behind` again, without C being rechecked.
        if (!unit_check(context, found->second)) {
            outcome.behind += 1;
            return false;
        }
    }
    context.units[i].state = UnitCheckState::Approved;
    // Appended only after the loop, so dependencies come before their dependents: B, C, then A.
    context.seedable.push_back(i);
    return true;
}

} // namespace quarnel::agent
