/*
 * Ties command words to files on disk, so that a rule can apply to a renamed program or to paths a
 * command reaches without naming them. program_paths finds the file a word runs, and
 * program_identity compares it with well-known programs and caches the answer. note_sweeps picks
 * the words whose directories a command removes or rewrites, and sweep_form stores them on the
 * main form with byte offsets into its text. Later the rule_form functions read the stored sweeps
 * and program file and try the rule's pattern on rewritten command texts.
 */
#include "agent/permissions/shell/command_analyser.h"

#include "agent/permissions/rules/rule_grammar.h"
#include "agent/permissions/shell/command_split.h"
#include "platform/env.h"
#include "text/glob.h"
#include "text/packed_texts.h"

#include <fstream>
#include <system_error>

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

// Programs whose copies the analysis reads as the program: shells, interpreters and the wrappers
// it unwraps.
constexpr auto KNOWN_PROGRAMS = text::pack_texts([] {
    // Order matters, as program_identity stops at the first name whose file matches.
    return std::to_array<std::string_view>(
        {"bash",    "sh",   "dash",    "zsh",    "ksh",  "mksh",    "env",     "git",   "python3", "perl",
         "ruby",    "node", "awk",     "gawk",   "mawk", "sed",     "find",    "xargs", "sudo",    "nohup",
         "timeout", "nice", "busybox", "script", "su",   "runuser", "setpriv", "make",  "tar"});
});

// Compares two files' contents; false when either cannot be read.
bool same_contents(const fs::path& a, const fs::path& b)
{
    // Binary mode keeps the bytes untouched, so that equal files compare equal block by block.
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb)
        return false;
    std::vector<char> ba(1 << 16), bb(1 << 16);
    while (true) {
        fa.read(ba.data(), long(ba.size()));
        fb.read(bb.data(), long(bb.size()));
        if (fa.gcount() != fb.gcount())
            return false;
        // Files whose size is a multiple of the 65536-byte block reach their end here, with an
        // empty read. Both streams must be at the end, so a read error does not pass as equality.
        if (fa.gcount() == 0)
            return fa.eof() && fb.eof();
        if (!std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin()))
            return false;
        if (fa.eof() || fb.eof())
            return fa.eof() && fb.eof();
    }
}

} // namespace

// The program `name` runs when looked up on the search path the commands get.
std::optional<fs::path> program_on_path(std::string_view name)
{
    // A name with a slash is a path and is not searched for, as in a shell.
    if (name.empty() || name.find('/') != std::string_view::npos)
        return std::nullopt;
    const std::string path = platform::env_var("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    size_t start = 0;
    // The place just past the end acts as a last colon, so the final entry needs no code of its
    // own. An empty entry means the current directory: `/usr/bin::/bin` is searched as `/usr/bin`,
    // `.`, `/bin`.
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != ':')
            continue;
        const fs::path dir{start == i ? std::string(".") : path.substr(start, i - start)};
        start = i + 1;
        std::error_code ec;
        const fs::path candidate = dir / std::string(name);
        // status follows links, so a link to a program counts, while a directory of that name is
        // passed over. The permission bits are read without asking whether this user may run the
        // file.
        const fs::file_status status = fs::status(candidate, ec);
        if (!ec && fs::is_regular_file(status) && (status.permissions() & fs::perms::others_exec) != fs::perms::none)
            return candidate;
        if (!ec && fs::is_regular_file(status) && (status.permissions() & fs::perms::owner_exec) != fs::perms::none)
            return candidate;
    }
    return std::nullopt;
}

// Whether two program files are one program: the same file (device and inode) or the same bytes.
bool same_program(const fs::path& a, const fs::path& b)
{
    std::error_code ec;
    // The cheap test comes first, and it also settles links and large files without reading them.
    if (fs::equivalent(a, b, ec))
        return true;
    const auto sa = fs::file_size(a, ec);
    if (ec)
        return false;
    // Different sizes rule out equal bytes, so contents are read just for equal sizes up to 256
    // MiB. Larger files count as different unless they are the same file.
    const auto sb = fs::file_size(b, ec);
    if (ec || sa != sb || sa > (256u << 20))
        return false;
    return same_contents(a, b);
}

