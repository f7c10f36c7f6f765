#include "agent/permissions/shell/command_analysis.h"

#include "agent/permissions/rules/foreign_code.h"
#include "agent/permissions/rules/rule_grammar.h"
#include "agent/permissions/shell/command_split.h"
#include "agent/permissions/shell/shell_lexer.h"
#include "agent/permissions/shell/word_expansion.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <span>
#include <system_error>

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

using Words = std::vector<ExpandedWord>;

constexpr std::string_view PERMISSION_VARIABLE = "QUARNEL_PERMISSION";
constexpr int ANALYSIS_DEPTH_MAX = 16;
constexpr size_t ANALYSIS_FORMS_MAX = 20'000;
constexpr size_t ANALYSIS_BYTES_MAX = 8u << 20;

constexpr std::string_view WHY_PROGRAM = "the program it runs is known only when the command runs";
constexpr std::string_view WHY_SHELL_TEXT = "a shell runs a text known only when the command runs";
constexpr std::string_view WHY_SHELL_INPUT = "a shell reads commands from input that cannot be read before the run";
constexpr std::string_view WHY_DEEP = "it nests shells, scripts or wrappers more deeply than are followed";

constexpr std::string_view SHELLS[] = {"sh",  "bash", "zsh",  "dash", "ksh",   "mksh",  "ash", "fish", "rbash",
                                       "posh", "yash", "ksh93", "lksh", "pdksh", "oksh", "tcsh", "csh"};

// Wrappers that run the rest of their words as a command, and their options that take a value.
struct RunWrapper {
    std::string_view name;
    std::vector<std::string_view> with_value;
    size_t positional = 0; // words after the options before the command (timeout's duration)
};

const std::vector<RunWrapper>& run_wrappers()
{
    static const std::vector<RunWrapper> table = {
        {"sudo", {"-u", "--user", "-g", "--group", "-C", "--close-from", "-h", "--host", "-p", "--prompt", "-D", "-R", "-r", "-t", "-U", "-T"}},
        {"doas", {"-u", "-C"}},
        {"exec", {"-a"}},
        {"builtin", {}},
        {"nohup", {}},
        {"setsid", {}},
        {"nice", {"-n", "--adjustment"}},
        {"ionice", {"-c", "--class", "-n", "--classdata", "-t"}},
        {"stdbuf", {"-i", "--input", "-o", "--output", "-e", "--error"}},
        {"time", {"-f", "--format", "-o", "--output"}},
        {"timeout", {"-s", "--signal", "-k", "--kill-after"}, 1},
        {"chroot", {"--userspec", "--groups"}, 1},
        {"unshare", {"-S", "-G", "-R", "-w", "--setuid", "--setgid", "--root", "--wd", "--map-user", "--map-group"}},
        {"nsenter", {"-t", "--target", "-S", "--setuid", "-G", "--setgid", "-N", "--net-socket"}},
        {"prlimit", {}},
        {"strace", {"-o", "-e", "-p", "-s", "-u", "-a", "-b", "-E", "-I", "-O", "-S", "-X", "-P"}},
        {"ltrace", {"-o", "-e", "-p", "-s", "-u", "-a", "-n", "-l", "-L", "-x", "-w", "-F", "-D", "-A"}},
        {"fakeroot", {"-l", "--lib", "-s", "-i", "-b", "--faked"}},
        {"pkexec", {"--user"}},
        {"catchsegv", {}},
        {"unbuffer", {}},
        {"torsocks", {"-u", "-p", "-a", "-P"}},
        {"proxychains", {"-f"}},
        {"proxychains4", {"-f"}},
        {"firejail", {}},
        {"systemd-run", {"-p", "--property", "-u", "--unit", "-E", "--setenv", "--uid", "--gid", "-M", "--machine",
                         "--description", "--slice", "-H", "--host", "--working-directory", "--nice"}},
        {"dbus-run-session", {}},
        {"xvfb-run", {"-n", "--server-num", "-s", "--server-args", "-f", "--auth-file", "-e", "--error-file", "-p", "-w"}},
        {"busybox", {}},
        {"flatpak-spawn", {}},
        {"doas", {"-u", "-C"}},
        {"run-one", {}},
        {"chronic", {}},
        {"ifne", {}},
        {"numactl", {"-C", "-N", "-m", "-i", "-p", "--physcpubind", "--cpunodebind", "--membind", "--interleave", "--preferred"}},
    };
    return table;
}

const RunWrapper* find_run_wrapper(std::string_view name)
{
    for (const RunWrapper& w : run_wrappers())
        if (w.name == name)
            return &w;
    return nullptr;
}

