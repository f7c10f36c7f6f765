/*
 * Reads a shell line without running it, collects the commands it may run as forms, and compares
 * permission rules with those forms. A text is lexed, scanned for the files it makes, and then
 * each command is expanded and handed on to be unwrapped, or emitted as a form if it has only
 * redirects. Shell strings, scripts and piped input found on the way come back into text() one
 * level deeper. The directories, made names and byte count gathered so far stay in force for the
 * texts read after them. What cannot be told before the run stays in the result as wild bytes with
 * a reason, so matching answers with a certain match, a possible one or none.
 */
#include "agent/permissions/shell/command_analysis.h"

#include "agent/permissions/rules/rule_grammar.h"
#include "agent/permissions/shell/command_analyser.h"
#include "agent/permissions/shell/command_split.h"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace quarnel::agent::analysis_detail {

// Reads one text: the line itself at depth 0, or a script, shell string or piped input at a
// greater depth. State about the place and the files made is kept between texts, while variable
// values are set aside on entry and put back at the end.
void RuleAnalyser::text(std::string_view text, int depth)
{
    // This is what ends a script that sources itself: each round comes in one level deeper, so it
    // is read up to depth 16 and answered with WHY_DEEP at 17.
    if (depth > ANALYSIS_DEPTH_MAX)
        return unknown(WHY_DEEP);
    // The count runs over all texts of one analysis and is never lowered, so once the 8 MiB total
    // is passed each further text is answered as unknown, however short.
    m_bytes += text.size();
    if (text.size() > COMMAND_ANALYSIS_MAX_BYTES || m_bytes > ANALYSIS_BYTES_MAX)
        return unknown("it is longer than the " + std::to_string(COMMAND_ANALYSIS_MAX_BYTES) + " bytes that are analysed");
    // HOME named other than as `$HOME` may be given a value: from here on it is not known.
    for (size_t at = text.find("HOME"); at != std::string_view::npos && !m_place.home_assigned; at = text.find("HOME", at + 1))
        if (!(at >= 1 && text[at - 1] == '$') && !(at >= 2 && text.substr(at - 2, 2) == "${"))
            m_place.home_assigned = true;
    // The same test for PWD. Reading `$PWD` or `${PWD}` leaves the flag alone, while `PWD=/x` sets
    // it; so does `$OLDPWD`, because the byte before the match is a D and not a dollar sign.
    for (size_t at = text.find("PWD"); at != std::string_view::npos && !m_place.pwd_assigned; at = text.find("PWD", at + 1))
        if (!(at >= 1 && text[at - 1] == '$') && !(at >= 2 && text.substr(at - 2, 2) == "${"))
            m_place.pwd_assigned = true;
    const LexResult lex = shell_lex(text);
    // There is no return here: the unknown form stands beside the forms of whatever commands the
    // lexer did deliver.
    if (lex.failure)
        unknown("it cannot be read as bash reads it: " + *lex.failure);
    // Must run before the first command is read. A file made late in the text, such as in a loop
    // body that runs again, is then already in m_made when source_file() asks for it.
    note_made_names(lex);
    // Values of variables are known only in the line itself: other shells get their own.
    const std::map<std::string, std::vector<std::string>> outer_known = std::move(m_known);
    const std::set<std::string> outer_loop_ok = std::move(m_loop_ok);
    const std::map<std::string, std::string>* outer_values = m_values;
    // A moved-from map or set is valid but not surely empty, hence the explicit clear.
    m_known.clear();
    m_loop_ok.clear();
    m_values = nullptr;
    if (depth == 0)
        known_variables(lex, text);
    evaluation_contexts(lex, text, depth);
    for (size_t i = 0; i < lex.commands.size(); ++i)
        command(lex, i, depth);
    // text() is reached from inside command_read(), so the outer command may still be half read
    // with its own values; without this its remaining words would lose them.
    m_known = outer_known;
    m_loop_ok = outer_loop_ok;
    m_values = outer_values;
}