namespace analysis_detail {

std::vector<fs::path> RuleAnalyser::program_paths(const ExpandedWord& program) const
{
    // A relative path is looked for in each directory the command may run in.
    std::vector<fs::path> out;
    // A word whose text is not fully known, or is empty, names no file, so the result is empty.
    if (program.has_wild() || program.text.empty())
        return out;
    std::error_code ec;
    if (program.text.find('/') != std::string::npos) {
        const fs::path path{program.text};
        // The command may run in one of several directories, so `./tool` can give several files;
        // each one that exists is kept, with its links resolved.
        for (const fs::path& candidate : place_paths(m_place, path, true))
            if (fs::is_regular_file(fs::status(candidate, ec)))
                out.push_back(fs::weakly_canonical(candidate, ec));
        return out;
    }
    // The search directories held by the analyser come before PATH, and the first hit ends the
    // search.
    for (const fs::path& dir : m_search_dirs)
        if (fs::is_regular_file(fs::status(dir / program.text, ec))) {
            out.push_back(fs::weakly_canonical(dir / program.text, ec));
            return out;
        }
    if (auto found = program_on_path(program.text))
        out.push_back(fs::weakly_canonical(*found, ec));
    return out;
}

// Returns the name of the known program that `file` is a link to or a copy of, or an empty string.
// Empty answers are cached too, so an unknown program is not compared again.
std::string RuleAnalyser::program_identity(const fs::path& file)
{
    const std::string key = file.string();
    if (auto it = m_identities.find(key); it != m_identities.end())
        return it->second;
    std::string found;
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (!ec)
        for (std::string_view name : KNOWN_PROGRAMS) {
            const std::optional<fs::path> known = program_on_path(name);
            if (!known)
                continue;
            std::error_code size_ec;
            fs::path real = fs::weakly_canonical(*known, size_ec);
            // A quick filter: a known program of another size that is not the same file cannot
            // match, and its contents are never opened.
            if (fs::file_size(real, size_ec) != size && !fs::equivalent(real, file, size_ec))
                continue;
            if (same_program(file, real)) {
                // A link's own name (sh -> dash) says more than the file it leads to.
                found = std::string(name);
                // Where `sh` links to `dash`, asking about the `dash` file matches at `sh` first,
                // and this corrects the answer to `dash`. A copy called `x` keeps `sh`, as its own
                // name differs from the real file's.
                if (base_name_of(real.string()) != name && base_name_of(file.string()) == base_name_of(real.string()))
                    found = base_name_of(real.string());
                break;
            }
        }
    // The cache stops growing at 256 entries; later files are still worked out, just not
    // remembered.
    if (m_identities.size() < 256)
        m_identities[key] = found;
    return found;
}

// words[0] must be the program, since the operands are taken from index 1 on. The branches collect
// word indexes in swept, and index 0 there stands for the current directory.
void RuleAnalyser::note_sweeps(std::string_view base, std::span<const ExpandedWord> words, const Scope& scope)
{
    // Commands that remove or rewrite whole directories: every path below one of them counts as
    // named by the command.
    const std::span<const ExpandedWord> rest = words.subspan(1);
    // Short letters are found inside a cluster, so `-rf` answers for `r`; long options must match
    // whole. An empty short_letters matches no cluster, which leaves just the long names.
    const auto flag = [&](std::string_view short_letters, std::initializer_list<std::string_view> longs) {
        for (const ExpandedWord& w : rest) {
            if (w.has_wild() || !w.text.starts_with('-'))
                continue;
            if (w.text.starts_with("--")) {
                for (std::string_view l : longs)
                    if (w.text == l)
                        return true;
                continue;
            }
            if (w.text.find_first_of(short_letters) != std::string::npos)
                return true;
        }
        return false;
    };
    std::vector<size_t> swept;
    std::vector<std::string> names;
    const auto operands = [&](size_t from) {
        for (size_t k = from; k < words.size(); ++k)
            if (!starts_dash(words[k]))
                swept.push_back(k);
    };
    if ((base == "rm" || base == "shred" || base == "srm") && flag("rR", {"--recursive"}))
        operands(1);
    else if (base == "rmdir" || base == "trash" || base == "trash-put" || base == "gio" || base == "shred")
        operands(1);
    else if (base == "mv") {
        // The sources move away, and what is inside them.
        operands(1);
        // In `mv a b dst` the last operand is the target and is dropped, leaving `a` and `b`. With
        // `-t` the target is named by the option, so the last operand is a source and stays.
        if (!swept.empty() && !flag("t", {"--target-directory"}))
            swept.pop_back();
    }
    else if ((base == "chmod" || base == "chown" || base == "chgrp" || base == "setfacl" || base == "chattr") &&
             flag("R", {"--recursive"}))
        operands(2);
    else if (base == "rsync" && !words.empty()) {
        // --delete removes what the destination holds beyond the sources.
        if (flag("", {"--delete", "--delete-before", "--delete-after", "--delete-during", "--del", "--remove-source-files"})) {
            // Walks back from the last word to index 1, as the destination is the last word that
            // is not an option: `dst` in `rsync -a --delete src dst`.
            for (size_t k = words.size(); k-- > 1;)
                if (!starts_dash(words[k])) {
                    swept.push_back(k);
                    break;
                }
            if (base == "rsync" && flag("", {"--remove-source-files"}))
                operands(1);
        }
    } else if (base == "tar" && flag("", {"--remove-files"}))
        operands(1);
    else if (base == "find") {
        bool acts = false, plain = true;
        size_t k = 1;
        // Start points come before the first option, `(` or `!`.
        while (k < words.size() && !words[k].has_wild() && !words[k].text.starts_with('-') && words[k].text != "(" &&
               words[k].text != "!")
            swept.push_back(k++);
        if (swept.empty() && !m_place.dirs_unknown)
            swept.push_back(0); // no start point: the current directory
        for (; k < words.size(); ++k) {
            const std::string& t = words[k].text;
            if (t == "-delete" || t.starts_with("-exec") || t.starts_with("-ok") || t == "-fprint" || t == "-fls")
                acts = true;
            if ((t == "-name" || t == "-iname") && k + 1 < words.size()) {
                // The names narrow the sweep later, so they are kept just while the expression is
                // a plain chain of tests. `find d -name '*.o' -delete` keeps `*.o`.
                if (t == "-name" && !words[k + 1].has_wild())
                    names.push_back(words[k + 1].text);
                else
                    plain = false;
                ++k;
                continue;
            }
            // The value is skipped so that it is not read as a test. These limits are not
            // recorded, so the sweep may cover more than `find` would reach.
            if (t == "-type" || t == "-maxdepth" || t == "-mindepth") {
                ++k;
                continue;
            }
            if (t != "-delete" && t != "-print" && t != "-depth" && t != "-xdev" && t != "-mount")
                plain = false;
        }
        // A `find` that just prints changes nothing, so no sweep is recorded.
        if (!acts)
            return;
        // With `-o`, for instance, an entry need not fit each name, so the filter is dropped and
        // any entry below the start points counts.
        if (!plain)
            names.clear();
    } else if (base == "git" && rest.size() >= 1 && rest[0].text == "clean" && flag("f", {"--force"})) {
        swept.push_back(0);
    }
    if (!swept.empty())
        sweep_form(words, scope, swept, names);
}

void RuleAnalyser::sweep_form(std::span<const ExpandedWord> words, const Scope& scope, const std::vector<size_t>& swept,
                              const std::vector<std::string>& names)
{
    (void)scope;
    // The main form is reached by index and may not exist, in which case there is nothing to
    // attach sweeps to.
    if (m_main_form >= m_result.forms.size())
        return;
    RuleForm& form = m_result.forms[m_main_form];
    // The byte where each word ends in the form's text (words joined by spaces).
    std::vector<size_t> ends;
    // For `rm -r dir` the lengths 2, 2 and 3 give the ends 2, 5 and 9. This fits the form's text
    // as long as its words are joined by single spaces.
    size_t at = 0;
    for (const ExpandedWord& w : words) {
        at += w.text.size();
        ends.push_back(at);
        ++at;
    }
    for (size_t index : swept) {
        // The limit is tested once per word, so a word that stands for several directories may go
        // past 64.
        if (form.sweeps.size() >= 64)
            break;
        // Index 0 stands for the current directory itself (find without a start, git clean).
        const ExpandedWord& w = words[index];
        if (index != 0 && w.has_wild())
            continue;
        std::vector<fs::path> dirs;
        if (index == 0) {
            dirs = m_place.dirs;
        } else {
            dirs = place_paths(m_place, w.text);
        }
        for (const fs::path& dir : dirs) {
            std::error_code ec;
            // symlink_status does not follow links, so an operand that is a link to a directory is
            // left out, as are plain files and words such as the `755` of `chmod -R 755 d`.
            if (!fs::is_directory(fs::symlink_status(dir, ec)))
                continue;
            RuleForm::Sweep sweep{index == 0 ? ends[0] : ends[index], dir, names};
            if (index == 0)
                sweep.end = form.text.size(); // the entries are written after the whole command
            form.sweeps.push_back(std::move(sweep));
        }
    }
}

} // namespace analysis_detail

