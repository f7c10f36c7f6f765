// agent/permissions/shell/command_analysis.h: what a POSIX command line runs, seen through the
// forms bash accepts, for deny and ask rules: every simple command it may run (shells' `-c`
// strings, eval, scripts it feeds to a shell, wrappers and find's -exec unwrapped) as forms to
// match, with the parts known only at run time marked. Reads scripts, directory listings and
// links, never runs anything; the thread that judges calls.
#pragma once

#include "text/packed_texts.h"
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// One simple command as a rule sees it: its words joined by spaces. Bytes marked `wild` stand
// for text known only when the command runs; `why` then says what could not be checked.
struct RuleForm {
    std::string text;
    std::vector<bool> wild; // empty when the whole form is known
    std::string why;
    // The file the program word runs, when it names one on disk: a rule's program is matched by
    // what it is (the same file, or the same contents), not only by its name.
    std::string program_file;
    // Directories the command removes or rewrites as a whole: the form also stands for itself with
    // each path below `dir` written after the argument that ends at byte `end`.
    struct Sweep {
        size_t end = 0;
        std::filesystem::path dir;
        std::vector<std::string> names; // base-name globs an entry must match (find's -name), all
    };
    std::vector<Sweep> sweeps;
};

struct CommandAnalysis {
    std::vector<RuleForm> forms;
    // Some command sets a variable of WEAKENING_VARIABLES (by name, or through a name or an
    // environment known only at run time) or passes --yolo, --rpc or a --permission other than
    // "ask".
    bool weakens_permissions = false;
    // Files the line writes through redirections and the programs that copy, link or edit in
    // place, as written (a leading `~/` is the home directory).
    std::vector<std::string> written;
};

// The variables through which a child quarnel gets another permission mode, another
// configuration (and with it other rules), or a parent that answers its questions. (HOME is not
// among them: the commands' environment names the configuration directory itself.)
inline constexpr auto WEAKENING_VARIABLES = text::pack_texts([] {
    return std::to_array<std::string_view>({
        "QUARNEL_PERMISSION",
        "QUARNEL_CONFIG_DIR",
        "XDG_CONFIG_HOME",
        "APPDATA",
        "QUARNEL_TASK_ASK",
        "QUARNEL_TASK_WATCH",
        "QUARNEL_TASK_PARENT",
    });
});

// Whether a variable named `name` is one of WEAKENING_VARIABLES.
bool is_weakening_variable(std::string_view name);

// A text longer than this is not analysed: it counts as unknown in whole.
inline constexpr size_t COMMAND_ANALYSIS_MAX_BYTES = 1 << 20;
// Entries below a removed directory looked at for a rule; past them the rule counts as matching.
inline constexpr size_t SWEEP_ENTRIES_MAX = 20'000;
// A script larger than this is not read.
inline constexpr size_t SCRIPT_READ_MAX_BYTES = 1 << 20;

// The forms of `line` run in `working_dir` (globs, links and scripts are looked up there).
CommandAnalysis analyse_command_for_rules(std::string_view line, const std::filesystem::path& working_dir,
                                          const std::optional<std::filesystem::path>& home_dir);

enum class FormMatch : uint8_t { None, Matches, MayMatch };

// Whether a `bash` rule pattern covers the form: Matches for a known form it covers, MayMatch
// when some run-time value of the wild parts would make it covered (or a removed directory is
// too large to look through); `why` then says what could not be checked.
FormMatch rule_form_match(std::string_view pattern, const RuleForm& form, std::string* why = nullptr);
// The same on the form's text alone.
FormMatch rule_form_text_match(std::string_view pattern, const RuleForm& form);

// Whether some text is covered both by `pattern` ('*' any run) and by `text` with its wild bytes
// standing for any run. Conservative (true) past a size it does not walk.
bool wildcard_texts_meet(std::string_view pattern, std::string_view text, const std::vector<bool>& wild);

} // namespace quarnel::agent
