#include "agent/permissions/denied_reads.h"

#include "agent/permissions/call_target.h"
#include "agent/permissions/deny_ask.h"
#include "agent/permissions/paths.h"
#include "agent/permissions/rules/rule_grammar.h"
#include "agent/permissions/shell/command_analysis.h"
#include "json/tool_args.h"
#include "text/lines.h"
#include "text/white_space.h"
#include "agent/permissions/git_programs.h"
#include "platform/child_process.h"
#include "platform/captured_run_in.h"

#include <fnmatch.h>

#include <algorithm>
#include <memory>
#include <system_error>
#include <vector>

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

// Entries a glob rule is looked for under a directory read recursively; a tree larger than this
// is looked through only this far.
constexpr size_t DENIED_WALK_ENTRIES_MAX = 20'000;

bool is_reading_kind(std::string_view tool)
{
    return std::find(std::begin(READING_RULE_KINDS), std::end(READING_RULE_KINDS), tool) != std::end(READING_RULE_KINDS);
}

const PermissionRule* reading_rule_for(const PermitSession& session, const fs::path& path)
{
    if (!session.rules)
        return nullptr;
    RuleTarget target;
    target.kind = RuleTargetKind::Path;
    for (const fs::path& form : {path_clean_lexically(path), [&] {
             uint32_t links = 0;
             return path_resolve_links(path_clean_lexically(path), links);
         }()}) {
        target.path = form;
        for (const PermissionRule& rule : session.rules->deny)
            if (is_reading_kind(rule.tool) && rule_matches_target(session, rule.pattern, {}, target))
                return &rule;
    }
    return nullptr;
}

bool has_glob(std::string_view pattern) { return pattern.find_first_of("*?[") != std::string_view::npos; }

// The name patterns a find keeps entries by (each must match the entry's own name); none: every entry.
struct NameFilter {
    std::vector<std::string_view> patterns;
    std::vector<bool> folded; // -iname
    bool keeps(const fs::path& path) const
    {
        const std::string name = path.filename().string();
        for (size_t i = 0; i < patterns.size(); ++i)
            if (::fnmatch(std::string(patterns[i]).c_str(), name.c_str(), folded[i] ? FNM_CASEFOLD : 0) != 0)
                return false;
        return true;
    }
};

