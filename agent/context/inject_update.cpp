/*
 * Compares two snapshot texts and decides whether nothing, a short block of changed lines or the
 * whole snapshot is called for. Both texts are parsed back into lines tagged with their heading
 * and file, and these are compared as sets, so a line that merely moves within its group is no
 * change. Lines that differ because the byte budget cut them differently are then filtered out,
 * using the note of trimmed sections and the "… N more" counts. Everything is worked out from the
 * arguments; no state is kept between calls.
 */
#include "agent/context/inject_update.h"
#include "text/lines.h"
#include "text/packed_texts.h"
#include "text/utf8.h"

#include "agent/context/project_inject.h"

#include <array>
#include <unordered_set>

namespace quarnel::agent {

namespace {


// The zero bytes keep the parts apart: without them "ab" with "c" and "a" with "bc" would give the
// same key. An empty `line` gives a key that stands for the whole group, as used for the groups
// holding a count.
std::string line_key(std::string_view heading, std::string_view file, std::string_view line)
{
    std::string key;
    key.reserve(heading.size() + file.size() + line.size() + 2);
    key.append(heading).push_back('\0');
    key.append(file).push_back('\0');
    key.append(line);
    return key;
}

std::string line_key(const InjectLine& line)
{
    return line_key(line.heading, line.file, line.line);
}

bool section_heading_starts(std::string_view line)
{
    // Compared as prefixes, so a heading may carry further text after these words.
    static constexpr auto PLAIN = text::pack_texts([] {
        return std::array<std::string_view, 6>{"## Repository & module map",
                                               "## Repository directories",
                                               "## Project memory",
                                               "## Recent commits",
                                               "## README.md",
                                               "## Public signatures"};
    });
    for (std::string_view heading : PLAIN)
        if (line.starts_with(heading))
            return true;
    return line.starts_with("## Module map of `") || line.starts_with("## Definitions of `");
}

bool signatures_heading(std::string_view heading)
{
    return heading.starts_with("## Public signatures") || heading.starts_with("## Definitions of `");
}

// Writes "@ file" when the file changes, then the marked line.
void write_change(std::string& out, std::string& last_file, const InjectLine& line, std::string_view mark)
{
    // `last_file` lives across calls, so successive lines of one file share a single "@" line. The
    // caller clears it when it starts a new run of lines.
    if (!line.file.empty() && line.file != last_file) {
        out.append("@ ").append(line.file).push_back('\n');
        last_file = line.file;
    }
    out.append(mark).append(line.line).push_back('\n');
}

} // namespace

// Gives the same words the trimming note uses, since inject_lists_name compares them exactly;
// changing one here would stop the filter for that section. Lines before the first heading have an
// empty one and count as "map", as does an unknown title.
std::string inject_section_name(std::string_view heading)
{
    const size_t at = heading.find("## ");
    if (at == std::string_view::npos)
        return "map";
    const std::string_view text = heading.substr(at + 3);
    if (text.starts_with("Project memory"))
        return "memory";
    if (text.starts_with("Recent commits"))
        return "history";
    if (text.starts_with("README"))
        return "README";
    if (text.starts_with("Public signatures") || text.starts_with("Definitions of"))
        return "signatures";
    return "map";
}

std::optional<std::string> inject_left_out_list(std::string_view text)
{
    constexpr std::string_view PREFIX = "[trimmed to fit ";
    const std::vector<std::string_view> lines = text::split_lines_trim_cr(text);
    if (lines.size() < 2)
        return std::nullopt;
    // Looks at the last line but one and nowhere else, so similar words inside README text are not
    // taken for the note. A line "[trimmed to fit N: README, signatures]" there gives "README,
    // signatures".
    const std::string_view line = lines[lines.size() - 2];
    if (line.size() < PREFIX.size() || !line.starts_with(PREFIX))
        return std::nullopt;
    const size_t colon = line.find(": ", PREFIX.size());
    if (colon == std::string_view::npos)
        return std::nullopt;
    std::string_view list = line.substr(colon + 2);
    while (list.ends_with(']'))
        list.remove_suffix(1);
    return std::string(list);
}

// Accepts "  … 12 more files", but not "… more", which has no number, nor "…12 more", which lacks
// the space.
bool inject_more_marker(std::string_view line)
{
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    if (!line.starts_with(text::ELLIPSIS) || !line.substr(text::ELLIPSIS.size()).starts_with(' '))
        return false;
    line.remove_prefix(text::ELLIPSIS.size() + 1);
    size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9')
        ++digits;
    return digits > 0 && line.substr(digits).starts_with(" more");
}

// Tells whether `x` may be `y` after trimming, and is not symmetric, so callers that do not know
// which side was cut ask both ways. Lines of different headings or files never match.
bool inject_shortened_form(const InjectLine& x, const InjectLine& y)
{
    if (x.heading != y.heading || x.file != y.file)
        return false;
    // A map entry can lose its whole description and keep no "…": "`src/a.rs`" is the short form
    // of "`src/a.rs` — reads files".
    if (inject_section_name(x.heading) == "map" && x.line.ends_with('`') && y.line.starts_with(x.line)
        && std::string_view(y.line).substr(x.line.size()).starts_with(" — "))
        return true;
    if (!x.line.ends_with(text::ELLIPSIS))
        return false;
    // What stands before the "…" must begin the other line, which must also be longer. Two cuts of
    // one line match too: "ab…" is a short form of "abcd…".
    const std::string_view head = std::string_view(x.line).substr(0, x.line.size() - text::ELLIPSIS.size());
    return y.line.starts_with(head) && y.line.size() > head.size();
}

bool inject_lists_name(std::initializer_list<std::optional<std::string>> lists, std::string_view name)
{
    for (const std::optional<std::string>& list : lists) {
        if (!list)
            continue;
        std::string_view rest = *list;
        while (true) {
            const size_t comma = rest.find(", ");
            // For the last name `comma` is npos, and substr then takes all that remains. Whole
            // names are compared, not parts of them.
            if (rest.substr(0, comma) == name)
                return true;
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 2);
        }
    }
    return false;
}