bool is_shell(std::string_view base)
{
    return std::find(std::begin(SHELLS), std::end(SHELLS), base) != std::end(SHELLS);
}

bool starts_dash(const ExpandedWord& w) { return !w.has_wild() && w.text.size() > 1 && w.text[0] == '-'; }

std::string base_name_of(std::string_view word)
{
    const size_t slash = word.rfind('/');
    return std::string(slash == std::string_view::npos ? word : word.substr(slash + 1));
}

class RuleAnalyser {
public:
    RuleAnalyser(const fs::path& working_dir, const std::optional<fs::path>& home)
    {
        m_place.dirs.push_back(working_dir);
        m_place.home = home;
    }

    void text(std::string_view text, int depth);
    CommandAnalysis take() { return std::move(m_result); }

private:
    // What one command of a lexed text brings with it to the unwrapping.
    struct Scope {
        const LexResult* lex;
        const LexCommand* command;
        Words redirects; // op and target pairs, as words
        int depth;
    };

    void unknown(std::string_view why)
    {
        add_form(RuleForm{"*", {true}, std::string(why)});
    }
    void add_form(RuleForm form)
    {
        if (m_result.forms.size() >= ANALYSIS_FORMS_MAX) {
            if (!m_capped) {
                m_capped = true;
                m_result.forms.push_back(RuleForm{"*", {true}, "it has more commands than are followed"});
            }
            return;
        }
        m_result.forms.push_back(std::move(form));
    }
    void emit(std::span<const ExpandedWord> words, const Scope& scope);
    void command(const LexResult& lex, size_t index, int depth);
    void unwrap(std::span<const ExpandedWord> words, const Scope& scope);
    bool assignment(const ExpandedWord& word, bool declared);
    void source_file(const ExpandedWord& word, const Scope& scope, bool as_program);
    void shell(std::span<const ExpandedWord> rest, const Scope& scope);
    void joined_text(std::span<const ExpandedWord> words, const Scope& scope);
    void find_exec(std::span<const ExpandedWord> rest, const Scope& scope);
    void git(std::span<const ExpandedWord> rest, const Scope& scope);
    void note_made_names(const LexResult& lex);
    void note_directory(std::span<const ExpandedWord> rest);
    std::optional<std::string> stdin_text(const Scope& scope, std::string& why);
    Words expand(const LexWord& word) { return expand_word(word, m_place); }

    ExpansionPlace m_place;
    CommandAnalysis m_result;
    std::set<std::string> m_made; // base names of files the line itself makes
    size_t m_bytes = 0;
    bool m_capped = false;
};

void RuleAnalyser::text(std::string_view text, int depth)
{
    if (depth > ANALYSIS_DEPTH_MAX)
        return unknown(WHY_DEEP);
    m_bytes += text.size();
    if (text.size() > COMMAND_ANALYSIS_MAX_BYTES || m_bytes > ANALYSIS_BYTES_MAX)
        return unknown("it is longer than the " + std::to_string(COMMAND_ANALYSIS_MAX_BYTES) + " bytes that are analysed");
    const LexResult lex = shell_lex(text);
    if (lex.failure)
        unknown("it cannot be read as bash reads it: " + *lex.failure);
    note_made_names(lex);
    for (size_t i = 0; i < lex.commands.size(); ++i)
        command(lex, i, depth);
}

void RuleAnalyser::note_made_names(const LexResult& lex)
{
    static constexpr std::string_view MAKERS[] = {"ln", "link", "cp", "mv", "install", "rsync", "tee", "curl", "wget", "dd"};
    for (const LexCommand& command : lex.commands) {
        for (const LexRedirect& r : command.redirects)
            if (r.op.find('>') != std::string::npos && r.op != ">&")
                m_made.insert(base_name_of(r.target.text()));
        bool making = false;
        for (const LexWord& word : command.words) {
            const std::string text = word.text();
            if (making)
                m_made.insert(base_name_of(text));
            else if (std::find(std::begin(MAKERS), std::end(MAKERS), base_name_of(text)) != std::end(MAKERS))
                making = true;
        }
    }
}

void RuleAnalyser::command(const LexResult& lex, size_t index, int depth)
{
    const LexCommand& command = lex.commands[index];
    Words words;
    for (const LexWord& word : command.words)
        for (ExpandedWord& w : expand(word))
            words.push_back(std::move(w));
    Scope scope{&lex, &command, {}, depth};
    for (const LexRedirect& r : command.redirects) {
        scope.redirects.push_back(ExpandedWord{r.op, {}, {}});
        if (r.op == "<<" || r.op == "<<-") {
            scope.redirects.push_back(ExpandedWord{r.target.text(), {}, {}});
            continue;
        }
        for (ExpandedWord& w : expand(r.target))
            scope.redirects.push_back(std::move(w));
    }
    if (words.empty()) {
        emit({}, scope);
        return;
    }
    unwrap(words, scope);
}

