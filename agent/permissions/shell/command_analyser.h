// agent/permissions/shell/command_analyser.h: the command analysis's own walker, shared by its
// two files (the reading of texts, scripts and shells; the unwrapping of one command). Internal to
// agent/permissions/shell; the thread that judges calls.
#pragma once

#include "agent/permissions/shell/command_analysis.h"
#include "agent/permissions/shell/shell_lexer.h"
#include "agent/permissions/shell/word_expansion.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

inline constexpr std::string_view SHELLS[] = {"sh",  "bash", "zsh",  "dash", "ksh",   "mksh",  "ash", "fish", "rbash",
                                       "posh", "yash", "ksh93", "lksh", "pdksh", "oksh", "tcsh", "csh"};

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
    void note_search_path(const ExpandedWord& word, size_t from);
    void startup_file(const ExpandedWord& word, const Scope& scope);
    std::optional<std::string> stdin_text(const Scope& scope, std::string& why);
    Words expand(const LexWord& word) { return expand_word(word, m_place); }

    ExpansionPlace m_place;
    CommandAnalysis m_result;
    std::set<std::string> m_made; // base names of files the line itself makes
    std::vector<fs::path> m_search_dirs; // directories of a PATH the line sets
    size_t m_bytes = 0;
    bool m_capped = false;
};

} // namespace quarnel::agent::analysis_detail
