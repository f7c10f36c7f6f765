/*
 * Finds what a command makes other programs run and records it as forms for rules to match.
 * RuleAnalyser::interpreter() picks the code out of a program's arguments by its base name, and
 * assignment_runs() does the same for values set in the environment. Shell text goes to text() one
 * depth further down, while code in other languages goes to code(), which cuts it into words
 * instead of parsing it. The ssh methods add what the configuration runs locally, the spellings of
 * the host and the remote line. What cannot be read is reported through unknown() with a reason.
 * m_made, m_place and the git maps are shared between the methods.
 */
#include "agent/permissions/shell/command_analyser.h"
#include "agent/permissions/shell/ssh_config_commands.h"
#include "agent/permissions/ssh_resolve.h"

#include "agent/permissions/shell/command_split.h"
#include "text/ascii.h"
#include "text/packed_texts.h"

#include <array>
#include <cctype>
#include <cstring>

namespace quarnel::agent::analysis_detail {

namespace {

// Code is cut into words at every character that cannot be part of a program's name or a path;
// each word starts a form of the words after it, up to this many.
constexpr size_t CODE_WINDOW = 16;
// This limit is for one piece of code. The next one is compared with m_code_forms, which code()
// adds to and does not reset, so it bounds the pieces together.
constexpr size_t CODE_WORDS_MAX = 4096;
constexpr size_t CODE_FORMS_MAX = 12'000;

bool code_char(unsigned char c)
{
    // Bytes from 0x80 up keep names in UTF-8 whole. Zero is ruled out first because strchr would
    // find the terminator of its own list and report a match.
    return std::isalnum(c) || c >= 0x80 || (c != 0 && std::strchr("_./~+@%:-*?", c) != nullptr);
}

// How a program takes code or commands in its options.
struct CodeOptions {
    std::string_view code_short;  // letters whose value is code
    std::string_view shell_short; // letters whose value is a shell command
    std::string_view value_short; // letters that take a value (the rest of the word or the next)
    std::string_view rest_short;  // letters that take the rest of the word only
    std::string_view file_short;  // letters naming a file of code (no code word follows then)
    std::string_view stop_short = {}; // letters after whose value the rest are arguments (python -m)
    // Options matched by their whole name up to any `=`. Names with a single dash, such as gdb's
    // `-ex`, belong here too, so that they are not read as a cluster of letters.
    std::vector<std::string_view> code_long, shell_long, value_long, file_long;
    bool operand_code = false; // the first operand is the code (awk, sed)
    bool stdin_code = false;   // with no code and no operand the code comes from the input
    // Set where the words after the code are the code's own arguments, as in `python -c CODE -c
    // x`: the second `-c` must not be read as an option.
    bool stop_after_code = false;
    bool scan_all = false;   // options may follow operands (tar's `xf a.tar --to-command=...`)
    bool input_code = false; // what is fed to its input is code, file operand or not (ed)
};

// Null means the program is not one whose options are known here. Versioned names are taken by
// their characters: `python3.12` holds only letters of the names, digits and dots and gets PYTHON,
// while `python-config` does not.
const CodeOptions* code_options(std::string_view base)
{
    // These tables are filled by position: six letter lists, four lists of long names, then five
    // flags in the order of the struct. A field added in the middle of CodeOptions shifts the
    // values after it in each table.
    static const CodeOptions PYTHON{"c", "", "WXQ", "", "", "m", {}, {}, {}, {}, false, true, true, false, false};
    static const CodeOptions PERL{"eE", "", "I", "lo0iMmxdDC", "", "", {}, {}, {}, {}, false, true, false, false, false};
    static const CodeOptions RUBY{"e", "", "IrCEKTWx", "", "", "", {}, {}, {"--require"}, {}, false, true, false, false, false};
    static const CodeOptions NODE{"ep", "", "r", "", "", "", {"--eval", "--print"}, {}, {"--require", "--import", "--loader"}, {}, false, true, true, false, false};
    static const CodeOptions AWK{"e", "", "Fvil", "", "fE", "", {"--source"}, {}, {"--field-separator", "--assign", "--include", "--load"}, {"--file", "--exec"}, true, false, false, false, false};
    static const CodeOptions SED{"e", "", "l", "iE", "f", "", {"--expression"}, {}, {"--line-length"}, {"--file"}, true, false, false, false, false};
    static const CodeOptions PHP{"rBRE", "", "dcz", "", "fF", "", {}, {}, {}, {}, false, true, false, false, false};
    static const CodeOptions LUA{"e", "", "l", "", "", "", {}, {}, {}, {}, false, true, false, false, false};
    static const CodeOptions ONE_E{"e", "", "", "", "", "", {}, {}, {}, {}, false, false, false, false, false};
    static const CodeOptions EXPECT{"c", "", "", "", "f", "", {}, {}, {}, {}, false, true, false, false, false};
    static const CodeOptions TCL{"", "", "", "", "", "", {}, {}, {}, {}, false, true, false, false, false};
    static const CodeOptions VIM{"c", "", "ioTuUwWrsSt", "", "", "", {"--cmd"}, {}, {}, {}, false, false, false, true, false};
    static const CodeOptions ED{"", "", "p", "", "", "", {}, {}, {}, {}, false, true, false, false, true};
    static const CodeOptions EMACS{"", "", "", "", "", "", {"--eval", "-eval", "--execute", "-execute"}, {}, {}, {}, false, false, false, true, false};
    static const CodeOptions GDB{"", "", "", "", "x", "", {"-ex", "--ex", "-iex", "--iex", "-eval-command", "--eval-command", "-init-eval-command", "--init-eval-command"}, {}, {}, {"-x", "--command", "-command"}, false, false, false, true, false};
    static const CodeOptions LLDB{"oOkK", "", "", "", "sS", "", {"--one-line", "--one-line-before-file", "--one-line-on-crash"}, {}, {}, {"--source", "--source-before-file"}, false, false, false, true, false};
    static const CodeOptions PSQL{"c", "", "dhpUfoLTvP", "", "", "", {"--command"}, {}, {}, {}, false, true, false, true, false};
    static const CodeOptions MYSQL{"e", "", "uhpPDS", "", "", "", {"--execute"}, {}, {}, {}, false, true, false, true, false};
    static const CodeOptions MAKE{"E", "", "CIjlWo", "", "f", "", {"--eval"}, {}, {"--directory", "--include-dir", "--jobs", "--load-average", "--what-if", "--old-file"}, {}, false, false, false, true, false};
    static const CodeOptions TAR{"", "IF", "bCfgHKLNVT", "", "", "", {}, {"--to-command", "--use-compress-program", "--info-script", "--new-volume-script", "--rsh-command"}, {}, {}, false, false, false, true, false};
    static const CodeOptions ZIP{"", "", "bnt", "", "", "", {}, {"-TT", "--unzip-command"}, {}, {}, false, false, false, true, false};
    static const CodeOptions RSYNC{"", "e", "", "", "", "", {}, {"--rsh"}, {}, {}, false, false, false, true, false};
    static const CodeOptions MAN{"", "P", "", "", "", "", {}, {"--pager"}, {}, {}, false, false, false, true, false};
    static const CodeOptions NC{"", "c", "e", "", "", "", {}, {"--sh-exec", "--exec"}, {}, {}, false, false, false, true, false};
    // The size has to equal the number of rows. A larger one still compiles but leaves rows with
    // an empty name and a null pointer.
    static const std::array<std::pair<std::string_view, const CodeOptions*>, 44> TABLE = {{
        {"python", &PYTHON}, {"python2", &PYTHON}, {"python3", &PYTHON}, {"pypy", &PYTHON}, {"pypy3", &PYTHON},
        {"perl", &PERL}, {"ruby", &RUBY}, {"node", &NODE}, {"nodejs", &NODE}, {"bun", &NODE},
        {"awk", &AWK}, {"gawk", &AWK}, {"mawk", &AWK}, {"nawk", &AWK}, {"sed", &SED}, {"gsed", &SED},
        {"php", &PHP}, {"lua", &LUA}, {"luajit", &LUA}, {"Rscript", &ONE_E}, {"R", &ONE_E}, {"osascript", &ONE_E},
        {"expect", &EXPECT}, {"tclsh", &TCL}, {"wish", &TCL}, {"vim", &VIM}, {"vi", &VIM}, {"nvim", &VIM}, {"view", &VIM},
        {"gvim", &VIM}, {"vimdiff", &VIM}, {"ex", &VIM}, {"ed", &ED}, {"emacs", &EMACS}, {"gdb", &GDB}, {"lldb", &LLDB},
        {"psql", &PSQL}, {"mysql", &MYSQL}, {"make", &MAKE}, {"gmake", &MAKE}, {"tar", &TAR}, {"zip", &ZIP},
        {"rsync", &RSYNC}, {"man", &MAN},
    }};
    static const std::array<std::pair<std::string_view, const CodeOptions*>, 3> MORE = {{{"nc", &NC}, {"ncat", &NC}, {"bsdtar", &TAR}}};
    for (const auto& [name, options] : TABLE)
        if (name == base)
            return options;
    for (const auto& [name, options] : MORE)
        if (name == base)
            return options;
    // python3.12, perl5.36 and the like
    if ((base.starts_with("python") || base.starts_with("pypy")) && base.find_first_not_of("pythonpy0123456789.") == std::string_view::npos)
        return &PYTHON;
    if (base.starts_with("perl5"))
        return &PERL;
    return nullptr;
}

bool in_list(const std::vector<std::string_view>& list, std::string_view word)
{
    return std::find(list.begin(), list.end(), word) != list.end();
}

// ssh's `-o` keys whose value is a local command.
bool ssh_command_key(std::string_view option)
{
    // ssh accepts both `Key=value` and `Key value`, and its keywords ignore case, so the key ends
    // at whichever separator comes first and is compared in lower case.
    const size_t end = option.find_first_of("= \t");
    const std::string key = text::ascii_lower(option.substr(0, end));
    return key == "proxycommand" || key == "localcommand" || key == "knownhostscommand";
}

std::string_view ssh_option_value(std::string_view option)
{
    // The whole run of separators is skipped, so `ProxyCommand = nc h 22` gives `nc h 22`. An
    // option with no separator has an empty value. The result points into `option` and lives no
    // longer than its text.
    size_t at = option.find_first_of("= \t");
    if (at == std::string_view::npos)
        return {};
    while (at < option.size() && (option[at] == '=' || option[at] == ' ' || option[at] == '\t'))
        ++at;
    return option.substr(at);
}

} // namespace

// Since the language is not parsed, a command is found by starting a form at each word.
// `os.system("rm -rf /tmp/x")` is cut into `os.system`, `rm`, `-rf` and `/tmp/x`, and the form
// that starts at the second word is `rm -rf /tmp/x`, which a rule for `rm` can match. Quotes,
// brackets and commas vanish in the cutting, so how the code quotes its command makes no
// difference.
void RuleAnalyser::code(std::string_view code, const Scope& scope)
{
    (void)scope;
    std::vector<std::string> words;
    std::string current;
    for (char c : code) {
        if (code_char(static_cast<unsigned char>(c))) {
            current += c;
            continue;
        }
        if (!current.empty())
            words.push_back(std::move(current));
        // A string that was moved from has an unspecified value, so it is emptied before the next
        // word is gathered.
        current.clear();
    }
    if (!current.empty())
        words.push_back(std::move(current));
    // Tested before the first form is made, so code that is too long leaves just the unknown mark.
    // The limit inside the loop below can be reached midway, and the forms made until then stay.
    if (words.size() > CODE_WORDS_MAX)
        return unknown("it gives a program more code than is read");
    for (size_t i = 0; i < words.size(); ++i) {
        if (m_code_forms >= CODE_FORMS_MAX)
            return unknown("it gives programs more code than is read");
        std::string form;
        // With three words `a b c` the forms are `a b c`, `b c` and `c`; the window cuts off what
        // lies more than CODE_WINDOW words from the start.
        for (size_t j = i; j < words.size() && j < i + CODE_WINDOW; ++j)
            form += (j == i ? "" : " ") + words[j];
        add_form(RuleForm{form, {}, {}, {}, {}});
        ++m_code_forms;
        const std::string& word = words[i];
        // `/usr/bin/rm -rf x` also becomes `rm -rf x`, so a rule that names the bare program meets
        // it. The offset found in the word holds for the form as well, because the form begins
        // with that word. A word ending in a slash has no last part and is passed over.
        if (const size_t slash = word.rfind('/'); slash != std::string::npos && slash + 1 < word.size()) {
            add_form(RuleForm{form.substr(slash + 1), {}, {}, {}, {}});
            ++m_code_forms;
        }
        // A glob in the code names the files it matches, as a shell's glob would.
        if (word.find_first_of("*?") != std::string::npos && word.find_first_not_of("*?./") != std::string::npos) {
            LexWord glob;
            glob.pieces.push_back(WordPiece{PieceKind::Plain, word});
            for (const ExpandedWord& name : expand_word(glob, m_place))
                if (!name.has_wild() && name.text != word) {
                    // A matched name is a form by itself, without the words that follow the glob.
                    // Words of nothing but `*?./`, such as a lone multiplication sign, are not
                    // looked up, and a result equal to the word adds nothing new.
                    add_form(RuleForm{name.text, {}, {}, {}, {}});
                    ++m_code_forms;
                }
        }
    }
}

// One unknown part makes the whole word unknown, since the missing text could hold a command at
// that place.
void RuleAnalyser::code_word(const ExpandedWord& word, const Scope& scope)
{
    if (word.has_wild())
        return unknown(WHY_CODE);
    code(word.text, scope);
}

// True means that the program is known here, even if it was given no code; false leaves it to the
// caller. Programs with an option syntax of their own are dealt with first and return early, and
// the others go through the tables of code_options().
bool RuleAnalyser::interpreter(std::string_view base, std::span<const ExpandedWord> rest, const Scope& scope)
{
    // `value` is often just a part of `w`, but the wild marks of the whole word decide. The depth
    // grows by one because the text is a command line inside a command line.
    const auto shell_value = [&](const ExpandedWord& w, std::string_view value) {
        if (w.has_wild())
            return unknown(WHY_SHELL_TEXT);
        text(value, scope.depth + 1);
    };
    if (base == "ssh" || base == "scp" || base == "sftp" || base == "autossh" || base == "slogin") {
        // Each `-F` overwrites the one before, so the last one counts. The scan does not stop at
        // the host, and the configuration is read after it because it depends on this name.
        std::optional<ExpandedWord> config_file;
        for (size_t k = 0; k < rest.size(); ++k) {
            const ExpandedWord& w = rest[k];
            std::string_view option;
            if (w.text == "-F" && k + 1 < rest.size()) {
                config_file = rest[++k];
                continue;
            }
            if (w.text.starts_with("-F") && w.text.size() > 2) {
                config_file = ExpandedWord{w.text.substr(2), {}, {}};
                // The marks are not carried over byte by byte: one wild part anywhere in `-FNAME`
                // marks the whole name as unknown.
                if (w.has_wild())
                    config_file->wild.assign(config_file->text.size(), true);
                continue;
            }
            if (w.text == "-o" && k + 1 < rest.size())
                option = rest[++k].text;
            else if (w.text.starts_with("-o") && !w.text.starts_with("--"))
                option = std::string_view(w.text).substr(2);
            else if ((w.text == "-S" || w.text == "-D") && base != "ssh" && k + 1 < rest.size()) {
                // The value is stepped over for both letters so that it is not itself read as an
                // option. `w` still refers to the option word, which is why its letter can be
                // tested after `k` has moved.
                ++k;
                if (w.text == "-S") // the program that scp and sftp run in place of ssh
                    unwrap(std::span<const ExpandedWord>(&rest[k], 1), Scope{scope.lex, scope.command, {}, scope.depth + 1});
                continue;
            } else {
                continue;
            }
            // By now rest[k] is the word that holds the option: the next word for `-o KEY=VALUE`,
            // the same word for `-oKEY=VALUE`. Its wild marks are therefore the right ones to
            // judge the value by.
            if (ssh_command_key(option))
                shell_value(rest[k], ssh_option_value(option));
        }
        // The configuration can name local commands for each of these programs, but scp and sftp
        // take no remote command, so the step after this is left to the ssh-like ones.
        ssh_configuration(config_file, scope);
        if (base == "ssh" || base == "slogin" || base == "autossh")
            ssh_remote_command(rest, config_file, scope);
        return true;
    }
    if (base == "socat") {
        for (const ExpandedWord& w : rest) {
            // Address names ignore case. Seven characters are enough to compare, the length of the
            // longer prefix `system:`.
            const std::string upper = text::ascii_lower(std::string_view(w.text).substr(0, 7));
            for (std::string_view address : {std::string_view("exec:"), std::string_view("system:")})
                if (upper.starts_with(address)) {
                    // The command ends at the comma that starts the address options:
                    // `EXEC:/bin/sh,pty` has its comma at 12, and 12 - 5 = 7 characters from
                    // offset 5 are `/bin/sh`. With no comma the count stays huge and substr takes
                    // the text to its end.
                    const std::string command = w.text.substr(address.size(), w.text.find(',') - address.size());
                    shell_value(w, command);
                }
        }
        return true;
    }
    // An editor's ex commands (`-c`, `--cmd`, `+cmd`) run shell commands with `!` and system().
    if (base == "vim" || base == "vi" || base == "nvim" || base == "ex" || base == "view" || base == "vimdiff" ||
        base == "gvim" || base == "evim") {
        // The scan runs through to the last word because commands may follow file names. A `+`
        // alone carries no command and adds nothing.
        for (size_t k = 0; k < rest.size(); ++k) {
            const ExpandedWord& w = rest[k];
            if ((w.text == "-c" || w.text == "--cmd") && k + 1 < rest.size())
                code_word(rest[++k], scope);
            else if (w.text.starts_with('+') && w.has_wild())
                unknown(WHY_CODE);
            else if (w.text.starts_with('+') && w.text.size() > 1)
                code(std::string_view(w.text).substr(1), scope);
        }
        return true;
    }
    // zip runs the command of `-TT` (`--unzip-command`) to test the archive.
    if (base == "zip") {
        for (size_t k = 0; k < rest.size(); ++k) {
            const ExpandedWord& w = rest[k];
            if ((w.text == "-TT" || w.text == "--unzip-command") && k + 1 < rest.size())
                shell_value(rest[k + 1], rest[k + 1].text);
            else if (w.text.starts_with("--unzip-command="))
                shell_value(w, std::string_view(w.text).substr(std::string_view("--unzip-command=").size()));
        }
        return true;
    }
    // Which argument holds a command depends on the sub-command, so each argument is cut up as
    // code by itself. In `tmux new-session 'rm -rf x'` the quoted word gives the form `rm -rf x`.
    if (base == "tmux" || base == "screen") {
        for (const ExpandedWord& w : rest)
            code_word(w, scope);
        return true;
    }
    if (base == "deno") {
        if (rest.size() >= 2 && rest[0].text == "eval")
            code_word(rest[1], scope);
        return true;
    }
    if (base == "sqlite3") {
        // The first word without a dash is the database; the ones after it are statements. The
        // value of `-cmd` is consumed with its option, so it is not mistaken for the database.
        bool database = false;
        for (size_t k = 0; k < rest.size(); ++k) {
            const ExpandedWord& w = rest[k];
            if (w.text == "-cmd" && k + 1 < rest.size()) {
                code_word(rest[++k], scope);
                continue;
            }
            if (starts_dash(w))
                continue;
            if (database)
                code_word(w, scope);
            database = true;
        }
        // With at most one argument no statement was given as a word, so the statements come from
        // the input.
        if (rest.empty() || rest.size() == 1) {
            std::string why;
            if (auto input = stdin_text(scope, why))
                code(*input, scope);
        }
        return true;
    }
    // The job fed to these is a shell script, so it goes to text() and not to code(). The comma
    // expression is there because text() returns nothing while this method has to return true.
    if (base == "at" || base == "batch") {
        std::string why;
        if (auto input = stdin_text(scope, why))
            return text(*input, scope.depth + 1), true;
        unknown(why);
        return true;
    }
    if (base == "mapfile" || base == "readarray" || base == "compgen" || base == "complete" || base == "bind") {
        // The loop ends one word early, so rest[k + 1] exists for each option tested.
        for (size_t k = 0; k + 1 < rest.size(); ++k) {
            const std::string& t = rest[k].text;
            if (t == "-C" && base != "bind")
                shell_value(rest[k + 1], rest[k + 1].text);
            else if (t == "-W" && (base == "compgen" || base == "complete"))
                code_word(rest[k + 1], scope); // the word list is expanded when completing
            else if (t == "-x" && base == "bind") {
                const std::string& binding = rest[k + 1].text;
                // The key sequence before the colon is not part of the command: `"\C-t":ls -l`
                // gives `ls -l`. A binding without a colon is read whole.
                const size_t colon = binding.find(':');
                shell_value(rest[k + 1], colon == std::string::npos ? binding : binding.substr(colon + 1));
            }
        }
        return true;
    }
    const CodeOptions* options = code_options(base);
    if (!options)
        return false;
    // code_seen keeps a later operand or the input from being taken for code, and is set too when
    // the code sits in a file. operand_seen means that a script or an argument was named, after
    // which the input is data.
    bool code_seen = false, operand_seen = false;
    size_t k = 0;
    for (; k < rest.size(); ++k) {
        const ExpandedWord& w = rest[k];
        const std::string& t = w.text;
        // Moves `k` as it hands out the word, so a value is not examined again as an option. At
        // the end of the arguments it gives null and leaves `k` alone.
        const auto next = [&]() -> const ExpandedWord* { return k + 1 < rest.size() ? &rest[++k] : nullptr; };
        // With part of the word unknown there is no telling which option it is or whether it
        // carries code, so it is reported, and the scan goes on with the next word.
        if (w.has_wild() && t.starts_with('-')) {
            unknown(WHY_CODE);
            continue;
        }
        if (t == "--") {
            ++k;
            break;
        }
        if (t.starts_with('+') && options == code_options("vim")) {
            code_word(w, scope); // vim's +{command}
            code_seen = true;
            continue;
        }
        // Whole names have to be tried before the letters. Read as a cluster, gdb's `-ex` would
        // come to the letter `x`, which stands for a file of code, and the command after it would
        // be lost.
        if (t.starts_with("-") && t.size() > 1 && (t.starts_with("--") || in_list(options->code_long, t) ||
                                                   in_list(options->shell_long, t) || in_list(options->file_long, t))) {
            const size_t eq = t.find('=');
            const std::string name = t.substr(0, eq);
            // Built without wild marks, because a word starting with a dash that has any was
            // already turned away above. A value taken from the next word keeps its own marks.
            std::optional<ExpandedWord> value;
            if (eq != std::string::npos)
                value = ExpandedWord{t.substr(eq + 1), {}, {}};
            // An option found in none of the lists is taken to stand alone, so the word after it
            // is examined in its own right. With `=` it still has a value, which is how
            // `--checkpoint-action` is reached below.
            const bool takes = in_list(options->code_long, name) || in_list(options->shell_long, name) ||
                               in_list(options->value_long, name) || in_list(options->file_long, name);
            if (takes && !value)
                if (const ExpandedWord* v = next())
                    value = *v;
            // The name ends at the first `=`, so `--checkpoint-action=exec=sh x.sh` has the value
            // `exec=sh x.sh`, and without its first five characters that is `sh x.sh`.
            if (base == "tar" && name == "--checkpoint-action" && value && value->text.starts_with("exec="))
                shell_value(*value, value->text.substr(5));
            if (!value)
                continue;
            if (in_list(options->code_long, name)) {
                code_word(*value, scope);
                code_seen = true;
            } else if (in_list(options->shell_long, name)) {
                shell_value(*value, value->text);
            } else if (in_list(options->file_long, name)) {
                // In `awk --file p.awk data` the word `data` is input to the program. Counting the
                // code as seen keeps it from being read as awk code.
                code_seen = true;
                if (base == "make" && value->text == "-")
                    code_seen = false, operand_seen = false;
            }
            if ((base == "make") && (name == "--file" || name == "--makefile") && value->text == "-") {
                code_from_input(scope);
            }
            continue;
        }
        if (t.size() > 1 && t[0] == '-') {
            // Letters are taken in turn until one claims the rest. In `perl -ne CODE` the `n` is
            // in no list and is passed, then `e` ends the word and takes the next one as code. The
            // lists are tried in a fixed order and the first hit ends the cluster.
            for (size_t j = 1; j < t.size(); ++j) {
                const char c = t[j];
                // The value is the rest of the word, or the next word when the letter is the last.
                // The cluster has to end after this call, since the characters behind the letter
                // are then used up.
                const auto value = [&]() -> std::optional<ExpandedWord> {
                    if (j + 1 < t.size())
                        return ExpandedWord{t.substr(j + 1), {}, {}};
                    if (const ExpandedWord* v = next())
                        return *v;
                    return std::nullopt;
                };
                if (options->code_short.find(c) != std::string_view::npos) {
                    if (auto v = value())
                        code_word(*v, scope);
                    code_seen = true;
                    break;
                }
                if (options->shell_short.find(c) != std::string_view::npos) {
                    if (auto v = value())
                        shell_value(*v, v->text);
                    break;
                }
                if (options->file_short.find(c) != std::string_view::npos) {
                    // A `-` names the input for each program with letters in file_short, so `awk
                    // -f -` is read here in the same way as make's makefile.
                    const std::optional<ExpandedWord> v = value();
                    if (v && v->text == "-") {
                        // make -f -: a makefile read from the input
                        code_from_input(scope);
                    }
                    code_seen = true;
                    break;
                }
                if (options->value_short.find(c) != std::string_view::npos) {
                    (void)value();
                    break;
                }
                if (options->stop_short.find(c) != std::string_view::npos) {
                    (void)value();
                    // Ends the scan, because the words after it belong to the module. In `python
                    // -m pytest -c x.ini` the `-c` is pytest's, and `x.ini` must not be read as
                    // Python code.
                    operand_seen = true;
                    break;
                }
                // What follows such a letter is its value and not more letters. In `perl -Mre` the
                // final `e` would otherwise claim the next word as code.
                if (options->rest_short.find(c) != std::string_view::npos)
                    break;
            }
            if ((options->stop_after_code && code_seen) || operand_seen)
                break;
            continue;
        }
        // An operand: the code itself (awk, sed), `-` for code read from the input, else a
        // script file or an argument.
        if (t == "-" && options->stdin_code && !code_seen) {
            // `python -` names its input as the script. Marking the code as seen also keeps the
            // step after the loop from reading the same input again.
            code_from_input(scope);
            code_seen = true;
        } else if (options->operand_code && !code_seen) {
            code_word(w, scope);
            code_seen = true;
        }
        operand_seen = true;
        // Options behind the first operand are that script's own, as in `python x.py -c y`.
        // Programs with scan_all accept them in any place, so there the scan goes on.
        if (!options->scan_all)
            break;
    }
    // Returns before the general case below, which would read the same input a second time when no
    // file was named.
    if (options->input_code && scope.command &&
        (scope.command->stdin_kind != StdinKind::Inherited || scope.command->piped_from)) {
        std::string why;
        if (auto input = stdin_text(scope, why))
            code(*input, scope);
        else
            unknown(why);
        return true;
    }
    if (base == "make" || base == "gmake") {
        // make -f - reads the makefile from its input; handled above.
        return true;
    }
    // With no code given and nothing fed to its input, the program reads no code.
    const bool fed = scope.command && (scope.command->stdin_kind != StdinKind::Inherited || scope.command->piped_from);
    // In `cat f | python3 x.py` the input is data for the script and is left alone; without `x.py`
    // the same input is the program. Input that should be read but cannot be is reported with the
    // reason that stdin_text() gave.
    if (!code_seen && !operand_seen && options->stdin_code && fed) {
        std::string why;
        if (auto input = stdin_text(scope, why))
            code(*input, scope);
        else
            unknown(why);
    }
    return true;
}

// Takes one `NAME=value` word and reads the value in the way its user would: as a command line, a
// single program, a file to source or a git setting. A word with no `=` or with nothing before it
// is ignored, as are names not listed here.
void RuleAnalyser::assignment_runs(const ExpandedWord& word, const Scope& scope)
{
    const size_t eq = word.text.find('=');
    if (eq == std::string::npos || eq == 0)
        return;
    std::string name = word.text.substr(0, eq);
    // `NAME+=value` appends, so the `+` is not part of the name. The appended piece is then read
    // as if it were the whole value.
    if (name.ends_with('+'))
        name.pop_back();
    ExpandedWord value{word.text.substr(eq + 1), {}, {}};
    if (word.has_wild()) {
        // The marks run in step with the bytes of the word, so they are cut at the same place as
        // the text. Marks that are all false are dropped, which leaves the value fully known when
        // just the name had wild bytes.
        value.wild.assign(word.wild.begin() + long(eq + 1), word.wild.end());
        if (std::none_of(value.wild.begin(), value.wild.end(), [](bool b) { return b; }))
            value.wild.clear();
    }
    const bool wild = value.has_wild();
    // The value is a file that a starting shell reads, so it is passed on as a file name, wild
    // marks included, before the tests for wild values below.
    if (name == "BASH_ENV" || name == "ENV")
        return source_file(value, scope, false);
    // Text a shell or git runs as a command line.
    static constexpr auto SHELL_VALUES = text::pack_texts([] {
        return std::to_array<std::string_view>(
            {"PROMPT_COMMAND", "GIT_SSH_COMMAND", "GIT_EDITOR", "GIT_SEQUENCE_EDITOR", "GIT_PAGER", "PAGER", "MANPAGER",
             "EDITOR", "VISUAL", "GIT_PROXY_COMMAND", "SYSTEMD_PAGER", "SUDO_EDITOR", "FCEDIT"});
    });
    // Unlike the values above, each of these names one program and has no arguments. The value is
    // therefore passed to unwrap() as a single word, and blanks in it do not split it.
    static constexpr auto PROGRAM_VALUES = text::pack_texts([] {
        return std::to_array<std::string_view>(
            {"GIT_SSH", "GIT_EXTERNAL_DIFF", "GIT_ASKPASS", "SSH_ASKPASS", "SUDO_ASKPASS"});
    });
    if (std::find(std::begin(SHELL_VALUES), std::end(SHELL_VALUES), name) != std::end(SHELL_VALUES) || name.starts_with("PROMPT_COMMAND[")) {
        if (wild)
            return unknown(WHY_SHELL_TEXT);
        return text(value.text, scope.depth + 1);
    }
    if (std::find(std::begin(PROGRAM_VALUES), std::end(PROGRAM_VALUES), name) != std::end(PROGRAM_VALUES)) {
        if (wild)
            return unknown(WHY_PROGRAM);
        const Words program{value};
        return unwrap(program, Scope{scope.lex, scope.command, {}, scope.depth + 1});
    }
    if (name == "LESSOPEN" || name == "LESSCLOSE") {
        if (wild)
            return unknown(WHY_SHELL_TEXT);
        std::string_view command = value.text;
        // The leading `|` and `-` tell less how to use the command and are not part of it:
        // `|-lesspipe.sh %s` is read as `lesspipe.sh %s`.
        while (command.starts_with('|') || command.starts_with('-'))
            command.remove_prefix(1);
        return text(command, scope.depth + 1);
    }
    // Prompts are expanded (command substitutions included) each time they are shown; PS4 by set -x.
    if (name == "PS0" || name == "PS1" || name == "PS2" || name == "PS3" || name == "PS4")
        return code_word(value, scope);
    // Exported functions: bash defines `name` from the value's body.
    if (name.starts_with("BASH_FUNC_")) {
        if (wild)
            return unknown(WHY_SHELL_TEXT);
        // The value starts at the parentheses, as in `() { rm x; }`. Putting a name in front makes
        // `f() { rm x; }`, a definition that can be read as ordinary shell text.
        return text("f" + value.text, scope.depth + 1);
    }
    // BASH_ALIASES[name]=text defines an alias, BASH_CMDS[name]=path what `name` runs.
    if (name.starts_with("BASH_ALIASES")) {
        if (wild)
            return unknown(WHY_SHELL_TEXT);
        return text(value.text, scope.depth + 1);
    }
    if (name.starts_with("BASH_CMDS")) {
        if (wild)
            return unknown(WHY_PROGRAM);
        // The value is a bare path for `BASH_CMDS[ls]=/bin/rm`, but for `BASH_CMDS=([ls]=/bin/rm)`
        // it is the list. There the text after the first `=` is `/bin/rm)`, and stripping the
        // bracket leaves the path, whose base name is the form.
        std::string_view path = value.text;
        if (path.starts_with('('))
            path = path.substr(path.find('=') == std::string_view::npos ? 1 : path.find('=') + 1);
        while (path.ends_with(')') || path.ends_with(' '))
            path.remove_suffix(1);
        return emit(Words{ExpandedWord{base_name_of(path), {}, {}}}, scope);
    }
    // Where git reads its configuration from: the files and the repository the listing of
    // settings reads with the line's own values.
    if (name == "GIT_CONFIG_GLOBAL" || name == "GIT_CONFIG_SYSTEM" || name == "GIT_CONFIG_NOSYSTEM" ||
        name == "GIT_CONFIG" || name == "GIT_DIR" || name == "GIT_COMMON_DIR" || name == "GIT_CONFIG_COUNT") {
        if (wild)
            return unknown("git reads a configuration named only when the command runs");
        // No form is made here. The value is kept for the later reading of git's settings, and a
        // second assignment of the same name replaces it.
        m_git_env[name] = value.text;
        return;
    }
    // git's settings given in the environment, key and value by number.
    if (name.starts_with("GIT_CONFIG_KEY_") || name.starts_with("GIT_CONFIG_VALUE_")) {
        const bool key = name.starts_with("GIT_CONFIG_KEY_");
        // 15 and 17 are the lengths of the two prefixes; what is left is the number that pairs a
        // key with its value.
        const std::string index = name.substr(key ? 15 : 17);
        if (wild)
            return unknown(WHY_SHELL_TEXT);
        (key ? m_git_env_keys : m_git_env_values)[index] = value.text;
        // The halves may come in either order, so each is stored and the pair is passed on once
        // both are present: `GIT_CONFIG_VALUE_0` alone does nothing until `GIT_CONFIG_KEY_0` has
        // been seen too.
        const auto k = m_git_env_keys.find(index);
        const auto v = m_git_env_values.find(index);
        if (k != m_git_env_keys.end() && v != m_git_env_values.end())
            note_git_config(k->second, v->second, scope);
        return;
    }
    if (name == "GIT_CONFIG_PARAMETERS") {
        if (wild)
            return unknown(WHY_SHELL_TEXT);
        // 'key'='value' 'key2'='value2'
        for (const std::string& pair : shell_tokenize_words(value.text)) {
            // Cut at the first `=`, so the value may hold more of them: `alias.x=!a=1` gives
            // `alias.x` and `!a=1`.
            const size_t at = pair.find('=');
            if (at != std::string::npos)
                note_git_config(pair.substr(0, at), pair.substr(at + 1), scope);
        }
    }
}

// Works in two passes: the first asks whether anything in the line evaluates text, the second
// reads the whole line as code if so. One hit is enough for the whole line, because the text may
// be set in one command and evaluated in another, as in `x='a[$(rm y)]'; echo $((x))`. The search
// in the raw text does not look at quoting, so a quoted `((` counts as well.
void RuleAnalyser::evaluation_contexts(const LexResult& lex, std::string_view raw, int depth)
{
    (void)depth;
    // Arithmetic evaluates the values of the variables it names, subscripts included, and runs the
    // substitutions in them; so do [[ ]]'s numeric tests and -v, declare -i, let, the names that
    // read, printf -v, test -v and unset take, ${!name} and the @P prompt expansion. There any
    // text the line holds as data may run.
    bool evaluates = raw.find("((") != std::string_view::npos || raw.find("$[") != std::string_view::npos ||
                     raw.find("${!") != std::string_view::npos || raw.find("@P") != std::string_view::npos;
    for (const LexCommand& command : lex.commands) {
        if (evaluates)
            break;
        size_t i = 0;
        // Assignments in front of a command are stepped over, so that `A=1 let x` is judged by
        // `let`.
        while (i < command.words.size() && is_env_assignment(command.words[i].text("x")))
            ++i;
        if (i >= command.words.size())
            continue;
        const std::string program = command.words[i].text();
        const auto has_word = [&](std::initializer_list<std::string_view> flags) {
            for (size_t k = i + 1; k < command.words.size(); ++k)
                for (std::string_view f : flags)
                    if (command.words[k].text() == f)
                        return true;
            return false;
        };
        if (program == "[[")
            evaluates = has_word({"-eq", "-ne", "-lt", "-le", "-gt", "-ge", "-v", "-R"});
        else if (program == "let" || program == "read" || program == "unset" || program == "getopts")
            evaluates = true;
        else if (program == "declare" || program == "typeset" || program == "local" || program == "export" || program == "readonly")
            for (size_t k = i + 1; k < command.words.size() && !evaluates; ++k) {
                // Flags may be joined, so any word with a dash and an `i` counts, `-xi` as much as
                // `-i`. A `[` marks an element, whose subscript is arithmetic.
                const std::string t = command.words[k].text();
                evaluates = (t.size() > 1 && t[0] == '-' && t.find('i') != std::string::npos) || t.find('[') != std::string::npos;
            }
        else if (program == "printf")
            evaluates = has_word({"-v"}) || std::any_of(command.words.begin() + long(i) + 1, command.words.end(),
                                                        [](const LexWord& w) { return w.text().starts_with("-v"); });
        else if (program == "test" || program == "[")
            evaluates = has_word({"-v", "-R"});
        // An assignment to an element: the subscript is arithmetic.
        for (size_t k = 0; k < command.words.size() && !evaluates; ++k) {
            const std::string t = command.words[k].text();
            const size_t open = t.find('['), eq = t.find('=');
            evaluates = open != std::string::npos && open > 0 && eq != std::string::npos && open < eq &&
                        is_env_assignment(t.substr(0, open) + "=x");
        }
    }
    if (!evaluates)
        return;
    const Scope scope{&lex, nullptr, {}, depth};
    for (const LexCommand& command : lex.commands) {
        // Each word is cut up separately, so forms do not run from one word into the next. The
        // word `a[$(rm y)]` gives `a rm y`, `rm y` and `y`, and a rule for `rm` meets the second.
        for (const LexWord& word : command.words)
            code(word.text(" "), scope);
        for (const LexRedirect& r : command.redirects)
            code(r.target.text(" "), scope);
        // Text fed to a command counts too, since `read` can put it into a variable that is
        // evaluated later.
        if (command.stdin_kind == StdinKind::Text)
            code(command.stdin_text, scope);
    }
}

// Files that do not exist are passed over without a mark. One whose base name is in m_made is read
// all the same, as the line may have created it by the time the shell starts. The error code keeps
// a failed lookup from throwing.
void RuleAnalyser::startup_candidate(const fs::path& file, const Scope& scope)
{
    std::error_code ec;
    const std::string name = file.string();
    if (m_made.contains(base_name_of(name)) || fs::exists(fs::status(file, ec)))
        source_file(ExpandedWord{name, {}, {}}, scope, false);
}

void RuleAnalyser::shell_startup(std::string_view base, bool login, bool interactive, const Scope& scope)
{
    // zsh is let through because it reads `.zshenv` even when it is neither a login nor an
    // interactive shell.
    if (!login && !interactive && base != "zsh")
        return;
    if (m_place.home_assigned || !m_place.home) {
        if (login || interactive)
            unknown("a shell reads start-up files from a home directory known only when the command runs");
        return;
    }
    const fs::path& home = *m_place.home;
    if (base == "zsh") {
        startup_candidate(home / ".zshenv", scope);
        if (login) {
            startup_candidate(home / ".zprofile", scope);
            startup_candidate(home / ".zlogin", scope);
        }
        if (interactive)
            startup_candidate(home / ".zshrc", scope);
        return;
    }
    // bash reads just the first of these that it finds. Here each one that exists is looked at,
    // which can add forms but leaves none out.
    if (login)
        for (std::string_view name : {".bash_profile", ".bash_login", ".profile"})
            startup_candidate(home / name, scope);
    // Start-up files for interactive use are known here for the bash and ksh families; other
    // shells add nothing at this step.
    if (interactive) {
        if (base == "bash" || base == "rbash")
            startup_candidate(home / ".bashrc", scope);
        else if (base == "ksh" || base == "mksh" || base == "ksh93")
            startup_candidate(home / (base == "mksh" ? ".mkshrc" : ".kshrc"), scope);
    }
}

// First spells out the destination in the ways a rule may name it, then reads the remote command
// as a shell line and combines the two. `rest` holds the words after the program, and `config` is
// the `-F` file if one was given.
void RuleAnalyser::ssh_remote_command(std::span<const ExpandedWord> rest, const std::optional<ExpandedWord>& config,
                                      const Scope& scope)
{
    // ssh's options that take a value, as its manual lists them.
    constexpr std::string_view WITH_VALUE = "BbcDEeFIiJLlmOoPpQRSWw";
    // The port, jump and user go into resolving the destination. An option value that is wild
    // clears `known`, and the host is then not resolved, though the remote line is still read.
    std::optional<std::string> port, jump, user;
    bool known = true;
    size_t k = 0;
    for (; k < rest.size(); ++k) {
        const std::string& t = rest[k].text;
        if (t == "--") {
            ++k;
            break;
        }
        if (!starts_dash(rest[k]))
            break;
        // A cluster of flags: the first that takes a value takes the rest of the word, or the next word.
        for (size_t at = 1; at < t.size(); ++at)
            if (WITH_VALUE.find(t[at]) != std::string_view::npos) {
                // In `-vp2222` the `v` takes no value and the `p` takes `2222` from the same word.
                // In `-p 2222` the letter ends its word, so the value is the next word, and `k`
                // has to step over it or it would be taken for the destination.
                const bool next = at + 1 == t.size();
                if (next && k + 1 >= rest.size())
                    break;
                const ExpandedWord& word = next ? rest[k + 1] : rest[k];
                const std::string value = next ? word.text : t.substr(at + 1);
                if (word.has_wild())
                    known = false;
                else if (t[at] == 'p')
                    port = value;
                else if (t[at] == 'J')
                    jump = value;
                else if (t[at] == 'l')
                    user = value;
                if (next)
                    ++k;
                break;
            }
    }
    if (k >= rest.size())
        return;
    std::vector<std::string> host_lines; // `ssh [-p PORT] [USER@]HOST` for each spelling of the host
    // The destination as ssh resolves it (an alias, another name of the host, the port, the jump)
    // meets a host rule as the spelling the rule names does.
    if (known && !rest[k].has_wild() && !(config && config->has_wild()) &&
        !(config && m_made.contains(base_name_of(config->text)))) {
        std::optional<fs::path> config_path;
        if (config)
            config_path = fs::path(config->text).is_absolute() ? fs::path(config->text) : m_place.dirs.front() / config->text;
        std::string name = rest[k].text;
        if (user && name.find('@') == std::string::npos)
            name = *user + "@" + name;
        const SshResolvedDestination resolved = ssh_resolve_destination_in(name, port, jump, config_path);
        // Emits one form for each spelling, with and without the user and with and without the
        // port. A host with a written name, a host name, one address and a user has 3 spellings,
        // so it gives 3 x 2 x 2 = 12 forms.
        const auto spell = [&](const SshResolvedHost& host, std::span<const ExpandedWord> remote, bool target) {
            std::vector<std::string> spellings{host.written, host.host_name};
            spellings.insert(spellings.end(), host.addresses.begin(), host.addresses.end());
            for (const std::string& spelling : spellings) {
                std::vector<std::string> names{spelling};
                if (!host.user.empty())
                    names.push_back(host.user + "@" + spelling);
                for (const std::string& one : names)
                    for (const bool with_port : {false, true}) {
                        Words form{ExpandedWord{"ssh", {}, {}}};
                        if (with_port) {
                            form.push_back(ExpandedWord{"-p", {}, {}});
                            form.push_back(ExpandedWord{host.port, {}, {}});
                        }
                        form.push_back(ExpandedWord{one, {}, {}});
                        // Only the destination runs the remote command, so its prefixes are kept
                        // for the end of this method and those of the jump hosts are not. Two
                        // spellings can be equal, hence the search before adding.
                        if (target) {
                            std::string prefix;
                            for (const ExpandedWord& word : form)
                                prefix += (prefix.empty() ? "" : " ") + word.text;
                            if (std::find(host_lines.begin(), host_lines.end(), prefix) == host_lines.end())
                                host_lines.push_back(std::move(prefix));
                        }
                        // Appended after the prefix was recorded, so that host_lines holds the
                        // host part alone.
                        form.insert(form.end(), remote.begin(), remote.end());
                        emit(form, scope);
                    }
            }
        };
        spell(resolved.host, rest.subspan(k + 1), true);
        for (const SshResolvedHost& hop : resolved.jumps)
            spell(hop, {}, false);
    }
    // The remote command: its words joined by blanks, a line the host's shell runs.
    if (k + 1 >= rest.size())
        return;
    // The local quoting is gone once the words are joined, and the host's shell splits the line
    // anew: `ssh h 'cd /x; ls'` runs two commands there. For the same reason one wild word makes
    // the whole line unknown.
    std::string line;
    for (size_t i = k + 1; i < rest.size(); ++i) {
        if (rest[i].has_wild())
            return unknown(WHY_SHELL_TEXT);
        if (!line.empty())
            line += ' ';
        line += rest[i].text;
    }
    // The two sizes mark off the forms that text() adds for the remote line.
    const size_t before = m_result.forms.size();
    text(line, scope.depth + 1);
    // Each simple command of the remote line, known whole, meets a rule for the host as the
    // command alone on that host would.
    const size_t after = m_result.forms.size();
    // `after` was fixed beforehand, so the loop does not run into the forms it adds itself. With
    // the host line `ssh web` and the remote line `cd /x; ls` it adds `ssh web cd /x` and `ssh web
    // ls`. Forms with wild parts are left out, as their marks would no longer line up with the
    // longer text.
    for (const std::string& host_line : host_lines)
        for (size_t i = before; i < after; ++i)
            if (m_result.forms[i].wild.empty() && !m_result.forms[i].text.empty())
                add_form(RuleForm{host_line + " " + m_result.forms[i].text, {}, {}, {}, {}});
}

// The cases where the file cannot be relied on are settled before anything is read: a wild name, a
// file the line may change before ssh reads it, or no known home directory when no file is named.
void RuleAnalyser::ssh_configuration(const std::optional<ExpandedWord>& file, const Scope& scope)
{
    // What the configuration names to run (a local command, a proxy, a `Match exec`) runs on this
    // machine as a command of the line.
    if (file && file->has_wild())
        return unknown("ssh reads a configuration file whose name is known only when the command runs");
    if (file && m_made.contains(base_name_of(file->text)))
        return unknown("ssh reads a configuration file that the command itself may make or change");
    if (!file && (m_place.home_assigned || !m_place.home))
        return unknown("ssh reads a configuration file from a home directory known only when the command runs");
    std::optional<fs::path> path;
    if (file) {
        path = fs::path(file->text);
        if (path->is_relative()) {
            // A relative name can be looked up only from a known working directory.
            if (m_place.dirs_unknown)
                return unknown(SSH_CONFIG_UNREAD);
            path = m_place.dirs.front() / *path;
        }
    }
    // Without `-F` the path stays empty, and the home directory is what leads to the
    // configuration.
    const SshConfigCommands found = ssh_config_commands(path, m_place.home);
    for (const std::string& command : found.commands)
        text(command, scope.depth + 1);
    // A configuration can yield commands and still be partly unread, so this is reported in
    // addition to the commands above.
    if (!found.unknown.empty())
        unknown(found.unknown);
}

// For programs told explicitly to read their code from the input. Input that cannot be determined
// becomes an unknown mark with the reason that stdin_text() left in `why`.
void RuleAnalyser::code_from_input(const Scope& scope)
{
    std::string why;
    if (auto input = stdin_text(scope, why))
        code(*input, scope);
    else
        unknown(why);
}

} // namespace quarnel::agent::analysis_detail