// The first reading rule that walls off something that exists under `dir` (or `dir` itself) and
// that `filter` keeps.
const PermissionRule* rule_under(const PermitSession& session, const fs::path& dir, const NameFilter& filter = {})
{
    if (!session.rules)
        return nullptr;
    std::error_code ec;
    const fs::path top = path_clean_lexically(dir);
    if (const PermissionRule* rule = filter.keeps(top) ? reading_rule_for(session, top) : nullptr)
        return rule;
    bool globs = false;
    for (const PermissionRule& rule : session.rules->deny) {
        if (!is_reading_kind(rule.tool))
            continue;
        if (has_glob(rule.pattern)) {
            globs = true;
            continue;
        }
        std::string p = rule.pattern;
        std::replace(p.begin(), p.end(), '\\', '/');
        fs::path named;
        if (p.starts_with("~/")) {
            if (!session.home_dir)
                continue;
            named = *session.home_dir / p.substr(2);
        } else if (p.starts_with('/')) {
            named = p;
        } else {
            named = session.working_dir / (p.starts_with("./") ? p.substr(2) : p);
        }
        named = path_clean_lexically(named);
        if (!fs::exists(fs::symlink_status(named, ec)) || !filter.keeps(named))
            continue;
        uint32_t a = 0, b = 0;
        if (path_starts_with(named, top) || path_starts_with(path_resolve_links(named, a), path_resolve_links(top, b)))
            return &rule;
    }
    if (!globs || !fs::is_directory(fs::status(top, ec)))
        return nullptr;
    size_t budget = DENIED_WALK_ENTRIES_MAX;
    for (fs::recursive_directory_iterator it(top, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end && budget > 0; it.increment(ec), --budget)
        if (const PermissionRule* rule = filter.keeps(it->path()) ? reading_rule_for(session, it->path()) : nullptr)
            return rule;
    return nullptr;
}

// The first reading rule that walls off an entry a plain listing of `dir` prints (`dir` itself
// when it is no directory).
const PermissionRule* rule_in_listing(const PermitSession& session, const fs::path& dir, bool hidden)
{
    std::error_code ec;
    const fs::path top = path_clean_lexically(dir);
    if (!fs::is_directory(fs::status(top, ec)))
        return reading_rule_for(session, top);
    size_t budget = DENIED_WALK_ENTRIES_MAX;
    for (fs::directory_iterator it(top, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end && budget > 0; it.increment(ec), --budget) {
        if (!hidden && it->path().filename().string().starts_with('.'))
            continue;
        if (const PermissionRule* rule = reading_rule_for(session, it->path()))
            return rule;
    }
    return nullptr;
}

std::vector<std::string_view> words_of(std::string_view text)
{
    std::vector<std::string_view> words;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find(' ', at), text.size());
        if (end > at)
            words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

std::string_view base_of(std::string_view word)
{
    const size_t slash = word.rfind('/');
    return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

struct ReadDirs {
    std::vector<size_t> words; // indices of the directories (and files) it reads recursively
    bool recursive = false;
    // A listing fed to a reader (`ls DIR | xargs cat`): only the entries it prints are read, the
    // hidden ones only when it prints them.
    bool shallow = false;
    bool hidden = false;
    NameFilter names; // a find's -name tests, when nothing runs before them and nothing else is listed
};

// Where `git` names its subcommand: past the options that come before it (-C and -c take a value).
size_t git_subcommand_at(const std::vector<std::string_view>& words)
{
    size_t i = 1;
    while (i < words.size() && words[i].size() > 1 && words[i][0] == '-') {
        if (words[i] == "-C" || words[i] == "-c" || words[i] == "--git-dir" || words[i] == "--work-tree" ||
            words[i] == "--namespace")
            ++i;
        ++i;
    }
    return i;
}

// The words of a simple command that name what it reads recursively (indices into `words`).
// `feeds_reader`: the line also runs xargs (or parallel), so a list of files printed by find is
// read file by file. `git_grep`: the words are a `git grep`'s, read as grep's.
ReadDirs recursive_reads(const std::vector<std::string_view>& words, bool feeds_reader, bool git_grep = false)
{
    ReadDirs out;
    if (words.empty())
        return out;
    const std::string_view program = git_grep ? "grep" : base_of(words[0]);
    // `git grep` reads the work tree's files (untracked ones too with --untracked or --no-index):
    // grep over its paths, recursive by nature.
    if (program == "git") {
        const size_t at = git_subcommand_at(words);
        // The files `git ls-files` lists are read when the list feeds a reader.
        if (at < words.size() && words[at] == "ls-files" && feeds_reader) {
            out.recursive = true;
            for (size_t i = at + 1; i < words.size(); ++i)
                if (words[i].empty() || words[i][0] != '-')
                    out.words.push_back(i);
            return out;
        }
        if (at >= words.size() || words[at] != "grep")
            return out;
        const std::vector<std::string_view> rest(words.begin() + long(at), words.end());
        out = recursive_reads(rest, feeds_reader, true);
        for (size_t& i : out.words)
            i += at;
        return out;
    }
    const auto operands = [&](size_t skip_first) {
        std::vector<size_t> found;
        bool options_end = false;
        for (size_t i = 1; i < words.size(); ++i) {
            if (!options_end && words[i] == "--") {
                options_end = true;
                continue;
            }
            if (!options_end && words[i].size() > 1 && words[i][0] == '-')
                continue;
            found.push_back(i);
        }
        if (skip_first > 0 && !found.empty())
            found.erase(found.begin());
        return found;
    };
    const bool grep_like = program == "grep" || program == "egrep" || program == "fgrep" || program == "zgrep" ||
                           program == "rgrep" || program == "ugrep";
    if (grep_like) {
        bool recursive = program == "rgrep" || git_grep;
        bool pattern_given = false;
        for (size_t i = 1; i < words.size(); ++i) {
            const std::string_view w = words[i];
            if (w == "--")
                break;
            if (w == "--recursive" || w == "--dereference-recursive" || w == "--directories=recurse" ||
                (w == "-d" && i + 1 < words.size() && words[i + 1] == "recurse"))
                recursive = true;
            if (w.starts_with("--regexp") || w.starts_with("--file") || w == "-e" || w == "-f")
                pattern_given = true;
            if (w.size() > 1 && w[0] == '-' && w[1] != '-')
                for (size_t k = 1; k < w.size(); ++k) {
                    if (w[k] == 'r' || w[k] == 'R')
                        recursive = true;
                    if (w[k] == 'e' || w[k] == 'f')
                        pattern_given = true;
                    if (std::string_view("efABCmd").find(w[k]) != std::string_view::npos)
                        break; // the rest of the word is the option's value
                }
        }
        if (!recursive)
            return out;
        out.recursive = true;
        out.words = operands(pattern_given ? 0 : 1);
        return out;
    }
    if (program == "rg" || program == "ag" || program == "ack" || program == "ack-grep") {
        out.recursive = true;
        out.words = operands(1);
        return out;
    }
    // A listing piped into xargs names the files the reader then reads: those ls prints (the
    // whole tree with -R).
    if ((program == "ls" || program == "dir") && feeds_reader) {
        out.recursive = true;
        for (size_t i = 1; i < words.size(); ++i) {
            const std::string_view w = words[i];
            if (w == "--")
                break;
            if (w == "--all" || w == "--almost-all")
                out.hidden = true;
            if (w.size() > 1 && w[0] == '-' && w[1] != '-' && w.find_first_of("aA") != std::string_view::npos)
                out.hidden = true;
        }
        const bool tree = std::any_of(words.begin() + 1, words.end(), [](std::string_view w) {
            return w == "--recursive" || (w.size() > 1 && w[0] == '-' && w[1] != '-' && w.find('R') != std::string_view::npos);
        });
        out.shallow = !tree;
        out.words = operands(0);
        return out;
    }
    if ((program == "fd" || program == "fdfind") && feeds_reader) {
        out.recursive = true;
        out.words = operands(1);
        return out;
    }
    if (program == "find") {
        const bool runs = std::any_of(words.begin() + 1, words.end(), [](std::string_view w) {
            return w == "-exec" || w == "-execdir" || w == "-ok" || w == "-okdir";
        });
        if (!runs && !feeds_reader)
            return out;
        out.recursive = true;
        size_t i = 1;
        for (; i < words.size() && words[i][0] != '-' && words[i] != "(" && words[i] != "!"; ++i)
            out.words.push_back(i);
        // `-name PATTERN` lists only the entries it matches, unless an alternative, a negation or an
        // action before it reaches the others.
        NameFilter names;
        for (; i < words.size(); ++i) {
            const std::string_view w = words[i];
            if (w == "-o" || w == "-or" || w == "," || w == "!" || w == "-not" || w == "(" || w.starts_with("-exec") ||
                w.starts_with("-ok") || w == "-delete" || w.starts_with("-fprint"))
                break;
            if ((w == "-name" || w == "-iname") && i + 1 < words.size()) {
                names.patterns.push_back(words[i + 1]);
                names.folded.push_back(w == "-iname");
                ++i;
            }
        }
        const bool alternatives = std::any_of(words.begin() + long(i), words.end(), [](std::string_view w) {
            return w == "-o" || w == "-or" || w == "," || w == "!" || w == "-not";
        });
        if (!alternatives && (i == words.size() || words[i].starts_with("-exec") || words[i].starts_with("-ok")))
            out.names = std::move(names);
        return out;
    }
    bool copies = program == "tar" || program == "zip" || program == "7z" || program == "scp" || program == "rsync";
    if (program == "cp" || program == "scp" || program == "zip")
        copies = std::any_of(words.begin() + 1, words.end(), [](std::string_view w) {
            return w == "--recursive" || w == "--archive" ||
                   (w.size() > 1 && w[0] == '-' && w[1] != '-' && w.find_first_of("rRa") != std::string_view::npos);
        });
    if (program == "rsync")
        copies = std::any_of(words.begin() + 1, words.end(), [](std::string_view w) {
            return w == "--recursive" || w == "--archive" ||
                   (w.size() > 1 && w[0] == '-' && w[1] != '-' && w.find_first_of("ra") != std::string_view::npos);
        });
    if (!copies)
        return out;
    out.recursive = true;
    out.words = operands(0);
    return out;
}

DeniedReadMatch command_match(const PermitSession& session, std::string_view command)
{
    const CommandAnalysis analysis = analyse_command_for_rules(command, session.working_dir, session.home_dir);
    // The directories the line may change to: a relative name is looked up from each of them.
    std::vector<fs::path> bases{session.working_dir};
    for (const RuleForm& form : analysis.forms) {
        const std::vector<std::string_view> words = words_of(form.text);
        if (words.size() == 2 && (words[0] == "cd" || words[0] == "pushd") && form.wild.empty()) {
            const fs::path to{std::string(words[1])};
            bases.push_back(to.is_absolute() ? to : session.working_dir / to);
        }
    }
    const bool feeds_reader = std::any_of(analysis.forms.begin(), analysis.forms.end(), [](const RuleForm& form) {
        const std::vector<std::string_view> words = words_of(form.text);
        return !words.empty() && (base_of(words[0]) == "xargs" || base_of(words[0]) == "parallel");
    });
    for (const RuleForm& form : analysis.forms) {
        const std::vector<std::string_view> words = words_of(form.text);
        const ReadDirs reads = recursive_reads(words, feeds_reader);
        if (!reads.recursive)
            continue;
        const auto wild_at = [&](std::string_view part) {
            const size_t offset = size_t(part.data() - form.text.data());
            return !form.wild.empty() && std::any_of(form.wild.begin() + long(offset),
                                                     form.wild.begin() + long(offset + part.size()),
                                                     [](bool b) { return b; });
        };
        // A name pattern known only at run time keeps every entry.
        NameFilter names = reads.names;
        if (std::any_of(names.patterns.begin(), names.patterns.end(), wild_at))
            names = {};
        std::vector<std::string_view> dirs;
        for (size_t i : reads.words)
            dirs.push_back(words[i]);
        if (dirs.empty())
            dirs.push_back(".");
        for (std::string_view dir : dirs) {
            if (dir.data() >= form.text.data() && dir.data() < form.text.data() + form.text.size() && wild_at(dir)) {
                if (session.rules)
                    for (const PermissionRule& rule : session.rules->deny)
                        if (is_reading_kind(rule.tool))
                            return {&rule, "it reads recursively a directory known only when the command runs"};
                continue;
            }
            std::string named(dir);
            if (named.starts_with("~/") && session.home_dir)
                named = (*session.home_dir / named.substr(2)).string();
            const fs::path given{named};
            for (const fs::path& base : bases) {
                const fs::path at = given.is_absolute() ? given : base / given;
                if (const PermissionRule* rule =
                        reads.shallow ? rule_in_listing(session, at, reads.hidden) : rule_under(session, at, names))
                    return {rule, {}};
            }
        }
    }
    return {};
}

} // namespace

DeniedReadTest permit_denied_read_test(const PermitSession& session)
{
    auto snapshot = std::make_shared<PermitSession>();
    snapshot->working_dir = session.working_dir;
    snapshot->home_dir = session.home_dir;
    if (session.rules) {
        RuleSet rules;
        for (const PermissionRule& rule : session.rules->deny)
            if (is_reading_kind(rule.tool))
                rules.deny.push_back(rule);
        if (rules.deny.empty())
            return {};
        snapshot->rules = std::move(rules);
    } else {
        return {};
    }
    return [snapshot](const fs::path& path) -> std::optional<std::string> {
        if (const PermissionRule* rule = reading_rule_for(*snapshot, path))
            return rule_display(*rule);
        return std::nullopt;
    };
}

namespace {

// Bytes of git's list of the files a call would show that are read; a longer list is not judged.
constexpr size_t GIT_SHOWN_LIST_MAX = 4u << 20;

// The path of a revision that names one (`REV:path`, `:path`, `:N:path`) as git splits it: after
// the first colon outside braces (those of `@{2024-01-01 10:00}` and `^{/text}` stand inside the
// revision part); none for `:/text`, which searches commit messages, and for a revision without.
std::optional<std::string_view> git_rev_path(std::string_view rev)
{
    if (rev.starts_with(":/"))
        return std::nullopt;
    if (rev.size() >= 3 && rev[0] == ':' && rev[1] >= '0' && rev[1] <= '3' && rev[2] == ':')
        return rev.substr(3);
    size_t depth = 0;
    for (size_t at = 0; at < rev.size(); ++at) {
        if (rev[at] == '{')
            ++depth;
        else if (depth > 0 && rev[at] == '}')
            --depth;
        else if (depth == 0 && rev[at] == ':')
            return rev.substr(at + 1);
    }
    return std::nullopt;
}

// The files whose contents a `show` or `diff` of the git tool prints: git's own list of the names
// the same revision, range and path give, run in the same directory with the same safety settings
// as the tool's. Fails (with why, in one line) when git cannot give the list, when it is longer
// than is read, or when the revision names contents by their object, whose path no list gives: a
// file's (`show BLOB`, `diff BLOB..BLOB`; but one blob named as `REV:path` is that path's, from
// the top of the work tree and from the directory), and in a diff a folder's, whose files git
// names from that folder instead of from the top.
Result<std::vector<fs::path>> git_shown_files(const fs::path& dir, std::string_view op, const json::ToolArgs& fields)
{
    const std::string not_listed = "git could not list the files the call would show";
    const std::optional<std::string> git = git_program_path();
    if (!git)
        return std::unexpected(Error::invalid(not_listed));
    std::vector<std::string> options = git_read_options();
    const std::vector<std::string> env = git_read_environment();
    // The whole output of a run that ended by itself with exit code 0 (or 1, when `none` says it
    // found none).
    enum class OneIsNone : uint8_t { No, Yes };
    const auto run = [&](const std::vector<std::string>& args, size_t max_bytes,
                         std::optional<std::string> input = std::nullopt, OneIsNone none = OneIsNone::No) -> Result<std::string> {
        platform::CapturedRequest request;
        request.program = *git;
        request.args = options;
        request.args.insert(request.args.end(), args.begin(), args.end());
        request.env = env;
        request.working_dir = dir.string();
        request.input = std::move(input);
        request.max_bytes = max_bytes;
        request.timeout_ms = 20'000;
        auto ran = platform::run_child_captured_in(request);
        // A list that filled what is read is too long, whether or not git then ran out of time.
        if (ran && ran->run.out.size() >= max_bytes)
            return std::unexpected(Error::invalid("git's list for the call is longer than can be checked"));
        if (ran && !ran->timed_out && none == OneIsNone::Yes && ran->run.exit.code == 1)
            return std::string();
        if (!ran || ran->timed_out || ran->run.exit.code != 0)
            return std::unexpected(Error::invalid(not_listed));
        return std::move(ran->run.out);
    };
    const std::string listing = QUARNEL_TRY(run(git_overrides_listing_command(), GIT_OVERRIDES_LISTING_MAX, {}, OneIsNone::Yes));
    const std::vector<std::string> overrides = QUARNEL_TRY(git_overrides_from_listing(listing));
    options.insert(options.end(), overrides.begin(), overrides.end());
    const Result<std::string> top = run({"rev-parse", "--show-toplevel"}, GIT_SHOWN_LIST_MAX);
    // Outside every repository a show prints nothing, where a diff compares any two files.
    if (!top && op == "show" && !run({"rev-parse", "--git-dir"}, GIT_SHOWN_LIST_MAX))
        return std::vector<fs::path>();
    if (!top)
        return std::unexpected(top.error());
    const fs::path root{std::string(text::trim_ascii_white_space(*top))};
    std::vector<std::string> args = {std::string(op)};
    const std::vector<std::string> diff_options = git_read_diff_options();
    args.insert(args.end(), diff_options.begin(), diff_options.end());
    if (op == "show")
        args.insert(args.end(), {"--name-only", "-z", "--format="});
    else
        args.insert(args.end(), {std::string(GIT_READ_SUBMODULES_OPTION), "--name-only", "-z"});
    if (op == "diff" && json::tool_arg_bool(fields, "staged").value_or(false))
        args.push_back("--cached");
    const std::string rev(text::trim_unicode_white_space(json::tool_arg_string(fields, "rev").value_or("")));
    if (rev.starts_with('-'))
        return std::vector<fs::path>(); // the tool refuses it
    if (!rev.empty()) {
        // The objects the revision or range names, by their kind. None: it names paths of the
        // work tree, which a diff takes and a show does not.
        const std::string named = QUARNEL_TRY(run({"rev-parse", "--revs-only", rev}, GIT_SHOWN_LIST_MAX));
        std::string objects;
        for (std::string_view id : text::split_lines(named))
            if (id = text::trim_ascii_white_space(id.starts_with('^') ? id.substr(1) : id); !id.empty())
                objects += std::string(id) + "^{}\n";
        if (objects.empty() && op == "show")
            return std::unexpected(Error::invalid(not_listed));
        const std::string kinds =
            objects.empty() ? std::string()
                            : QUARNEL_TRY(run({"cat-file", "--batch-check=%(objecttype)"}, GIT_SHOWN_LIST_MAX, objects));
        const std::vector<std::string_view> kind_lines = text::split_lines(kinds);
        for (const std::string_view kind : kind_lines) {
            const std::optional<std::string_view> by_path = git_rev_path(rev);
            if (kind == "blob" && by_path && kind_lines.size() == 1)
                return std::vector<fs::path>{root / std::string(*by_path), dir / std::string(*by_path)};
            if (kind == "blob")
                return std::unexpected(Error::invalid("the revision names a file's contents by its object, not by its path"));
            if (kind == "tree" && op == "diff")
                return std::unexpected(Error::invalid("the revision names a folder by its object, not by its path"));
        }
        args.push_back(rev);
    } else if (op == "show") {
        args.push_back("HEAD");
    }
    const std::string path(text::trim_unicode_white_space(json::tool_arg_string(fields, "path").value_or("")));
    if (!path.empty())
        args.insert(args.end(), {"--", path});
    const std::string names = QUARNEL_TRY(run(args, GIT_SHOWN_LIST_MAX));
    std::vector<fs::path> files;
    std::string_view rest = names;
    while (!rest.empty()) {
        const size_t end = rest.find('\0');
        const std::string_view name = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!name.empty())
            files.push_back(root / std::string(name));
    }
    return files;
}

// The directory the git tool runs in, as the tool finds it: its `cwd` trimmed, and not cleaned
// (`link/..` is the link's parent to the system, not the working directory).
fs::path git_call_dir(const PermitSession& session, const json::ToolArgs& fields)
{
    const std::string_view given = text::trim_unicode_white_space(json::tool_arg_string(fields, "cwd").value_or(""));
    if (given.empty())
        return session.working_dir;
    const fs::path path{std::string(given)};
    return path.is_absolute() ? path : session.working_dir / path;
}

DeniedReadMatch git_changed_files_match(const PermitSession& session, const json::ToolArgs& fields)
{
    const std::string op(text::trim_unicode_white_space(json::tool_arg_string(fields, "op").value_or("")));
    if (op != "show" && op != "diff")
        return {};
    const Result<std::vector<fs::path>> files = git_shown_files(git_call_dir(session, fields), op, fields);
    if (!files) {
        // What cannot be listed counts as reading what the first reading rule walls off.
        for (const PermissionRule& rule : session.rules->deny)
            if (is_reading_kind(rule.tool))
                return {&rule, files.error().message()};
        return {};
    }
    for (const fs::path& file : *files)
        if (const PermissionRule* rule = reading_rule_for(session, file))
            return {rule, {}};
    return {};
}

} // namespace

DeniedReadMatch permit_denied_read_match(const PermitSession& session, const ToolCall& call)
{
    if (!session.rules || std::none_of(session.rules->deny.begin(), session.rules->deny.end(),
                                       [](const PermissionRule& rule) { return is_reading_kind(rule.tool); }))
        return {};
    if (call.name == "git") {
        const auto fields = json::tool_args_parse_text(call.arguments);
        if (!fields)
            return {};
        // The revision as the tool passes it to git: trimmed.
        const std::string_view rev = text::trim_unicode_white_space(json::tool_arg_string(*fields, "rev").value_or(""));
        if (rev.find(':') == std::string_view::npos)
            return git_changed_files_match(session, *fields);
        // `REV:path`, `:path` and `:N:path` name a file of the repository: judged as that path, from
        // the directory git runs in and from the top of the work tree alike, after every colon (one
        // may stand inside the revision, as in `@{2024-01-01 10:00}`); then the revision as any other
        // (`:/message` names a commit).
        const fs::path cwd = git_call_dir(session, *fields);
        for (size_t colon = rev.find(':'); colon != std::string_view::npos; colon = rev.find(':', colon + 1)) {
            std::string_view inside = rev.substr(colon + 1);
            if (colon == 0 && inside.size() >= 2 && inside[0] >= '0' && inside[0] <= '3' && inside[1] == ':')
                inside.remove_prefix(2);
            for (const fs::path& base : {cwd, session.working_dir})
                if (const PermissionRule* rule = reading_rule_for(session, base / std::string(inside)))
                    return {rule, {}};
        }
        return git_changed_files_match(session, *fields);
    }
    if (permit_rule_kind(call.name) == "bash" && !is_ssh_tool(call.name)) {
        const CallTarget target = permit_call_target(call.name, call.arguments, session.working_dir);
        if (const auto* command = std::get_if<TargetCommand>(&target))
            return command_match(session, command->text);
    }
    return {};
}

} // namespace quarnel::agent