void RuleAnalyser::emit(std::span<const ExpandedWord> words, const Scope& scope)
{
    RuleForm form;
    std::string why_program, why_argument;
    bool first = true;
    const auto add = [&](const ExpandedWord& w, bool program) {
        if (!form.text.empty()) {
            form.text += ' ';
            if (!form.wild.empty())
                form.wild.push_back(false);
        }
        if (w.has_wild()) {
            if (form.wild.empty())
                form.wild.assign(form.text.size(), false);
            form.wild.insert(form.wild.end(), w.wild.begin(), w.wild.end());
            if (program && why_program.empty())
                why_program = WHY_PROGRAM;
            if (why_argument.empty())
                why_argument = w.why;
        } else if (!form.wild.empty()) {
            form.wild.insert(form.wild.end(), w.text.size(), false);
        }
        form.text += w.text;
    };
    for (const ExpandedWord& w : words) {
        add(w, first);
        first = false;
    }
    for (const ExpandedWord& w : scope.redirects)
        add(w, false);
    form.why = !why_program.empty() ? why_program : why_argument;
    add_form(std::move(form));
}

bool RuleAnalyser::assignment(const ExpandedWord& word, bool declared)
{
    // NAME=value before a command, or an argument of export and its kin. A name known only at run
    // time counts as any name.
    const size_t eq = word.text.find('=');
    const bool name_wild =
        word.has_wild() && std::any_of(word.wild.begin(), word.wild.begin() + long(eq == std::string::npos ? word.wild.size() : eq),
                                       [](bool b) { return b; });
    if (declared && name_wild) {
        m_result.weakens_permissions = true;
        return true;
    }
    if (eq == std::string::npos) {
        if (declared && word.text == PERMISSION_VARIABLE)
            m_result.weakens_permissions = true;
        return false;
    }
    if (name_wild || !is_env_assignment(word.text.substr(0, eq + 1) + "x"))
        return false;
    std::string name = word.text.substr(0, eq);
    if (name.ends_with('+'))
        name.pop_back();
    if (name == PERMISSION_VARIABLE)
        m_result.weakens_permissions = true;
    return true;
}

void RuleAnalyser::note_directory(std::span<const ExpandedWord> rest)
{
    size_t k = 0;
    while (k < rest.size() && starts_dash(rest[k]) && rest[k].text != "-")
        ++k;
    if (k >= rest.size()) {
        if (m_place.home)
            m_place.dirs.push_back(*m_place.home);
        return;
    }
    if (rest[k].has_wild() || rest[k].text == "-") {
        m_place.dirs_unknown = true;
        return;
    }
    const fs::path target{rest[k].text};
    std::vector<fs::path> more;
    if (target.is_absolute())
        more.push_back(target);
    else
        for (const fs::path& dir : m_place.dirs)
            more.push_back(dir / target);
    for (fs::path& dir : more)
        if (std::find(m_place.dirs.begin(), m_place.dirs.end(), dir) == m_place.dirs.end() && m_place.dirs.size() < 32)
            m_place.dirs.push_back(std::move(dir));
}