std::vector<InjectLine> project_inject_sections(std::string_view text)
{
    const std::optional<std::string> scope = inject_scope_read(text);
    // The heading the signatures must have for this scope; a missing scope is treated like ".",
    // the whole project.
    const std::string signatures =
        scope && *scope != "." ? "## Definitions of `" + *scope + "`" : std::string("## Public signatures");
    const std::vector<std::string_view> lines = text::split_lines_trim_cr(text);

    // README text may itself hold the signatures heading: the real one is the last that a file
    // block or a count of more files follows.
    std::optional<size_t> real_heading;
    for (size_t i = lines.size(); i-- > 0;) {
        if (lines[i] != signatures)
            continue;
        const bool more_files = i + 1 < lines.size() && inject_more_marker(lines[i + 1])
                                && lines[i + 1].find(" more files") != std::string_view::npos;
        // A file block is the heading, a line that is not empty, then an indented one.
        const bool file_block = i + 2 < lines.size() && !lines[i + 1].empty() && lines[i + 2].starts_with(' ');
        if (more_files || file_block) {
            real_heading = i;
            break;
        }
    }

    std::vector<InjectLine> parsed;
    std::string heading;
    std::string last_unindented;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        // Blank lines and the enclosing tags are not recorded, so a difference in them alone is
        // never reported as a change.
        if (line.empty() || line.starts_with("<project-inject") || line == "</project-inject>")
            continue;
        // Inside the README its own headings, even "## Recent commits", are content; just the
        // signatures heading found above ends it. If none was found, the README runs to the end of
        // the text.
        const bool starts = heading == "## README.md" ? real_heading == i : section_heading_starts(line);
        if (starts) {
            heading = line;
            last_unindented.clear();
            // The heading is recorded under itself, so a section that appears or disappears shows
            // its title among the changes.
            parsed.push_back({heading, "", std::string(line)});
        } else if (line.starts_with(' ')) {
            // An indented line belongs to the last unindented one, in the signatures the path of
            // its file. A new heading clears that, so nothing carries over from the section
            // before.
            parsed.push_back({heading, last_unindented, std::string(line)});
        } else {
            parsed.push_back({heading, "", std::string(line)});
            last_unindented = line;
        }
    }
    return parsed;
}

