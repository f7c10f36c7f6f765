/*
 * Locates and reads the build tool's records of a unit, using small parsers that match exact byte
 * patterns rather than general JSON or make syntax. dep_info_read chains most of the steps: the
 * stem gives a kind and target, these give a directory and file name, and the text found there
 * goes to dep_info_parse. An optional without a value means the record could not be used, which is
 * different from an empty dependency list.
 */
#include "agent/swarm/seed/seed_files.h"

#include "agent/swarm/seed/seed_outcome.h"
#include "state/fs/text_file.h"
#include "text/hex.h"
#include "text/number.h"
#include "text/packed_texts.h"
#include "text/utf8.h"

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

constexpr auto STEM_KINDS = text::pack_texts([] {
    return std::array<std::string_view, 6>{"lib", "bin", "integration-test", "example", "bench", "build-script"};
});
// Dep-info files list sources and env values; anything this large is not one.
constexpr size_t DEP_INFO_MAX_BYTES = 64u << 20;

// Takes one line off the front of `rest` and leaves `rest` empty after the last, which is what
// ends the caller's loop.
std::string_view dep_line_at(std::string_view& rest)
{
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

} // namespace

std::optional<std::string> seed_file_read(const fs::path& path, size_t max_bytes, SeedRead read)
{
    Result<std::string> bytes = state::read_text_file(path.string(), max_bytes);
    if (!bytes || (read == SeedRead::Utf8 && !text::utf8_is_valid(*bytes)))
        return std::nullopt;
    return std::move(*bytes);
}

fs::path unit_build_dir(const SeedUnit& unit)
{
    if (unit.kind == UnitKind::Nested)
        return fs::path("build") / unit.name / unit.hash;
    return fs::path("build") / (unit.name + "-" + unit.hash);
}

// For a nested unit this lies inside unit_build_dir, while for the other kind the two are separate
// trees that must be placed one by one.
fs::path unit_fingerprint_dir(UnitKind kind, std::string_view name, std::string_view hash)
{
    if (kind == UnitKind::Nested)
        return fs::path("build") / std::string(name) / std::string(hash) / "fingerprint";
    return fs::path(".fingerprint") / (std::string(name) + "-" + std::string(hash));
}

std::optional<StemSplit> stem_kind_split(std::string_view stem)
{
    // Each "test-" taken off shortens the stem, so this ends.
    while (stem.size() > 2) {
        // The dash after the kind is required, so `library-x` is not a `lib`. `test-lib-foo`
        // matches nothing at first, loses `test-` and then gives `lib` and `foo`, while `run-x`
        // gives none. The target is a view into the caller's stem.
        for (const std::string_view kind : STEM_KINDS)
            if (stem.size() > kind.size() && stem.starts_with(kind) && stem[kind.size()] == '-')
                return StemSplit{kind, stem.substr(kind.size() + 1)};
        if (!stem.starts_with("test-"))
            return std::nullopt;
        stem.remove_prefix(5);
    }
    return std::nullopt;
}

std::optional<DepInfoDir> dep_info_dir(const SeedUnit& unit)
{
    const std::optional<StemSplit> split = stem_kind_split(unit.stem);
    if (!split)
        return std::nullopt;
    DepInfoDir out;
    if (unit.kind == UnitKind::Nested)
        out.dir = unit_build_dir(unit) / "out";
    else if (split->kind == "example")
        out.dir = "examples";
    else if (split->kind == "build-script")
        out.dir = unit_build_dir(unit);
    else
        out.dir = "deps";
    out.target = std::string(split->target);
    for (char& c : out.target)
        if (c == '-')
            c = '_';
    return out;
}