void RuleAnalyser::source_file(const ExpandedWord& word, const Scope& scope, bool as_program)
{
    if (word.has_wild())
        return unknown("it runs a script whose name is known only when the command runs");
    if (word.text == "/dev/stdin" || word.text == "/dev/fd/0" || word.text == "-") {
        std::string why;
        if (auto text = stdin_text(scope, why))
            return this->text(*text, scope.depth + 1);
        return unknown(why);
    }
    const std::string unreadable = "it runs the script `" + word.text + "`, which could not be read (a regular file of at most " +
                                   std::to_string(SCRIPT_READ_MAX_BYTES) + " bytes)";
    if (m_made.contains(base_name_of(word.text)))
        return unknown("it runs `" + word.text + "`, which the command itself may make or change");
    const fs::path named{word.text};
    if (!named.is_absolute() && m_place.dirs_unknown)
        return unknown(unreadable);
    std::vector<fs::path> paths;
    if (named.is_absolute())
        paths.push_back(named);
    else
        for (const fs::path& dir : m_place.dirs)
            paths.push_back(dir / named);
    for (const fs::path& path : paths) {
        std::error_code ec;
        const fs::file_status status = fs::status(path, ec);
        if (!fs::exists(status)) {
            if (as_program)
                continue; // nothing there to run
            return unknown(unreadable);
        }
        if (!fs::is_regular_file(status)) {
            if (as_program)
                continue;
            return unknown(unreadable);
        }
        std::ifstream in(path, std::ios::binary);
        std::string content;
        if (in) {
            content.resize(SCRIPT_READ_MAX_BYTES + 1);
            in.read(content.data(), long(content.size()));
            content.resize(size_t(in.gcount()));
        }
        if (as_program) {
            // A program file: bash runs it as a shell script when its #! line names a shell, or
            // when it has none and is text.
            if (content.starts_with("#!")) {
                const size_t eol = content.find('\n');
                const std::vector<std::string> interp = shell_tokenize_words(content.substr(2, eol == std::string::npos ? std::string::npos : eol - 2));
                size_t k = 0;
                if (!interp.empty() && base_name_of(interp[0]) == "env") {
                    k = 1;
                    while (k < interp.size() && (interp[k].starts_with('-') || is_env_assignment(interp[k])))
                        ++k;
                }
                if (k >= interp.size() || !is_shell(base_name_of(interp[k])))
                    continue;
            } else if (content.find('\0') != std::string::npos || content.starts_with("\x7f" "ELF")) {
                continue;
            }
        }
        if (!in.good() && !in.eof())
            return unknown(unreadable);
        if (content.size() > SCRIPT_READ_MAX_BYTES)
            return unknown(unreadable);
        text(content, scope.depth + 1);
    }
}

std::optional<std::string> RuleAnalyser::stdin_text(const Scope& scope, std::string& why)
{
    why = std::string(WHY_SHELL_INPUT);
    const LexCommand& command = *scope.command;
    switch (command.stdin_kind) {
    case StdinKind::Text:
        return command.stdin_text;
    case StdinKind::UnknownText:
        return std::nullopt;
    case StdinKind::File: {
        const Words file = expand(command.stdin_file);
        if (file.size() != 1 || file[0].has_wild())
            return std::nullopt;
        source_file(file[0], Scope{scope.lex, scope.command, {}, scope.depth}, false);
        return std::string();
    }
    case StdinKind::Inherited:
        break;
    }
    if (!command.piped_from)
        return std::nullopt;
    // Fed by `echo`, `printf` without escapes or formats, or `cat` of files: that text.
    const LexCommand& feeder = scope.lex->commands[*command.piped_from];
    Words words;
    for (const LexWord& w : feeder.words)
        for (ExpandedWord& e : expand(w))
            words.push_back(std::move(e));
    if (words.empty() || std::any_of(words.begin(), words.end(), [](const ExpandedWord& w) { return w.has_wild(); }))
        return std::nullopt;
    const std::string program = base_name_of(words[0].text);
    std::string out;
    if (program == "echo" || program == "printf") {
        size_t k = 1;
        bool escapes = program == "printf";
        while (program == "echo" && k < words.size() && (words[k].text == "-e" || words[k].text == "-n" || words[k].text == "-E")) {
            escapes = escapes || words[k].text == "-e";
            ++k;
        }
        for (; k < words.size(); ++k) {
            if (escapes && words[k].text.find_first_of("\\%") != std::string::npos)
                return std::nullopt;
            out += (out.empty() ? "" : " ") + words[k].text;
        }
        return out + "\n";
    }
    if (program == "cat") {
        for (size_t k = 1; k < words.size(); ++k)
            if (!starts_dash(words[k]))
                source_file(words[k], Scope{scope.lex, &feeder, {}, scope.depth}, false);
        return std::string();
    }
    return std::nullopt;
}

void RuleAnalyser::shell(std::span<const ExpandedWord> rest, const Scope& scope)
{
    bool string_mode = false;
    size_t k = 0;
    for (; k < rest.size(); ++k) {
        const ExpandedWord& w = rest[k];
        if (w.has_wild())
            return unknown(WHY_SHELL_TEXT);
        if (w.text == "--" || w.text == "-") {
            ++k;
            break;
        }
        if (w.text.starts_with("--")) {
            if (w.text == "--rcfile" || w.text == "--init-file")
                ++k;
            continue;
        }
        if (w.text.size() > 1 && (w.text[0] == '-' || w.text[0] == '+')) {
            if (w.text[0] == '-' && w.text.find('c') != std::string::npos)
                string_mode = true;
            if (w.text.find_first_of("oO") != std::string::npos)
                ++k;
            continue;
        }
        break;
    }
    if (string_mode) {
        if (k >= rest.size())
            return;
        if (rest[k].has_wild())
            return unknown(WHY_SHELL_TEXT);
        return text(rest[k].text, scope.depth + 1);
    }
    if (k < rest.size())
        return source_file(rest[k], scope, false);
    std::string why;
    if (auto input = stdin_text(scope, why))
        return text(*input, scope.depth + 1);
    unknown(why);
}