InjectUpdate project_inject_update_block(std::string_view previous_text, std::string_view new_text)
{
    if (previous_text == new_text)
        return {InjectUpdate::Kind::Unchanged, {}};
    const std::string scope = inject_scope_read(new_text).value_or(".");
    const std::optional<std::string> previous_scope = inject_scope_read(previous_text);
    // Snapshots of different scopes, or an earlier text whose scope cannot be read, are not
    // compared line by line.
    if (!previous_scope || *previous_scope != scope)
        return {InjectUpdate::Kind::Whole, {}};

    const std::vector<InjectLine> previous = project_inject_sections(previous_text);
    const std::vector<InjectLine> current = project_inject_sections(new_text);
    std::unordered_set<std::string> previous_set, current_set, headings, more_groups;
    for (const InjectLine& line : previous)
        previous_set.insert(line_key(line));
    for (const InjectLine& line : current) {
        current_set.insert(line_key(line));
        headings.insert(line.heading);
        // Remembers the groups that end in a count: a line missing from such a group may just be
        // hidden behind the number.
        if (inject_more_marker(line.line))
            more_groups.insert(line_key(line.heading, line.file, ""));
    }
    const std::optional<std::string> left_previous = inject_left_out_list(previous_text);
    const std::optional<std::string> left_current = inject_left_out_list(new_text);

    // Pointers into `previous` and `current`, which must not change from here on. Both lists keep
    // the order of their text.
    std::vector<const InjectLine*> came, went;
    for (const InjectLine& line : current)
        if (!previous_set.contains(line_key(line)))
            came.push_back(&line);
    for (const InjectLine& line : previous)
        if (!current_set.contains(line_key(line)))
            went.push_back(&line);

    const std::string header = "<project-inject-update scope=\"" + xml_attr_escape(scope)
                               + "\">\nThe snapshot above changed; its lines that came (+) and went (-), `@` naming "
                                 "the file of the indented ones:\n";
    std::string changes;
    std::string last_file;
    for (const InjectLine* a : came) {
        const std::string section = inject_section_name(a->heading);
        // Cut lines are looked for only in sections that one of the snapshots lists as trimmed;
        // elsewhere a line that resembles another is reported as a real change.
        if (inject_lists_name({left_previous, left_current}, section)) {
            bool shortened = false;
            // Both ways: a line cut before and whole now is no news either.
            for (const InjectLine* r : went)
                shortened = shortened || inject_shortened_form(*a, *r) || inject_shortened_form(*r, *a);
            if (shortened)
                continue;
        }
        write_change(changes, last_file, *a, "+ ");
    }
    // The removed lines start their own run and name their file again.
    last_file.clear();
    for (const InjectLine* r : went) {
        const std::string section = inject_section_name(r->heading);
        if (headings.contains(r->heading)) {
            // Chooses which count could hide the line. If its file is still listed, that is the
            // count inside the file's block; if the file is gone too, it is the section's own
            // count, such as "… 3 more files". Outside the signatures the section's count is used.
            std::string group_file;
            if (signatures_heading(r->heading) && !r->file.empty()
                && current_set.contains(line_key(r->heading, "", r->file)))
                group_file = r->file;
            if (more_groups.contains(line_key(r->heading, group_file, "")))
                continue;
        } else if (inject_lists_name({left_current}, section)) {
            // The heading is gone because the section was dropped to fit the budget, which says
            // nothing about the project. A section that vanished without being listed does have
            // its lines reported.
            continue;
        }
        if (inject_lists_name({left_previous, left_current}, section)) {
            bool shortened = false;
            for (const InjectLine* a : came)
                shortened = shortened || inject_shortened_form(*a, *r) || inject_shortened_form(*r, *a);
            if (shortened)
                continue;
        }
        write_change(changes, last_file, *r, "- ");
    }
    // Reached when the texts differ but all differences came from trimming, blank lines or order.
    if (changes.empty())
        return {InjectUpdate::Kind::Unchanged, {}};
    // A block whose changes exceed a quarter of the new snapshot is not worth sending: for 4000
    // bytes, 1000 bytes of changes still give a block and 1001 the whole. The header and closing
    // tag are not counted.
    if (4 * changes.size() > new_text.size())
        return {InjectUpdate::Kind::Whole, {}};
    return {InjectUpdate::Kind::Block, header + changes + "</project-inject-update>"};
}

} // namespace quarnel::agent