namespace {

// Whether some path below the sweep's directory, written after the swept argument, makes the
// rule cover the form; nullopt when there are more entries than are looked at.
std::optional<bool> sweep_matches(std::string_view pattern, const RuleForm& form, const RuleForm::Sweep& sweep)
{
    const std::string_view head = std::string_view(form.text).substr(0, sweep.end);
    const std::string_view tail = std::string_view(form.text).substr(sweep.end);
    // The literal start of the pattern must fit the form's start.
    const std::string_view lead = pattern.substr(0, pattern.find('*'));
    // Either text may be the longer one. `git *` is refused against the head `rm -r build` before
    // the disk is touched, while `rm -r build/keep*` goes on.
    if (!head.starts_with(lead) && !lead.starts_with(head))
        return false;
    std::error_code ec;
    fs::recursive_directory_iterator it(sweep.dir, fs::directory_options::skip_permission_denied, ec);
    if (ec)
        return false;
    size_t seen = 0;
    const bool at_end = tail.empty() && sweep.end == form.text.size() && !head.ends_with('/');
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec)
            return std::nullopt;
        // Entries are counted before the name filter, so the limit bounds the work and not the
        // hits.
        if (++seen > SWEEP_ENTRIES_MAX)
            return std::nullopt;
        const fs::path rel = it->path().lexically_relative(sweep.dir);
        const std::string name = it->path().filename().string();
        // The entry's file name must fit each recorded name; with no names recorded, every entry
        // passes.
        bool named = true;
        for (const std::string& glob : sweep.names)
            named = named && text::glob_match(glob, name);
        if (!named)
            continue;
        std::string candidate(head);
        if (at_end)
            candidate += ' ';
        else if (!candidate.ends_with('/'))
            candidate += '/';
        // In `rm -r build out`, the entry `a.o` below `build` gives the candidate `rm -r build/a.o
        // out`.
        candidate += rel.generic_string();
        candidate += tail;
        if (rule_pattern_match(pattern, candidate))
            return true;
    }
    return false;
}

} // namespace