void RuleAnalyser::joined_text(std::span<const ExpandedWord> words, const Scope& scope)
{
    std::string joined;
    for (const ExpandedWord& w : words) {
        if (w.has_wild())
            return unknown(WHY_SHELL_TEXT);
        joined += (joined.empty() ? "" : " ") + w.text;
    }
    text(joined, scope.depth + 1);
}

void RuleAnalyser::find_exec(std::span<const ExpandedWord> rest, const Scope& scope)
{
    for (size_t k = 0; k < rest.size(); ++k) {
        const std::string& t = rest[k].text;
        if (rest[k].has_wild() || !(t == "-exec" || t == "-execdir" || t == "-ok" || t == "-okdir"))
            continue;
        Words inner;
        size_t j = k + 1;
        for (; j < rest.size() && !(!rest[j].has_wild() && (rest[j].text == ";" || rest[j].text == "+")); ++j) {
            ExpandedWord w = rest[j];
            if (!w.has_wild() && w.text.find("{}") != std::string::npos) {
                w.wild.assign(w.text.size(), false);
                for (size_t at = w.text.find("{}"); at != std::string::npos; at = w.text.find("{}", at + 2))
                    w.wild[at] = w.wild[at + 1] = true;
                w.why = "find puts in the names it finds only when the command runs";
            }
            inner.push_back(std::move(w));
        }
        if (!inner.empty())
            unwrap(inner, Scope{scope.lex, scope.command, {}, scope.depth + 1});
        k = j;
    }
}

void RuleAnalyser::git(std::span<const ExpandedWord> rest, const Scope& scope)
{
    static constexpr std::string_view WITH_VALUE[] = {"-C", "-c", "--git-dir", "--work-tree", "--namespace",
                                                      "--super-prefix", "--config-env", "--exec-path"};
    size_t k = 0;
    bool stripped = false;
    while (k < rest.size() && starts_dash(rest[k])) {
        const std::string& t = rest[k].text;
        stripped = true;
        const bool separate = std::find(std::begin(WITH_VALUE), std::end(WITH_VALUE), t) != std::end(WITH_VALUE) && t != "--exec-path";
        // An alias given on the command line that starts with '!' runs a shell text.
        const std::string value = t == "-c" && k + 1 < rest.size() ? rest[k + 1].text : "";
        if (t == "-c" && k + 1 < rest.size()) {
            const size_t eq = value.find('=');
            if (rest[k + 1].has_wild())
                unknown(WHY_SHELL_TEXT);
            else if (value.starts_with("alias.") && eq != std::string::npos && value.substr(eq + 1).starts_with('!'))
                text(value.substr(eq + 2), scope.depth + 1);
        }
        k += separate ? 2 : 1;
    }
    if (!stripped || k >= rest.size())
        return;
    Words form{ExpandedWord{"git", {}, {}}};
    form.insert(form.end(), rest.begin() + long(k), rest.end());
    emit(form, scope);
}