// Fills two lists of different width. m_made takes the base name of each word after a maker,
// options and sources included, while m_result.written takes only what is written. The maker may
// stand anywhere in the command: `sudo cp a dir/b` puts a and b in m_made but only dir/b in
// written.
void RuleAnalyser::note_made_names(const LexResult& lex)
{
    static constexpr std::string_view MAKERS[] = {"ln", "link", "cp", "mv", "install", "rsync", "tee", "curl", "wget", "dd",
                                                  "patch", "ed", "ex", "vim", "vi", "truncate", "unzip", "tar"};
    // Programs that write the last file they are given, and programs that change the files they
    // are given when told to edit in place.
    static constexpr std::string_view TO_LAST[] = {"ln", "link", "cp", "mv", "install", "rsync"};
    static constexpr std::string_view IN_PLACE[] = {"sed", "gsed", "perl", "ruby", "gawk", "awk", "sponge"};
    const auto among = [](std::span<const std::string_view> list, std::string_view name) {
        return std::find(list.begin(), list.end(), name) != list.end();
    };
    for (const LexCommand& command : lex.commands) {
        // Written paths as the command will see them ($HOME and ~ expanded, unknown parts as '*').
        for (const LexRedirect& r : command.redirects)
            if (r.op.find('>') != std::string::npos && r.op != ">&") {
                // Only the base name is kept, and source_file() compares base names, so a file of
                // the same name in another directory counts as made too.
                m_made.insert(base_name_of(r.target.text()));
                for (const ExpandedWord& w : expand_word(r.target, m_place))
                    m_result.written.push_back(w.text);
            }
        std::string maker;
        bool in_place = false, editing = false;
        std::vector<std::string> operands;
        for (const LexWord& lexed : command.words) {
            const std::string text = lexed.text();
            const Words expanded = expand_word(lexed, m_place);
            // A word that expands to several words, or to none, keeps the spelling it was written
            // with.
            const std::string seen = expanded.size() == 1 ? expanded[0].text : text;
            if (!maker.empty()) {
                const std::string made_seen = seen.starts_with("of=") ? seen.substr(3) : seen;
                const std::string made = text.starts_with("of=") ? text.substr(3) : text;
                m_made.insert(base_name_of(made));
                // Among dd's words only of= names the file written: `dd if=a of=b` leaves just b
                // in operands.
                if (!made.starts_with('-') && (maker != "dd" || text.starts_with("of=")))
                    operands.push_back(made_seen);
            } else if (among(MAKERS, base_name_of(text))) {
                maker = base_name_of(text);
            } else if (in_place) {
                // An i anywhere in a group of short options counts, as in `sed -i.bak` or `perl
                // -pi`; the bare word is for `gawk -i inplace`. The flag may come after the
                // operands, so these are collected first and judged after the loop.
                editing = editing || text.starts_with("--in-place") || text == "inplace" ||
                          (text.starts_with('-') && !text.starts_with("--") && text.find('i') != std::string::npos);
                // The editing script is collected like a file: `sed -i s/a/b/ f` lists both s/a/b/
                // and f.
                if (!text.starts_with('-'))
                    operands.push_back(seen);
            } else if (among(IN_PLACE, base_name_of(text))) {
                in_place = true;
            }
        }
        if (in_place && editing)
            for (const std::string& operand : operands)
                m_made.insert(base_name_of(operand));
        // For curl and wget nothing goes to written; their words are in m_made alone. Programs in
        // TO_LAST give their last operand, the others all of them.
        if ((in_place && editing) || (!maker.empty() && !among(TO_LAST, maker) && maker != "curl" && maker != "wget"))
            m_result.written.insert(m_result.written.end(), operands.begin(), operands.end());
        else if (!maker.empty() && among(TO_LAST, maker) && !operands.empty())
            m_result.written.push_back(operands.back());
    }
}

