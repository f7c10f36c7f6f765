// agent/skills/provenance.cpp: reading and checking a skill's provenance file.
#include "agent/skills/provenance.h"

#include "accounts/capability/identities.h"
#include "agent/skills/catalog.h"
#include "agent/skills/checks.h"
#include "text/hex.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <vector>

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

// A 64-byte digest, written as two hex digits a byte.
constexpr size_t DIGEST_HEX_DIGITS = 128;

// The lines of the file: LF ends a line, a CR before it belongs to the end; a last line without
// LF is a line, an empty file is one empty line.
std::vector<std::string_view> provenance_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    for (;;) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A CR without an LF after it stays in the line; at the end of a file's line it makes the
        // digest 129 characters long, which is refused.
        if (end != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos || end + 1 == text.size())
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool header_valid(std::string_view line, SkillProvenance& out)
{
    std::vector<std::string_view> fields;
    for (;;) {
        const size_t tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos)
            break;
        line.remove_prefix(tab + 1);
    }
    // Exactly tag, source and skill; a further tab makes a fourth field and fails. `out` is
    // written only on success.
    if (fields.size() != 3 || fields[0] != SKILL_PROVENANCE_TAG || !skill_name_valid(fields[2]) ||
        !skill_source_valid(fields[1]))
        return false;
    out = {std::string(fields[1]), std::string(fields[2])};
    return true;
}

} // namespace

std::string skill_file_digest(std::string_view content)
{
    const std::array<uint8_t, 64> digest = accounts::blake2b_512(content);
    // Lower case matters, since skill_provenance_verify compares digests as text.
    return text::hex_encode(std::span<const uint8_t>(digest), text::HexCase::lower);
}

std::string skill_bundle_digest(std::string_view source, std::string_view skill,
                                const std::map<fs::path, std::string>& files)
{
    // Hashing the provenance text covers the source, the skill, every path and, through its
    // digest, every content. The map's order makes the result independent of the order in which
    // files arrived.
    return skill_file_digest(skill_provenance_text(source, skill, files));
}

std::string skill_provenance_text(std::string_view source, std::string_view skill,
                                  const std::map<fs::path, std::string>& files)
{
    // This is the form skill_provenance_verify reads back: a header line, then one line with path,
    // tab and digest for each file.
    std::string text = std::string(SKILL_PROVENANCE_TAG) + "\t" + std::string(source) + "\t" + std::string(skill) + "\n";
    for (const auto& [path, content] : files)
        text += path.generic_string() + "\t" + skill_file_digest(content) + "\n";
    return text;
}

Error skill_provenance_invalid(const fs::path& dir) { return skill_change_refused(dir, "invalid provenance"); }

Result<SkillProvenance> skill_provenance_verify(const fs::path& dir, std::optional<std::string_view> skill_md)
{
    QUARNEL_TRY(skill_path_check(dir));
    // The lines and the recorded digests are views into `bytes`, so it has to outlive them.
    const std::string bytes = QUARNEL_TRY(skill_file_read_bounded(dir / SKILL_PROVENANCE_FILE));
    if (!text::utf8_is_valid(bytes))
        return std::unexpected(skill_provenance_invalid(dir));
    const std::vector<std::string_view> lines = provenance_lines(bytes);
    SkillProvenance provenance;
    if (!header_valid(lines.front(), provenance))
        return std::unexpected(skill_provenance_invalid(dir));

    std::map<fs::path, std::string_view> recorded;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        // The first tab splits the line; a second one would land in the digest and fail its check.
        const size_t tab = line.find('\t');
        if (tab == std::string_view::npos)
            return std::unexpected(skill_provenance_invalid(dir));
        fs::path rel = QUARNEL_TRY(skill_rel_path_check(line.substr(0, tab)));
        const std::string_view digest = line.substr(tab + 1);
        if (digest.size() != DIGEST_HEX_DIGITS || !text::hex_digits_only(digest))
            return std::unexpected(skill_provenance_invalid(dir));
        // The size is tested after the insert, so 128 files pass and the 129th is refused, as is a
        // path listed twice.
        if (!recorded.emplace(std::move(rel), digest).second || recorded.size() > SKILL_MAX_FILES)
            return std::unexpected(skill_provenance_invalid(dir));
    }
    if (!recorded.contains("SKILL.md"))
        return std::unexpected(skill_change_refused(dir, "missing SKILL.md"));

    SkillFileSet present;
    QUARNEL_TRY(skill_tree_collect(dir, dir, present));
    auto r = recorded.begin();
    auto p = present.begin();
    // Both sides are sorted alike, so one joint walk finds the first difference. Recorded
    // SKILL.md, a.md, c.md against present SKILL.md, b.md, c.md: the first pair matches, then a.md
    // sorts before b.md, so a.md is named in the refusal.
    while (r != recorded.end() || p != present.end()) {
        if (r != recorded.end() && p != present.end() && r->first == *p) {
            ++r;
            ++p;
            continue;
        }
        const bool take_recorded = p == present.end() || (r != recorded.end() && r->first < *p);
        return std::unexpected(
            skill_change_refused(dir / (take_recorded ? r->first : *p), "file added or removed; preserve local edits"));
    }

    size_t total = 0;
    for (const auto& [rel, digest] : recorded) {
        // The caller's text stands in for the file on disk, but passes through the same size,
        // digest and blank tests.
        const bool given = skill_md && rel == "SKILL.md";
        std::string read;
        if (!given)
            read = QUARNEL_TRY(skill_file_read_bounded(dir / rel));
        const std::string_view content = given ? *skill_md : std::string_view(read);
        // Tested before hashing; the limit on one file also keeps the sum small, as `total` never
        // exceeds 4 MiB.
        if (content.size() > SKILL_FILE_MAX_BYTES || total + content.size() > SKILL_TOTAL_MAX_BYTES)
            return std::unexpected(skill_change_refused(dir / rel, "file edited; preserve local edits"));
        total += content.size();
        if (skill_file_digest(content) != digest)
            return std::unexpected(skill_change_refused(dir / rel, "file edited; preserve local edits"));
        // A matching digest is not enough here: a blank SKILL.md is refused even when it was
        // recorded that way.
        if (rel == "SKILL.md" && text::trim_unicode_white_space(text::utf8_lossy(content)).empty())
            return std::unexpected(skill_change_refused(dir / rel, "file edited; preserve local edits"));
    }
    return provenance;
}

} // namespace quarnel::agent