void RuleAnalyser::unwrap(std::span<const ExpandedWord> words, const Scope& scope)
{
    if (scope.depth > ANALYSIS_DEPTH_MAX * 4)
        return unknown(WHY_DEEP);
    size_t i = 0;
    while (i < words.size() && !words[i].has_wild() && assignment(words[i], false)) {
        const std::string& t = words[i].text;
        if (t.starts_with("BASH_ENV=") || t.starts_with("ENV="))
            source_file(ExpandedWord{t.substr(t.find('=') + 1), {}, {}}, scope, false);
        ++i;
    }
    if (i >= words.size())
        return;
    words = words.subspan(i);
    for (const ExpandedWord& w : words)
        if (!w.has_wild() && (w.text.find(PERMISSION_VARIABLE) != std::string::npos || w.text == "--yolo" ||
                              (w.text.starts_with("--permission=") && w.text != "--permission=ask")))
            m_result.weakens_permissions = true;
    for (size_t k = 0; k + 1 < words.size(); ++k)
        if (!words[k].has_wild() && words[k].text == "--permission" && (words[k + 1].has_wild() || words[k + 1].text != "ask"))
            m_result.weakens_permissions = true;
    emit(words, scope);
    const ExpandedWord& program = words[0];
    if (program.has_wild())
        return;
    const std::string base = base_name_of(program.text);
    if (base != program.text) {
        Words form{ExpandedWord{base, {}, {}}};
        form.insert(form.end(), words.begin() + 1, words.end());
        emit(form, scope);
    }
    // An argument or program that is a link is also matched by the path it leads to.
    {
        Words linked(words.begin(), words.end());
        bool changed = false;
        for (size_t k = 0; k < linked.size(); ++k)
            if (!linked[k].has_wild())
                if (auto target = word_link_target(linked[k].text, m_place)) {
                    linked[k].text = k == 0 ? base_name_of(*target) : *target;
                    changed = true;
                }
        if (changed)
            emit(linked, scope);
    }
    const std::span<const ExpandedWord> rest = words.subspan(1);
    const Scope inner{scope.lex, scope.command, scope.redirects, scope.depth + 1};

    if (base == "cd" || base == "pushd")
        return note_directory(rest);
    if (m_made.contains(base))
        return unknown("it runs `" + program.text + "`, which the command itself may make or change");
    if (is_shell(base))
        return shell(rest, scope);
    if (base == "source" || base == ".") {
        if (!rest.empty())
            source_file(rest[0], scope, false);
        return;
    }
    if (base == "eval")
        return joined_text(rest, scope);
    if (base == "git")
        return git(rest, scope);
    if (base == "find")
        return find_exec(rest, scope);
    if (base == "command") {
        size_t k = 0;
        for (; k < rest.size() && starts_dash(rest[k]); ++k)
            if (rest[k].text.find_first_of("vV") != std::string::npos)
                return; // it only names what would run
        if (k < rest.size())
            unwrap(rest.subspan(k), inner);
        return;
    }
    if (base == "export" || base == "declare" || base == "typeset" || base == "local" || base == "readonly") {
        for (const ExpandedWord& w : rest)
            if (!starts_dash(w)) {
                assignment(w, true);
                if (!w.has_wild() && (w.text.starts_with("BASH_ENV=") || w.text.starts_with("ENV=")))
                    source_file(ExpandedWord{w.text.substr(w.text.find('=') + 1), {}, {}}, scope, false);
            }
        return;
    }
    if (base == "env") {
        size_t k = 0;
        while (k < rest.size()) {
            const ExpandedWord& w = rest[k];
            if (w.has_wild()) {
                if (w.text.find('=') != std::string::npos) {
                    assignment(w, true);
                    ++k;
                    continue;
                }
                break;
            }
            if (w.text == "--") {
                ++k;
                break;
            }
            if (assignment(w, true)) {
                if (w.text.starts_with("BASH_ENV=") || w.text.starts_with("ENV="))
                    source_file(ExpandedWord{w.text.substr(w.text.find('=') + 1), {}, {}}, scope, false);
                ++k;
                continue;
            }
            if (!starts_dash(w))
                break;
            if (w.text == "-S" || w.text == "--split-string" || w.text.starts_with("--split-string=") ||
                (w.text.starts_with("-S") && !w.text.starts_with("--"))) {
                std::string s;
                if (w.text.starts_with("--split-string="))
                    s = w.text.substr(15);
                else if (w.text.size() > 2 && w.text[1] == 'S')
                    s = w.text.substr(2);
                else if (k + 1 < rest.size()) {
                    if (rest[k + 1].has_wild())
                        return unknown(WHY_SHELL_TEXT);
                    s = rest[++k].text;
                }
                for (size_t j = k + 1; j < rest.size(); ++j)
                    s += " " + (rest[j].has_wild() ? std::string("$UNKNOWN") : rest[j].text);
                return text(s, scope.depth + 1);
            }
            const std::string_view name = std::string_view(w.text).substr(0, w.text.find('='));
            k += (name == "-u" || name == "--unset" || name == "-C" || name == "--chdir" || name == "-a" || name == "--argv0") &&
                         w.text.find('=') == std::string::npos
                     ? 2
                     : 1;
        }
        if (k < rest.size())
            unwrap(rest.subspan(k), inner);
        return;
    }
    if (base == "xargs" || base == "parallel") {
        static constexpr std::string_view VALUES[] = {"-a", "--arg-file", "-d", "--delimiter", "-E", "-I", "-L",
                                                      "--max-lines", "-n", "--max-args", "-P", "--max-procs", "-s", "-j"};
        size_t k = 0;
        while (k < rest.size() && starts_dash(rest[k])) {
            const std::string& t = rest[k].text;
            k += std::find(std::begin(VALUES), std::end(VALUES), t) != std::end(VALUES) ? 2 : 1;
        }
        Words run(rest.begin() + long(std::min(k, rest.size())), rest.end());
        if (run.empty())
            run.push_back(ExpandedWord{"echo", {}, {}});
        run.push_back(ExpandedWord{"*", {true}, "it takes arguments from its input, known only when the command runs"});
        return unwrap(run, inner);
    }
    if (base == "su" || base == "runuser" || base == "script" || base == "sg") {
        bool user_mode = false;
        for (size_t k = 0; k < rest.size(); ++k) {
            const ExpandedWord& w = rest[k];
            if (w.has_wild())
                return unknown(WHY_SHELL_TEXT);
            const bool cluster_c = w.text.size() > 1 && w.text[0] == '-' && w.text[1] != '-' && w.text.back() == 'c';
            if (w.text == "--command" || w.text == "--session-command" || cluster_c || w.text == "-C") {
                if (k + 1 >= rest.size())
                    return;
                if (rest[k + 1].has_wild())
                    return unknown(WHY_SHELL_TEXT);
                return text(rest[k + 1].text, scope.depth + 1);
            }
            if (w.text.starts_with("--command="))
                return text(w.text.substr(10), scope.depth + 1);
            if (base == "runuser" && (w.text == "-u" || w.text == "--user"))
                user_mode = true;
            if (user_mode && w.text == "--" && k + 1 < rest.size())
                return unwrap(rest.subspan(k + 1), inner);
        }
        if (base == "sg" && rest.size() >= 2) {
            size_t k = rest[0].text == "-" ? 2 : 1;
            if (k < rest.size() && rest[k].text == "-c")
                ++k;
            if (k < rest.size())
                joined_text(rest.subspan(k), scope);
        }
        return;
    }
    if (base == "watch") {
        static constexpr std::string_view VALUES[] = {"-n", "--interval", "-q", "--equexit"};
        size_t k = 0;
        bool exec = false;
        while (k < rest.size() && starts_dash(rest[k])) {
            const std::string& t = rest[k].text;
            exec = exec || t == "-x" || t == "--exec";
            k += std::find(std::begin(VALUES), std::end(VALUES), t) != std::end(VALUES) ? 2 : 1;
        }
        if (k >= rest.size())
            return;
        return exec ? unwrap(rest.subspan(k), inner) : joined_text(rest.subspan(k), scope);
    }
    if (base == "trap") {
        size_t k = 0;
        if (k < rest.size() && rest[k].text == "--")
            ++k;
        if (k + 1 < rest.size() && !starts_dash(rest[k])) {
            if (rest[k].has_wild())
                return unknown(WHY_SHELL_TEXT);
            text(rest[k].text, scope.depth + 1);
        }
        return;
    }
    if (base == "alias") {
        for (const ExpandedWord& w : rest) {
            const size_t eq = w.text.find('=');
            if (eq == std::string::npos)
                continue;
            if (w.has_wild())
                return unknown(WHY_SHELL_TEXT);
            text(w.text.substr(eq + 1), scope.depth + 1);
        }
        return;
    }
    if (base == "hash") {
        for (size_t k = 0; k + 1 < rest.size(); ++k)
            if (rest[k].text == "-p") {
                if (rest[k + 1].has_wild())
                    return unknown(WHY_PROGRAM);
                const Words named{ExpandedWord{base_name_of(rest[k + 1].text), {}, {}}};
                emit(named, scope);
            }
        return;
    }
    if (base == "flock") {
        static constexpr std::string_view VALUES[] = {"-w", "--wait", "--timeout", "-E", "--conflict-exit-code"};
        size_t k = 0;
        while (k < rest.size() && starts_dash(rest[k])) {
            const std::string& t = rest[k].text;
            k += std::find(std::begin(VALUES), std::end(VALUES), t) != std::end(VALUES) ? 2 : 1;
        }
        ++k; // the lock's file, directory or descriptor
        if (k >= rest.size())
            return;
        if (!rest[k].has_wild() && (rest[k].text == "-c" || rest[k].text == "--command")) {
            if (k + 1 >= rest.size())
                return;
            if (rest[k + 1].has_wild())
                return unknown(WHY_SHELL_TEXT);
            return text(rest[k + 1].text, scope.depth + 1);
        }
        return unwrap(rest.subspan(k), inner);
    }
    if (base == "taskset" || base == "chrt") {
        static constexpr std::string_view CHRT_VALUES[] = {"-T", "--sched-runtime", "-P", "--sched-period", "-D", "--sched-deadline"};
        size_t k = 0;
        while (k < rest.size() && starts_dash(rest[k])) {
            const std::string& t = rest[k].text;
            if (t == "-p" || t == "--pid" || t == "-m" || t == "--max" || (t[1] != '-' && t.find('p') != std::string::npos))
                return; // judged on a running process: nothing is started
            k += base == "chrt" && std::find(std::begin(CHRT_VALUES), std::end(CHRT_VALUES), t) != std::end(CHRT_VALUES) ? 2 : 1;
        }
        ++k; // the mask or the priority
        if (k < rest.size())
            unwrap(rest.subspan(k), inner);
        return;
    }
    if (base == "busybox") {
        if (!rest.empty() && !starts_dash(rest[0]))
            unwrap(rest, inner);
        return;
    }
    if (const RunWrapper* wrapper = find_run_wrapper(base)) {
        size_t k = 0;
        bool shell_mode = false;
        while (k < rest.size() && starts_dash(rest[k])) {
            const std::string& t = rest[k].text;
            if (t == "--") {
                ++k;
                break;
            }
            if (base == "sudo" && (t == "-s" || t == "-i" || t == "--shell" || t == "--login"))
                shell_mode = true;
            const std::string_view name = std::string_view(t).substr(0, t.find('='));
            const bool value = t.find('=') == std::string::npos &&
                               std::find(wrapper->with_value.begin(), wrapper->with_value.end(), name) != wrapper->with_value.end();
            k += value ? 2 : 1;
        }
        k += wrapper->positional;
        if (k >= rest.size())
            return;
        if (shell_mode)
            return joined_text(rest.subspan(k), scope);
        return unwrap(rest.subspan(k), inner);
    }
    // A program named by its path may be a shell script.
    if (program.text.find('/') != std::string::npos)
        source_file(program, scope, true);
}