// Finds the variables with known values that this command uses and calls command_read() with
// m_values pointing at one choice of values at a time. The working copy of m_known is changed by
// the loops around this command only, so the next command starts from the unchanged one.
void RuleAnalyser::command(const LexResult& lex, size_t index, int depth)
{
    // A command using variables with known values is read once for each combination of them.
    const LexCommand& command = lex.commands[index];
    // In a for loop's body its variable holds one of the loop's words.
    std::map<std::string, std::vector<std::string>> known = m_known;
    for (const LexLoop& loop : command.loops) {
        if (!m_loop_ok.contains(loop.name))
            continue;
        std::vector<std::string> values;
        bool plain = true;
        for (const LexWord& word : loop.words)
            for (const ExpandedWord& w : expand_word(word, m_place)) {
                // A glob or an unknown part means that the loop's words are not the final values,
                // so the list cannot be used.
                plain = plain && !w.has_wild() && w.text.find_first_of("*?[") == std::string::npos;
                values.push_back(w.text);
            }
        // When the list is unusable the name must be erased, not just left: an older value from an
        // opening assignment would otherwise pass for the loop's.
        if (plain && !values.empty() && values.size() <= 64)
            known[loop.name] = std::move(values);
        else
            known.erase(loop.name);
    }
    std::vector<std::string> used;
    const auto note = [&](const LexWord& w) {
        for (const WordPiece& p : w.pieces)
            if (p.kind == PieceKind::Unknown && known.contains(p.text) &&
                std::find(used.begin(), used.end(), p.text) == used.end())
                used.push_back(p.text);
    };
    for (const LexWord& w : command.words)
        note(w);
    for (const LexRedirect& r : command.redirects)
        note(r.target);
    // The input file counts as used because stdin_text() expands it during the same reading.
    note(command.stdin_file);
    size_t combinations = 1;
    for (const std::string& name : used)
        combinations *= known[name].size();
    // This single reading runs with m_values null, as text() left it, so none of the known values
    // is put in.
    if (used.empty() || combinations > 64)
        return command_read(lex, index, depth);
    // The counter c is read as a number whose digits are the choices, the first variable changing
    // fastest. With two values for the first and three for the second there are 6 rounds; c = 3
    // gives option 3 % 2 = 1 for the first, then rest = 1 and option 1 for the second.
    for (size_t c = 0; c < combinations; ++c) {
        std::map<std::string, std::string> values;
        size_t rest = c;
        for (const std::string& name : used) {
            const std::vector<std::string>& options = known[name];
            values[name] = options[rest % options.size()];
            rest /= options.size();
        }
        m_values = &values;
        command_read(lex, index, depth);
        // The map dies with this round, so the pointer must not outlive it.
        m_values = nullptr;
    }
}

// Expands the words and redirects of one command under the current m_values. Redirects become
// words too, operator first and target after it, so that a rule can see them at the end of the
// form.
void RuleAnalyser::command_read(const LexResult& lex, size_t index, int depth)
{
    const LexCommand& command = lex.commands[index];
    Words words;
    for (const LexWord& word : command.words)
        for (ExpandedWord& w : expand(word))
            words.push_back(std::move(w));
    Scope scope{&lex, &command, {}, depth};
    for (const LexRedirect& r : command.redirects) {
        scope.redirects.push_back(ExpandedWord{r.op, {}, {}});
        // The word after a here-document operator is a delimiter, which the shell does not expand,
        // so it is taken as lexed.
        if (r.op == "<<" || r.op == "<<-") {
            scope.redirects.push_back(ExpandedWord{r.target.text(), {}, {}});
            continue;
        }
        for (ExpandedWord& w : expand(r.target))
            scope.redirects.push_back(std::move(w));
    }
    // A command of redirects alone, such as `> file`, still writes, so it gets a form although
    // there is no program to unwrap.
    if (words.empty()) {
        emit({}, scope);
        return;
    }
    unwrap(words, scope);
}

// Joins words and redirects with single spaces into one form. form.wild is either empty, when all
// the text is known, or holds exactly one flag for each byte of form.text; the matching functions
// index it on that basis.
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
            // The first wild word marks all the text before it as known. The joining space is
            // already in form.text here, so for `rm $X` three false flags cover `rm ` before the
            // flags of the word itself.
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
    // An unknown program outranks an unknown argument as the reason shown, wherever each stands.
    form.why = !why_program.empty() ? why_program : why_argument;
    add_form(std::move(form));
}

