#include "agent/permissions/shell/command_analyser.h"

#include "agent/permissions/shell/command_split.h"

#include <cctype>
#include <system_error>

namespace quarnel::agent::analysis_detail {

namespace {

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
        {"ssh-agent", {"-a", "-E", "-t", "-P"}},
        {"valgrind", {}},
        {"dbus-launch", {}},
        {"faketime", {"-f", "-m"}, 1},
        {"numactl", {"-C", "-N", "-m", "-i", "-p", "--physcpubind", "--cpunodebind", "--membind", "--interleave", "--preferred"}},
    };
    return table;
}

} // namespace

const RunWrapper* find_run_wrapper(std::string_view name)
{
    for (const RunWrapper& w : run_wrappers())
        if (w.name == name)
            return &w;
    return nullptr;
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

namespace {

// Configuration keys whose value git runs as a shell command.
bool git_key_runs_shell(std::string_view key)
{
    static constexpr std::string_view ENDINGS[] = {".pager",  ".editor", ".sshcommand", ".textconv", ".command", ".driver",
                                                   ".clean",  ".smudge", ".process",    ".program",  ".helper",  ".fsmonitor",
                                                   ".external", ".difffilter", ".askpass", ".receivepack", ".uploadpack"};
    if (key.starts_with("pager."))
        return true;
    return std::any_of(std::begin(ENDINGS), std::end(ENDINGS), [key](std::string_view end) { return key.ends_with(end); });
}

} // namespace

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
        // A setting given on the command line that git runs through a shell: an alias starting
        // with '!', a pager, an editor, an ssh command, a filter or driver.
        if (t == "-c" && k + 1 < rest.size()) {
            const std::string& value = rest[k + 1].text;
            const size_t eq = value.find('=');
            std::string key = value.substr(0, eq);
            std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return char(std::tolower(c)); });
            std::string_view run = eq == std::string::npos ? std::string_view() : std::string_view(value).substr(eq + 1);
            if (key.starts_with("alias.") && run.starts_with('!'))
                run.remove_prefix(1);
            else if (!git_key_runs_shell(key))
                run = {};
            if (rest[k + 1].has_wild())
                unknown(WHY_SHELL_TEXT);
            else if (!run.empty())
                text(run, scope.depth + 1);
        }
        if (t.starts_with("--exec-path="))
            unknown(WHY_PROGRAM); // git runs its subcommand from a directory the line chooses
        k += separate ? 2 : 1;
    }
    if (!stripped || k >= rest.size())
        return;
    Words form{ExpandedWord{"git", {}, {}}};
    form.insert(form.end(), rest.begin() + long(k), rest.end());
    emit(form, scope);
}

void RuleAnalyser::startup_file(const ExpandedWord& word, const Scope& scope)
{
    // BASH_ENV and ENV name a file that a shell started later reads first.
    if (!word.text.starts_with("BASH_ENV=") && !word.text.starts_with("ENV="))
        return;
    const size_t eq = word.text.find('=');
    ExpandedWord file{word.text.substr(eq + 1), {}, {}};
    if (word.has_wild()) {
        file.wild.assign(word.wild.begin() + long(eq + 1), word.wild.end());
        if (std::none_of(file.wild.begin(), file.wild.end(), [](bool b) { return b; }))
            file.wild.clear();
    }
    source_file(file, scope, false);
}