// Reachable states of the meeting walk, as a flat bitmap.
bool meet_walk(std::string_view p, std::string_view t, const std::vector<bool>& wild)
{
    const size_t n = p.size(), m = t.size();
    const size_t width = m + 1;
    std::vector<bool> seen((n + 1) * width, false);
    std::vector<std::pair<size_t, size_t>> stack{{0, 0}};
    seen[0] = true;
    const auto push = [&](size_t i, size_t j) {
        if (!seen[i * width + j]) {
            seen[i * width + j] = true;
            stack.emplace_back(i, j);
        }
    };
    while (!stack.empty()) {
        const auto [i, j] = stack.back();
        stack.pop_back();
        if (i == n && j == m)
            return true;
        const bool pstar = i < n && p[i] == '*';
        const bool twild = j < m && !wild.empty() && wild[j];
        if (pstar) {
            push(i + 1, j);
            if (j < m)
                push(i, j + 1);
        }
        if (twild) {
            push(i, j + 1);
            if (i < n)
                push(i + 1, j);
        }
        if (!pstar && !twild && i < n && j < m && p[i] == t[j])
            push(i + 1, j + 1);
    }
    return false;
}

} // namespace

bool wildcard_texts_meet(std::string_view pattern, std::string_view text, const std::vector<bool>& wild)
{
    if ((pattern.size() + 1) * (text.size() + 1) > (64u << 20))
        return true;
    return meet_walk(pattern, text, wild);
}