// Sweeps are tried in order and the first that matches, or is too large to decide, settles the
// answer. `why` is written just for the undecided case.
FormMatch rule_form_sweeps_match(std::string_view pattern, const RuleForm& form, std::string& why)
{
    for (const RuleForm::Sweep& sweep : form.sweeps) {
        const std::optional<bool> found = sweep_matches(pattern, form, sweep);
        if (!found) {
            why = "it removes or rewrites a directory holding more than " + std::to_string(SWEEP_ENTRIES_MAX) +
                  " entries, which are not all looked at";
            return FormMatch::MayMatch;
        }
        if (*found)
            return FormMatch::Matches;
    }
    return FormMatch::None;
}

// If the form `/tmp/x -c id` runs a copy of bash, the rule `bash *` is tried on `bash -c id`.
FormMatch rule_form_program_match(std::string_view pattern, const RuleForm& form)
{
    // The rule's program, looked up as the command would, is the file the form's program runs.
    if (form.program_file.empty())
        return FormMatch::None;
    const size_t space = pattern.find(' ');
    const std::string_view rule_program = pattern.substr(0, space);
    // A wildcard or a path in the rule's first word is not a name to look up on PATH.
    if (rule_program.empty() || rule_program.find_first_of("*/") != std::string_view::npos)
        return FormMatch::None;
    const size_t form_space = form.text.find(' ');
    const std::string_view form_program = std::string_view(form.text).substr(0, form_space);
    // Putting in the same name would give the same text again, so there is nothing new to try.
    if (form_program == rule_program)
        return FormMatch::None;
    const std::optional<fs::path> denied = program_on_path(rule_program);
    if (!denied || !same_program(form.program_file, *denied))
        return FormMatch::None;
    RuleForm renamed = form;
    renamed.text = std::string(rule_program) + (form_space == std::string::npos ? "" : form.text.substr(form_space));
    renamed.program_file.clear();
    // The sweeps hold byte offsets into the old text, which the new program name may shift.
    renamed.sweeps.clear();
    if (!renamed.wild.empty()) {
        // wild runs parallel to the text: the new name gets one false per byte, and the old flags
        // follow from the first space on. For `/tmp/x -c id` they are copied from index 6 and land
        // at index 4, behind `bash`.
        std::vector<bool> wild(rule_program.size(), false);
        if (form_space != std::string::npos)
            wild.insert(wild.end(), form.wild.begin() + long(form_space), form.wild.end());
        renamed.wild = std::move(wild);
    }
    return rule_form_match(pattern, renamed);
}

} // namespace quarnel::agent