// Returns true when the word is taken as an assignment. Beside that answer it sets
// weakens_permissions and records the directories of a PATH.
bool RuleAnalyser::assignment(const ExpandedWord& word, bool declared)
{
    // NAME=value before a command, or an argument of export and its kin. A name known only at run
    // time counts as any name.
    const size_t eq = word.text.find('=');
    // Only the bytes before the equals sign matter: an unknown value still leaves the name known.
    const bool name_wild =
        word.has_wild() && std::any_of(word.wild.begin(), word.wild.begin() + long(eq == std::string::npos ? word.wild.size() : eq),
                                       [](bool b) { return b; });
    if (declared && name_wild) {
        m_result.weakens_permissions = true;
        return true;
    }
    // `export NAME` has no value to read but can still hand a weakening variable to later
    // programs, so it is noted even though the answer is false.
    if (eq == std::string::npos) {
        if (declared && is_weakening_variable(word.text))
            m_result.weakens_permissions = true;
        return false;
    }
    // The name is tested with a plain x as its value, so that the real value, which may be partly
    // unknown, has no say. An undeclared `$X=1` is no assignment to bash, which takes it as a
    // command word.
    if (name_wild || !is_env_assignment(word.text.substr(0, eq + 1) + "x"))
        return false;
    std::string name = word.text.substr(0, eq);
    // `NAME+=value` appends to the same variable, so the plus is not part of the name.
    if (name.ends_with('+'))
        name.pop_back();
    if (is_weakening_variable(name))
        m_result.weakens_permissions = true;
    if (name == "PATH")
        note_search_path(word, eq + 1);
    return true;
}

void RuleAnalyser::note_search_path(const ExpandedWord& word, size_t from)
{
    // Each directory of a PATH the line sets, where its programs are then looked for; a part
    // known only at run time is left out (its programs are not looked up).
    size_t start = from;
    // The loop runs one step past the last byte so that the end of the text closes the last part
    // as a colon would.
    for (size_t i = from; i <= word.text.size(); ++i) {
        if (i < word.text.size() && word.text[i] != ':')
            continue;
        const bool wild = word.has_wild() && std::any_of(word.wild.begin() + long(start), word.wild.begin() + long(i),
                                                         [](bool b) { return b; });
        if (!wild && m_search_dirs.size() < 32) {
            // An empty part of PATH means the current directory, and relative parts are joined to
            // the first directory of m_place, the one the analysis began with. `PATH=bin::/opt/x`
            // in /w gives /w/bin, /w/. and /opt/x.
            const fs::path dir{start == i ? std::string(".") : word.text.substr(start, i - start)};
            m_search_dirs.push_back(dir.is_absolute() ? dir : m_place.dirs.front() / dir);
        }
        start = i + 1;
    }
}

// Takes the arguments of a directory change. The new directory is added to the candidates and the
// old ones stay, so a relative name afterwards is looked for in each of them.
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
    // From here on source_file() answers relative names as unknown, since no list of directories
    // can be complete.
    if (rest[k].has_wild() || rest[k].text == "-") {
        m_place.dirs_unknown = true;
        return;
    }
    const fs::path target{rest[k].text};
    // Worked out in full before the loop, which appends to the same dirs that place_paths() is
    // given.
    std::vector<fs::path> more = place_paths(m_place, target);
    for (fs::path& dir : more)
        if (std::find(m_place.dirs.begin(), m_place.dirs.end(), dir) == m_place.dirs.end() && m_place.dirs.size() < 32)
            m_place.dirs.push_back(std::move(dir));
}

// Reads a script from disk and analyses its text. With as_program false the file was named to a
// shell, and failing to read it makes the result unknown; with as_program true a missing file, a
// directory or a binary is passed over, because bash would not read it as a script.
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
    // What is on disk now may not be what runs later, so the file is not even opened.
    if (m_made.contains(base_name_of(word.text)))
        return unknown("it runs `" + word.text + "`, which the command itself may make or change");
    const fs::path named{word.text};
    if (!named.is_absolute() && m_place.dirs_unknown)
        return unknown(unreadable);
    for (const fs::path& path : place_paths(m_place, named)) {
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
            // One byte more than the limit is asked for, so a file that is too long shows itself
            // by its size below without being read whole.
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
                // With env the interpreter comes after its options and assignments: in
                // `#!/usr/bin/env -S A=1 bash` k stops at bash. A script for another interpreter
                // is skipped, as its text is not shell.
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
        // Reaching the end early sets eof and is the normal case. A file that could not be opened
        // has neither good nor eof set, and its empty content must not pass for an empty script.
        if (!in.good() && !in.eof())
            return unknown(unreadable);
        if (content.size() > SCRIPT_READ_MAX_BYTES)
            return unknown(unreadable);
        text(content, scope.depth + 1);
    }
}