FormMatch rule_form_match(std::string_view pattern, const RuleForm& form)
{
    if (form.wild.empty())
        return rule_pattern_match(pattern, form.text) ? FormMatch::Matches : FormMatch::None;
    // Covered whatever the wild parts hold: each wild run, read as one byte no pattern holds,
    // falls inside a '*' of the pattern, which covers any other text in its place too.
    std::string certain;
    for (size_t i = 0; i < form.text.size(); ++i) {
        if (!form.wild[i])
            certain += form.text[i];
        else if (i == 0 || !form.wild[i - 1])
            certain += '\x01';
    }
    if (pattern.find('\x01') == std::string_view::npos && rule_pattern_match(pattern, certain))
        return FormMatch::Matches;
    if (wildcard_texts_meet(pattern, form.text, form.wild))
        return FormMatch::MayMatch;
    if (pattern.size() >= 2 && pattern.ends_with(" *") &&
        wildcard_texts_meet(pattern.substr(0, pattern.size() - 2), form.text, form.wild))
        return FormMatch::MayMatch;
    return FormMatch::None;
}

CommandAnalysis analyse_command_for_rules(std::string_view line, const fs::path& working_dir,
                                          const std::optional<fs::path>& home_dir)
{
    RuleAnalyser analyser(working_dir, home_dir);
    analyser.text(line, 0);
    return analyser.take();
}

} // namespace quarnel::agent
