// agent/permissions/shell/command_analyser.h: the command analysis's own walker, shared by its
// two files (the reading of texts, scripts and shells; the unwrapping of one command). Internal to
// agent/permissions/shell; the thread that judges calls.
#pragma once

#include "agent/permissions/shell/command_analysis.h"
#include "agent/permissions/shell/shell_lexer.h"
#include "agent/permissions/shell/word_expansion.h"
#include "text/packed_texts.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// The program `name` runs when looked up on the search path the commands get.
std::optional<std::filesystem::path> program_on_path(std::string_view name);
// Whether two program files are one program: the same file or the same bytes.
bool same_program(const std::filesystem::path& a, const std::filesystem::path& b);
// The rule covers the form through a path below a directory the form removes or rewrites.
FormMatch rule_form_sweeps_match(std::string_view pattern, const RuleForm& form, std::string& why);
// The rule's program is the file the form's program runs, under another name.
FormMatch rule_form_program_match(std::string_view pattern, const RuleForm& form);

} // namespace quarnel::agent

namespace quarnel::agent::analysis_detail {

namespace fs = std::filesystem;

using Words = std::vector<ExpandedWord>;

inline constexpr std::string_view PERMISSION_VARIABLE = "QUARNEL_PERMISSION";
inline constexpr int ANALYSIS_DEPTH_MAX = 16;
inline constexpr size_t ANALYSIS_FORMS_MAX = 20'000;
inline constexpr size_t ANALYSIS_BYTES_MAX = 8u << 20;

inline constexpr std::string_view WHY_PROGRAM = "the program it runs is known only when the command runs";
inline constexpr std::string_view WHY_SHELL_TEXT = "a shell runs a text known only when the command runs";
inline constexpr std::string_view WHY_SHELL_INPUT = "a shell reads commands from input that cannot be read before the run";
inline constexpr std::string_view WHY_DEEP = "it nests shells, scripts or wrappers more deeply than are followed";
inline constexpr std::string_view WHY_CODE = "it gives a program code known only when the command runs";
inline constexpr std::string_view WHY_MADE = "the command itself may make or change a file that a program reads as code";

inline constexpr auto SHELLS = text::pack_texts([] {
    return std::to_array<std::string_view>({"sh", "bash", "zsh", "dash", "ksh", "mksh", "ash", "fish", "rbash", "posh",
                                            "yash", "ksh93", "lksh", "pdksh", "oksh", "tcsh", "csh"});
});

// Wrappers that run the rest of their words as a command, and their options that take a value.
struct RunWrapper {
    std::string_view name;
    std::vector<std::string_view> with_value;
    size_t positional = 0; // words after the options before the command (timeout's duration)
};
// The wrapper named `name`, or none.
const RunWrapper* find_run_wrapper(std::string_view name);

inline bool is_shell(std::string_view base)
{
    return std::find(std::begin(SHELLS), std::end(SHELLS), base) != std::end(SHELLS);
}

inline bool starts_dash(const ExpandedWord& w) { return !w.has_wild() && w.text.size() > 1 && w.text[0] == '-'; }

inline std::string base_name_of(std::string_view word)
{
    const size_t slash = word.rfind('/');
    return std::string(slash == std::string_view::npos ? word : word.substr(slash + 1));
}

// Walks one line and everything it feeds to shells, collecting the forms of each command it may
// run; the directories a glob may be expanded in and the names the line itself makes go along.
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
        add_form(RuleForm{"*", {true}, std::string(why), {}, {}});
    }
    void add_form(RuleForm form)
    {
        if (m_result.forms.size() >= ANALYSIS_FORMS_MAX) {
            if (!m_capped) {
                m_capped = true;
                m_result.forms.push_back(RuleForm{"*", {true}, "it has more commands than are followed", {}, {}});
            }
            return;
        }
        m_result.forms.push_back(std::move(form));
    }
    void emit(std::span<const ExpandedWord> words, const Scope& scope);
    void command(const LexResult& lex, size_t index, int depth);
    void command_read(const LexResult& lex, size_t index, int depth);
    void unwrap(std::span<const ExpandedWord> words, const Scope& scope);
    bool assignment(const ExpandedWord& word, bool declared);
    void source_file(const ExpandedWord& word, const Scope& scope, bool as_program);
    void shell(std::span<const ExpandedWord> rest, const Scope& scope, std::string_view base);
    void joined_text(std::span<const ExpandedWord> words, const Scope& scope);
    void find_exec(std::span<const ExpandedWord> rest, const Scope& scope);
    void env(std::span<const ExpandedWord> rest, const Scope& scope);
    void git(std::span<const ExpandedWord> rest, const Scope& scope);
    void git_subcommand(std::span<const ExpandedWord> rest, const Scope& scope, int aliases = 0);
    void note_made_names(const LexResult& lex);
    void note_directory(std::span<const ExpandedWord> rest);
    void note_search_path(const ExpandedWord& word, size_t from);
    // What an assignment makes a later program run: BASH_ENV and ENV, prompts, exported
    // functions and aliases, the commands git and the pagers run.
    void assignment_runs(const ExpandedWord& word, const Scope& scope);
    // Code given to a program: each literal word counts as a command it may run.
    void code(std::string_view code, const Scope& scope);
    void code_word(const ExpandedWord& word, const Scope& scope);
    // Programs that run code or commands given in their options; true when `base` is one.
    bool interpreter(std::string_view base, std::span<const ExpandedWord> rest, const Scope& scope);
    // Contexts in which bash evaluates text held as data (arithmetic, indirection, prompts).
    void evaluation_contexts(const LexResult& lex, std::string_view raw, int depth);
    // Start-up files a shell reads: login, interactive, --rcfile.
    void shell_startup(std::string_view base, bool login, bool interactive, const Scope& scope);
    void startup_candidate(const fs::path& file, const Scope& scope);
    // The files a program word may run, those there are on disk.
    std::vector<fs::path> program_paths(const ExpandedWord& program) const;
    // The well-known program a copy or hard link is (same file or same contents), or empty.
    std::string program_identity(const fs::path& file);
    void note_git_config(std::string_view key, std::string_view value, const Scope& scope);
    // The commands of the ssh configuration a client reads (`-F`, else the person's and the system's).
    void ssh_configuration(const std::optional<ExpandedWord>& file, const Scope& scope);
    // The remote command of an ssh line: a command line of its own, as the host's shell reads it.
    // Its destination is also spelled as ssh resolves it (with the line's -F, -p, -J and -l).
    void ssh_remote_command(std::span<const ExpandedWord> rest, const std::optional<ExpandedWord>& config,
                            const Scope& scope);
    // The settings git reads where it runs (files, includes, the line's environment and `-c`):
    // aliases are kept, what names a program to run is a command of the line; so is each hook.
    void read_git_configuration(const Scope& scope);
    void sweep_form(std::span<const ExpandedWord> words, const Scope& scope, const std::vector<size_t>& swept,
                    const std::vector<std::string>& names);
    void note_sweeps(std::string_view base, std::span<const ExpandedWord> words, const Scope& scope);
    void known_variables(const LexResult& lex, std::string_view raw);
    void note_written(const LexResult& lex);
    std::vector<Words> input_lines(const Scope& scope);
    std::optional<std::string> stdin_text(const Scope& scope, std::string& why);
    // Code an interpreter reads from the line's input (`-`, `make -f -`): analysed as code, else unknown.
    void code_from_input(const Scope& scope);
    Words expand(const LexWord& word);

    ExpansionPlace m_place;
    CommandAnalysis m_result;
    std::set<std::string> m_made; // base names of files the line itself makes
    std::vector<fs::path> m_search_dirs; // directories of a PATH the line sets
    size_t m_bytes = 0;
    bool m_capped = false;
    size_t m_code_forms = 0;
    size_t m_main_form = SIZE_MAX; // the form of the command being unwrapped, as written
    // Variables whose every value the top-level text can tell, and the values used for the
    // command being read.
    std::map<std::string, std::vector<std::string>> m_known;
    std::set<std::string> m_loop_ok; // bound only by for loops (and the opening assignments)
    const std::map<std::string, std::string>* m_values = nullptr;
    std::map<std::string, std::string> m_git_aliases; // name to value, from -c, the environment and files
    std::map<std::string, std::string> m_git_env_keys, m_git_env_values; // GIT_CONFIG_KEY_n / VALUE_n
    std::map<std::string, std::string> m_git_env; // the line's GIT_CONFIG_GLOBAL, GIT_DIR, ...
    // The command-line settings and the directory of the git command being read (`-c`, `-C`).
    std::vector<std::string> m_git_settings;
    std::optional<fs::path> m_git_run_dir;
    std::set<std::string> m_git_listed; // the listings of settings already read
    std::set<std::string> m_git_ran;    // the configured programs already analysed
    std::map<std::string, std::string> m_identities; // program file to the well-known name it is
};

} // namespace quarnel::agent::analysis_detail