// Finds the text a command reads from its input. No value means unknown, with the reason in why;
// an empty string means that source_file() has already dealt with the files and the caller has
// nothing more to add.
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
            // Escapes and formats would change the text before the shell sees it, so it is not
            // known. Otherwise `echo -n ls -l` feeds `ls -l` and a newline, which is added even
            // after -n.
            if (escapes && words[k].text.find_first_of("\\%") != std::string::npos)
                return std::nullopt;
            out += (out.empty() ? "" : " ") + words[k].text;
        }
        return out + "\n";
    }
    if (program == "cat") {
        // `cat` of files feeds their text; without files, or with `-`, its own input.
        bool own_input = true;
        // Options alone do not count as files: `cat -n` still reads its own input.
        for (size_t k = 1; k < words.size(); ++k)
            if (words[k].text == "-" || !starts_dash(words[k]))
                own_input = false;
        for (size_t k = 1; k < words.size(); ++k) {
            if (words[k].text == "-") {
                own_input = true;
                continue;
            }
            if (!starts_dash(words[k]))
                source_file(words[k], Scope{scope.lex, &feeder, {}, scope.depth}, false);
        }
        if (own_input) {
            // Depth rises with each cat followed back through the pipeline, as in `echo ls | cat |
            // sh`, and past 64 the chain is given up as unknown.
            if (scope.depth > ANALYSIS_DEPTH_MAX * 4)
                return std::nullopt;
            return stdin_text(Scope{scope.lex, &feeder, {}, scope.depth + 1}, why);
        }
        return std::string();
    }
    return std::nullopt;
}

// Reads a shell's own arguments in order to find what it runs: the string after -c, else a script
// file, else its input. Start-up files are analysed before any of these.
void RuleAnalyser::shell(std::span<const ExpandedWord> rest, const Scope& scope, std::string_view base)
{
    bool string_mode = false, login = false, interactive = false, startup = true;
    size_t k = 0;
    for (; k < rest.size(); ++k) {
        const ExpandedWord& w = rest[k];
        // An unknown word at this point could be an option, the script or the string itself, so
        // nothing after it can be placed.
        if (w.has_wild())
            return unknown(WHY_SHELL_TEXT);
        if (w.text == "--" || w.text == "-") {
            ++k;
            break;
        }
        if (w.text.starts_with("--")) {
            if (w.text == "--rcfile" || w.text == "--init-file") {
                // The file an interactive shell reads first.
                if (++k < rest.size())
                    source_file(rest[k], scope, false);
                startup = false;
            }
            login = login || w.text == "--login";
            startup = startup && w.text != "--norc" && w.text != "--noprofile";
            continue;
        }
        if (w.text.size() > 1 && (w.text[0] == '-' || w.text[0] == '+')) {
            if (w.text[0] == '-' && w.text.find('c') != std::string::npos)
                string_mode = true;
            if (w.text[0] == '-') {
                login = login || w.text.find('l') != std::string::npos;
                interactive = interactive || w.text.find('i') != std::string::npos;
            }
            // The o and O options take their value from the next word. In `bash -eo pipefail -c
            // ls` the first group skips pipefail, the next sets string_mode, and k ends at ls.
            if (w.text.find_first_of("oO") != std::string::npos)
                ++k;
            continue;
        }
        break;
    }
    if (startup)
        shell_startup(base, login, interactive, scope);
    // Words after the command string become its $0, $1 and so on, and are not read as commands
    // here. With no string there is nothing to run.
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

// Joins the words with spaces and lexes the result anew, so that separators inside a word take
// effect: `echo` and `a;ls` become `echo a;ls`, which is two commands.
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

} // namespace quarnel::agent::analysis_detail

namespace quarnel::agent {

namespace {

// Reachable states of the meeting walk, as a flat bitmap.
bool meet_walk(std::string_view p, std::string_view t, const std::vector<bool>& wild)
{
    // State (i, j) says that the first i bytes of the pattern and the first j of the text can be
    // made to agree; reaching (n, m) means that some text fits both. Each state is pushed at most
    // once, which bounds the work by the size of the bitmap.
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
        // A star either ends here or takes one more byte of the text and stays.
        if (pstar) {
            push(i + 1, j);
            if (j < m)
                push(i, j + 1);
        }
        if (twild) {
            // A wild byte either ends, having taken nothing more, or takes one byte of the pattern
            // and stays, so it can stand for an empty text or a long one. In the place of a
            // NUMBER_BYTE only digits, a minus or a star of the pattern are taken.
            push(i, j + 1);
            if (i < n && (t[j] != NUMBER_BYTE || (p[i] >= '0' && p[i] <= '9') || p[i] == '-' || p[i] == '*'))
                push(i + 1, j);
        }
        if (!pstar && !twild && i < n && j < m && p[i] == t[j])
            push(i + 1, j + 1);
    }
    return false;
}

} // namespace