void RuleAnalyser::unwrap(std::span<const ExpandedWord> words, const Scope& scope)
{
    if (scope.depth > ANALYSIS_DEPTH_MAX * 4)
        return unknown(WHY_DEEP);
    size_t i = 0;
    while (i < words.size() && assignment(words[i], false)) {
        startup_file(words[i], scope);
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
    std::string base = base_name_of(program.text);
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
    // A program that is a link is judged as the program it leads to (`./mysh -c ...`); after the
    // line sets PATH, a bare name is also looked for in its directories.
    ExpandedWord found_program = program;
    if (program.text.find('/') == std::string::npos)
        for (const fs::path& dir : m_search_dirs) {
            std::error_code ec;
            if (fs::exists(fs::symlink_status(dir / program.text, ec))) {
                found_program.text = (dir / program.text).string();
                break;
            }
        }
    if (found_program.text.find('/') != std::string::npos)
        if (auto target = word_link_target(found_program.text, m_place)) {
            base = base_name_of(*target);
            if (found_program.text != program.text) {
                Words form{ExpandedWord{base, {}, {}}};
                form.insert(form.end(), words.begin() + 1, words.end());
                emit(form, scope);
            }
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
    // A variable whose name is known only at run time may be one that weakens a child quarnel.
    if (base == "printf" || base == "read" || base == "mapfile" || base == "readarray") {
        for (size_t k = 0; k < rest.size(); ++k)
            if (rest[k].has_wild() && (base != "printf" || (k > 0 && rest[k - 1].text == "-v")))
                m_result.weakens_permissions = true;
    }
    if (base == "eval")
        return joined_text(!rest.empty() && rest[0].text == "--" ? rest.subspan(1) : rest, scope);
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
                if (assignment(w, true))
                    startup_file(w, scope);
            }
        return;
    }
    if (base == "env") {
        size_t k = 0;
        while (k < rest.size()) {
            const ExpandedWord& w = rest[k];
            if (w.has_wild()) {
                // A word known only at run time may split into assignments of any names.
                m_result.weakens_permissions = true;
                if (w.text.find('=') != std::string::npos) {
                    if (assignment(w, true))
                        startup_file(w, scope);
                    ++k;
                    continue;
                }
                break;
            }
            // An emptied environment drops the configuration's directory with HOME.
            if (w.text == "-" || w.text == "--ignore-environment" ||
                (w.text.size() > 1 && w.text[0] == '-' && w.text[1] != '-' &&
                 w.text.substr(1, w.text.find_first_of("uCaS") - 1).find('i') != std::string::npos))
                m_result.weakens_permissions = true;
            if (w.text == "--") {
                ++k;
                break;
            }
            if (assignment(w, true)) {
                startup_file(w, scope);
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
        // The text each input line replaces in the command (`-I {}`; parallel's `{}` always).
        std::string replaced = base == "parallel" ? "{}" : "";
        size_t k = 0;
        while (k < rest.size() && starts_dash(rest[k])) {
            const std::string& t = rest[k].text;
            if (t == "-I" && k + 1 < rest.size())
                replaced = rest[k + 1].text;
            else if (t.starts_with("-I") || t.starts_with("-i") || t.starts_with("--replace"))
                replaced = t.size() > 2 && t[1] != '-' ? t.substr(2) : t.find('=') != std::string::npos ? t.substr(t.find('=') + 1) : "{}";
            k += std::find(std::begin(VALUES), std::end(VALUES), t) != std::end(VALUES) ? 2 : 1;
        }
        Words run(rest.begin() + long(std::min(k, rest.size())), rest.end());
        if (base == "parallel") // its inputs follow `:::` or `::::`
            for (size_t j = 0; j < run.size(); ++j)
                if (run[j].text.starts_with(":::")) {
                    run.resize(j);
                    break;
                }
        if (run.empty())
            run.push_back(ExpandedWord{"echo", {}, {}});
        for (ExpandedWord& w : run)
            if (!replaced.empty() && w.text.find(replaced) != std::string::npos) {
                if (w.wild.empty())
                    w.wild.assign(w.text.size(), false);
                for (size_t at = w.text.find(replaced); at != std::string::npos; at = w.text.find(replaced, at + replaced.size()))
                    std::fill(w.wild.begin() + long(at), w.wild.begin() + long(at + replaced.size()), true);
                w.why = "it takes arguments from its input, known only when the command runs";
            }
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
    if (found_program.text.find('/') != std::string::npos)
        source_file(found_program, scope, true);
}

} // namespace quarnel::agent::analysis_detail
