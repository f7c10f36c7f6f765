// session/invocation.h: the Invocation record that one command line becomes, with its kinds and
// the account commands' arguments; plain data, any thread.
#pragma once

#include "state/settings/permission_mode.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::session {

// An argument exactly as the operating system gave it. On Linux that is a byte string that
// need not be UTF-8; options that name files keep it unconverted.
using OsText = std::string;

// The mode the command line asks for; one byte. The subcommand kinds (6 and above) follow
// the order of their argument lists in Invocation.
enum class InvocationKind : uint8_t {
    Version = 0,
    Help = 1,
    Print = 2,
    Interactive = 3,
    Export = 4,
    Rpc = 5,
    Plugin = 6,
    Account = 7,
    Memory = 8,
    Doctor = 9,
    Tokens = 10,
    SelfInstall = 11,
    Cleanup = 12,
    Linear = 13,
    Composites = 14,
    Rsi = 15,
    Peers = 16,
    Lean = 17,
    Image = 18,
    Update = 19,
    Usage = 20,
};

// What --effort said. The word of Named is kept as typed; the run set-up decides whether it
// is a level or a provider's own name.
struct EffortChoice {
    enum class Kind : uint8_t { NotGiven, Default, Named };
    Kind kind = Kind::NotGiven;
    std::string word; // only for Named

    static EffortChoice named(std::string word) { return {Kind::Named, std::move(word)}; }
    bool operator==(const EffortChoice&) const = default;
};

// 1 to 256 bytes of ASCII letters, digits and - _ . + [ ]: a word --effort and agent files take.
bool effort_word_valid(std::string_view word);
// "default" gives Default, a valid word Named, anything else NotGiven.
EffortChoice effort_choice_parse(std::string_view text);

enum class ExportFormat : uint8_t { Markdown = 0, Html = 1 };

// The verb of an account command: login, logout, or auth with its optional verb word.
enum class AccountVerb : uint8_t {
    Login = 0,
    Logout = 1,
    AuthList = 2, // a bare `auth`: list the accounts
    AuthCheck = 3,
    AuthUse = 4,
    AuthModels = 5,
    AuthBalance = 6,
    AuthImport = 7,
};

// --interactions-history; one byte, 2 when not given.
enum class InteractionsHistory : uint8_t { Local = 0, Cloud = 1, NotGiven = 2 };

// The arguments of `login`, `logout` and `auth`.
struct AccountCommandArgs {
    std::optional<std::string> account;
    std::optional<std::string> model;        // trimmed
    std::optional<std::string> key;          // as given
    std::optional<std::string> url;          // as given
    std::optional<std::string> api;          // as given
    std::optional<std::string> thinking_off; // trimmed
    bool all = false;
    bool primary = false;
    bool paste = false; // --paste or --no-browser
    bool no_check = false;
    bool dry_run = false;
    bool access_key = false;
    bool import = false;
    bool help = false; // -h or --help: the commands' help, nothing else is done
    // Set only by the terminal UI's sign-ins: no replace-or-alias question; the key asked on the
    // console where the refused credential was a key; the session's own address for the check
    // (not written down).
    bool ui_replace = false;
    bool key_prompt = false;
    std::optional<std::string> session_url;
    InteractionsHistory interactions_history = InteractionsHistory::NotGiven;
    AccountVerb verb = AccountVerb::Login;

    bool operator==(const AccountCommandArgs&) const = default;
};

// Everything one command line says. Defaults are the values of an empty command line.
struct Invocation {
    std::string prompt; // positional words joined with one blank

    // Words after each subcommand, in the order of the subcommand kinds (Plugin first;
    // Account has its parsed record instead).
    std::vector<std::string> plugin_args;
    std::vector<std::string> memory_args;
    std::vector<std::string> doctor_args;
    std::vector<std::string> tokens_args;
    std::vector<std::string> self_install_args;
    std::vector<std::string> cleanup_args;
    std::vector<std::string> linear_args;
    std::vector<std::string> composites_args;
    std::vector<std::string> rsi_args;
    std::vector<std::string> peers_args;
    std::vector<std::string> lean_args;
    std::vector<std::string> image_args;
    std::vector<std::string> update_args;
    std::vector<std::string> usage_args;

    std::vector<OsText> attachments; // -a/--attach, in command-line order
    std::optional<OsText> replay;
    std::optional<std::string> model;    // as typed; checked, not parsed
    std::optional<std::string> url;
    std::optional<std::string> provider; // as typed; checked, not parsed
    std::optional<std::string> resume;   // empty for a bare --resume
    std::optional<std::string> export_;  // --export ID; absent for a bare --export
    AccountCommandArgs account;
    std::optional<std::string> agent;
    std::optional<std::string> goal;
    std::optional<std::string> goal_check;
    std::optional<std::string> goal_final_check;
    std::optional<uint32_t> goal_turns;
    std::optional<uint32_t> goal_minutes;
    bool goal_audit = false;
    std::optional<OsText> dream_journal;
    std::optional<OsText> swarm_journal;
    EffortChoice effort;
    std::optional<uint32_t> max_steps; // 0: no ceiling
    bool json = false;
    bool prompt_from_stdin = false; // set by the dispatch when it reads the prompt from stdin
    bool startup_trace = false;
    bool continue_last = false;
    bool no_session = false;
    bool verbose = false;
    ExportFormat export_format = ExportFormat::Markdown;
    bool inline_ = false; // --inline; false is the full screen
    bool questions = false;
    bool setup = false;
    std::optional<state::PermissionMode> permission;
    InvocationKind kind = InvocationKind::Interactive;

    // The argument list of a subcommand kind (Plugin .. Usage except Account); null otherwise.
    std::vector<std::string>* subcommand_args(InvocationKind kind);
    const std::vector<std::string>* subcommand_args(InvocationKind kind) const;

    bool operator==(const Invocation&) const = default;
};

} // namespace quarnel::session