DepInfo dep_info_parse(std::string_view text, const std::vector<std::string>& forms)
{
    DepInfo info;
    std::string_view rest = text;
    const std::string_view first = dep_line_at(rest);
    // The space is part of the separator, so a colon inside a path does not cut it unless a space
    // follows. A line without dependencies leaves `deps` empty.
    const size_t colon = first.find(": ");
    if (colon != std::string_view::npos) {
        std::string building;
        std::string_view pieces = first.substr(colon + 2);
        for (;;) {
            const size_t space = pieces.find(' ');
            const std::string_view piece = pieces.substr(0, space);
            if (!piece.empty() && piece.back() == '\\') {
                building.append(piece.substr(0, piece.size() - 1));
                building.push_back(' ');
            } else {
                building.append(piece);
                if (!building.empty())
                    info.deps.push_back(std::move(building));
                building.clear();
            }
            if (space == std::string_view::npos)
                break;
            pieces.remove_prefix(space + 1);
        }
    }
    rest = text;
    while (!rest.empty()) {
        const std::string_view line = dep_line_at(rest);
        if (line.size() < 10 || !line.starts_with("# env-dep:"))
            continue;
        // The prefix is 10 characters long, so the search starts at the variable's name. A line
        // without `=` carries no value to compare and is skipped.
        const size_t eq = line.find('=', 10);
        if (eq == std::string_view::npos)
            continue;
        if (mentions_session_path(line.substr(eq + 1), forms)) {
            info.env_names_session = true;
            break;
        }
    }
    return info;
}

std::optional<DepInfo> dep_info_read(const fs::path& profile_dir, const SeedUnit& unit,
                                     const std::vector<std::string>& forms)
{
    const std::optional<DepInfoDir> where = dep_info_dir(unit);
    if (!where)
        return std::nullopt;
    const fs::path dir = profile_dir / where->dir;
    std::optional<std::string> text =
        seed_file_read(dir / (where->target + "-" + unit.hash + ".d"), DEP_INFO_MAX_BYTES, SeedRead::Utf8);
    // A nested unit's file may be named without the hash, so `TARGET.d` is tried second.
    if (!text && unit.kind == UnitKind::Nested)
        text = seed_file_read(dir / (where->target + ".d"), DEP_INFO_MAX_BYTES, SeedRead::Utf8);
    if (!text)
        return std::nullopt;
    return dep_info_parse(*text, forms);
}

std::optional<std::vector<std::string>> fingerprint_deps_parse(std::string_view json)
{
    constexpr std::string_view OPEN = "\"deps\":[";
    constexpr std::string_view CLOSE = "],\"local\":";
    const size_t open = json.find(OPEN);
    if (open == std::string_view::npos)
        return std::nullopt;
    std::string_view inner = json.substr(open + OPEN.size());
    const size_t close = inner.find(CLOSE);
    if (close == std::string_view::npos)
        return std::nullopt;
    inner = inner.substr(0, close);
    std::vector<std::string> hashes;
    for (;;) {
        // `[1,"a",false,123],[2,"b",false,456]` splits into `[1,"a",false,123` and
        // `2,"b",false,456]`. The number after the last comma is the hash, once closing brackets
        // are stripped. An empty array gives an empty list, but one unreadable number makes the
        // whole result none.
        const size_t cut = inner.find("],[");
        std::string_view piece = inner.substr(0, cut);
        if (!piece.empty()) {
            const size_t comma = piece.rfind(',');
            if (comma != std::string_view::npos)
                piece.remove_prefix(comma + 1);
            while (!piece.empty() && piece.back() == ']')
                piece.remove_suffix(1);
            const std::optional<uint64_t> value = text::parse_u64(piece, text::LeadingPlus::allowed);
            if (!value)
                return std::nullopt;
            std::string hex;
            // Bytes are written lowest first, to match the text kept in `fp_hash`: 258 is 0x0102
            // and becomes `0201000000000000`. Another byte order would make the lookups in
            // fingerprint_map miss.
            for (int i = 0; i < 8; ++i)
                text::hex_push_byte(hex, uint8_t(*value >> (8 * i)));
            hashes.push_back(std::move(hex));
        }
        if (cut == std::string_view::npos)
            break;
        inner.remove_prefix(cut + 3);
    }
    return hashes;
}

} // namespace quarnel::agent