bool is_weakening_variable(std::string_view name)
{
    return std::find(std::begin(WEAKENING_VARIABLES), std::end(WEAKENING_VARIABLES), name) != std::end(WEAKENING_VARIABLES);
}

bool wildcard_texts_meet(std::string_view pattern, std::string_view text, const std::vector<bool>& wild)
{
    // Above 67,108,864 states the walk is not made and the answer is that they meet: a pattern of
    // 1,000 bytes against a text of 100,000 already passes that. rule_form_text_match() turns this
    // into MayMatch, not into a certain match.
    if ((pattern.size() + 1) * (text.size() + 1) > (64u << 20))
        return true;
    return meet_walk(pattern, text, wild);
}

// A certain match is preferred to a possible one, and program identity is asked first. The reason
// is written only for MayMatch, and why may be null.
FormMatch rule_form_match(std::string_view pattern, const RuleForm& form, std::string* why)
{
    // What the form's program is, and the paths below the directories it removes.
    if (const FormMatch by_file = rule_form_program_match(pattern, form); by_file != FormMatch::None) {
        if (why && by_file == FormMatch::MayMatch)
            *why = form.why;
        return by_file;
    }
    FormMatch swept = FormMatch::None;
    std::string swept_why;
    if (!form.sweeps.empty() && !(form.wild.empty() && rule_pattern_match(pattern, form.text)))
        swept = rule_form_sweeps_match(pattern, form, swept_why);
    if (swept == FormMatch::Matches)
        return swept;
    const FormMatch plain = rule_form_text_match(pattern, form);
    // The reason from the sweeps is used only when the text itself does not match; if both are
    // possible, the form's own reason is given.
    if (plain == FormMatch::None && swept == FormMatch::MayMatch) {
        if (why)
            *why = swept_why;
        return swept;
    }
    if (why && plain == FormMatch::MayMatch)
        *why = form.why;
    return plain;
}

FormMatch rule_form_text_match(std::string_view pattern, const RuleForm& form)
{
    if (form.wild.empty())
        return rule_pattern_match(pattern, form.text) ? FormMatch::Matches : FormMatch::None;
    // Covered whatever the wild parts hold: each wild run, read as one byte no pattern holds,
    // falls inside a '*' of the pattern, which covers any other text in its place too.
    std::string certain;
    // For `git push $X` the text read here is `git push ` and one marker byte. The pattern `git
    // push *` covers it, so the match is certain; `git push origin` does not, but it can meet the
    // wild part below and gives MayMatch.
    for (size_t i = 0; i < form.text.size(); ++i) {
        if (!form.wild[i])
            certain += form.text[i];
        else if (i == 0 || !form.wild[i - 1])
            certain += '\x01';
    }
    // A pattern that holds the marker byte itself could match it literally, which would prove
    // nothing about the unknown part.
    if (pattern.find('\x01') == std::string_view::npos && rule_pattern_match(pattern, certain))
        return FormMatch::Matches;
    if (wildcard_texts_meet(pattern, form.text, form.wild))
        return FormMatch::MayMatch;
    // A pattern ending in a space and a star is also tried without them, so `ls *` is compared as
    // `ls` for a command without arguments.
    if (pattern.size() >= 2 && pattern.ends_with(" *") &&
        wildcard_texts_meet(pattern.substr(0, pattern.size() - 2), form.text, form.wild))
        return FormMatch::MayMatch;
    return FormMatch::None;
}

// Each line gets a new analyser, so nothing noted for one line reaches the next. Depth 0 is what
// allows values of variables to be taken from the text, and take() moves the result out, so it is
// called once, at the end.
CommandAnalysis analyse_command_for_rules(std::string_view line, const std::filesystem::path& working_dir,
                                          const std::optional<std::filesystem::path>& home_dir)
{
    analysis_detail::RuleAnalyser analyser(working_dir, home_dir);
    analyser.text(line, 0);
    return analyser.take();
}

} // namespace quarnel::agent
