// accounts/claude/slot_commands.cpp: login, logout and the listing of claude-code slots.
#include "accounts/claude/slot_commands.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <utility>


#include "accounts/claude/backend.h"
#include "accounts/claude/claude_conversation.h"
#include "accounts/claude/claude_models.h"
#include "accounts/claude/claude_probe.h"
#include "accounts/claude/home_locks.h"
#include "accounts/credentials/local_sign_ins.h"
#include "accounts/credentials/scrub_env.h"
#include "accounts/credentials/signed_out_config.h"
#include "accounts/usage/usage_report.h"
#include "platform/child_process.h"
#include "platform/file.h"
#include "platform/file_open.h"
#include "platform/path_search.h"
#include "state/fs/dirs.h"
#include "text/ascii.h"
#include "text/white_space.h"

namespace quarnel::accounts {
namespace fs = std::filesystem;
namespace {

// The braces are filled in by with_name, either with the requested name or with the name finally
// chosen.
constexpr std::string_view CHANGED_DURING_LOGIN = "claude-code/{}: binding changed during login; retry";

// The pattern must contain "{}": without it find returns npos and replace throws. Only the first
// pair is filled in.
std::string with_name(std::string_view pattern, std::string_view name) {
    std::string text(pattern);
    text.replace(text.find("{}"), 2, name);
    return text;
}

// Flushing puts the line out before a slow step follows, such as the wait for claude's own login
// command.
void say(AccountOutput& out, std::string_view text) {
    out.write(std::string(text) + "\n");
    out.flush();
}

// Exact, case-sensitive match on the full name; legacy numbers are not considered. The pointer
// leads into the vector and is good only until the records change.
const ClaudeSlotRecord* slot_record_of(const std::vector<ClaudeSlotRecord>& records, std::string_view name) {
    for (const ClaudeSlotRecord& record : records)
        if (record.name == name)
            return &record;
    return nullptr;
}

// Both absent, or both present and equal.
bool same_binding(const ClaudeSlotRecord* a, const ClaudeSlotRecord* b) {
    return (!a && !b) || (a && b && claude_slot_record_equal(*a, *b));
}

// Part of each staging directory's name, so that two sign-ins of this process differ even when
// they read the same clock value.
std::atomic<uint64_t> SIGN_IN_ATTEMPTS{0};

// A staging home whose sign-in did not bind: its tokens are live, so it is not kept.
struct StagingHome {
    // Empty until the directory has been created, so the destructor does not delete one that this
    // sign-in did not make.
    fs::path path;
    // Set once the registry that names this home is stored. Every return before that deletes the
    // directory with the tokens in it.
    bool bound = false;
    ~StagingHome() {
        if (!path.empty() && !bound) {
            // A destructor must not throw, so a failed removal is ignored.
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    }
};

// Separators in a row produce no empty names: "work, home,,lab" gives work, home and lab, and text
// of separators alone gives an empty list.
std::vector<std::string> split_names(std::string_view text) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        if (c == ',' || text::is_ascii_white_space(c) || c == '\v') {
            // exchange hands over the collected name and leaves an empty string to start the next
            // one.
            if (!part.empty())
                parts.push_back(std::exchange(part, {}));
        } else {
            part += c;
        }
    }
    if (!part.empty())
        parts.push_back(std::move(part));
    return parts;
}

// Loads the registry, legacy records included, and writes it back. Both happen under one lock, so
// a change by another process cannot fall between them and be lost.
void import_legacy(AccountCommandOutcome& outcome, const state::EnvSource& env, AccountOutput& out) {
    const std::optional<fs::path> slots = claude_slots_dir(env);
    if (!slots)
        return account_outcome_fail_text(outcome, out, CLAUDE_NO_DATA_DIR);
    if (Result<void> made = claude_store_dir_ensure(*slots, *slots); !made)
        return account_outcome_fail_error(outcome, out, made.error());
    Result<state::FileLock> lock = claude_registry_lock(*slots);
    if (!lock)
        return account_outcome_fail_error(outcome, out, lock.error());
    Result<ClaudeRegistry> registry = claude_registry_load(env);
    if (!registry)
        return account_outcome_fail_error(outcome, out, registry.error());
    // A record without a profile has no home of its own yet; these are the ones counted in the
    // message.
    const size_t count = static_cast<size_t>(std::ranges::count_if(
        registry->records, [](const ClaudeSlotRecord& record) { return !record.profile; }));
    if (Result<void> stored = claude_registry_store(*slots, *registry); !stored)
        return account_outcome_fail_error(outcome, out, stored.error());
    // Given back before printing, so that slow output does not keep other processes from the
    // registry.
    lock->release();
    say(out, std::to_string(count) + " imported metadata slots; `login claude-code/!` signs them in");
    outcome = AccountCommandOutcome{};
}

} // namespace

// Decides which slot a signed-in email belongs to. The email comes before the requested name: if
// only "work" holds it, the answer is "work" even when "home" was asked for. This keeps one
// account from being spread over several slots by accident.
std::expected<std::string, std::string> claude_sign_in_match(const std::vector<ClaudeSlotRecord>& records,
                                                             const std::optional<std::string>& requested,
                                                             std::string_view email) {
    std::vector<const ClaudeSlotRecord*> holding;
    for (const ClaudeSlotRecord& record : records)
        if (text::ascii_equal_nocase(record.email, email))
            holding.push_back(&record);
    if (holding.size() == 1)
        return holding.front()->name;
    if (holding.size() > 1) {
        std::string names;
        for (const ClaudeSlotRecord* record : holding) {
            // Among several holders the requested name settles the choice. Otherwise their names
            // are gathered for the message, as in "work, home".
            if (requested && record->name == *requested)
                return record->name;
            names += (names.empty() ? "" : ", ") + record->name;
        }
        return std::unexpected("this email matches several aliases: " + names +
                               "; retry login with an explicit matching claude-code/ALIAS");
    }
    // Nobody holds the email, so a requested name that is still free is taken. A requested name
    // that exists belongs to another email; a name is then made from the new email instead of
    // overwriting that slot.
    if (requested && !slot_record_of(records, *requested))
        return *requested;
    return claude_slot_name_from_email(records, email);
}

// Signs in to a fresh staging home and binds it to a slot only at the very end. The registry is
// not locked while the person is at the login, which may take minutes; the commit therefore
// reloads it and compares it with the snapshot taken here. A failure before the commit leaves the
// existing slots as they were.
void claude_slot_sign_in(AccountCommandOutcome& outcome, const state::EnvSource& env, std::optional<std::string> requested,
                         AccountOutput& out) {
    // 1. The snapshot, and the requested name as the registry knows it.
    if (requested && !claude_slot_name_valid(*requested))
        return account_outcome_fail_text(outcome, out, "not a name for a slot");
    Result<ClaudeRegistry> snapshot = claude_registry_load(env);
    if (!snapshot)
        return account_outcome_fail_error(outcome, out, snapshot.error());
    if (requested) {
        ClaudeFound found = claude_registry_find(snapshot->records, *requested);
        if (const std::string* ambiguous = std::get_if<std::string>(&found))
            return account_outcome_fail_text(outcome, out, *ambiguous);
        // A legacy number is replaced by the slot's real name, since the later comparisons go by
        // name. A request that matches nothing is kept as it is and stands for a new slot.
        if (const ClaudeSlotRecord* const* record = std::get_if<const ClaudeSlotRecord*>(&found))
            requested = (*record)->name;
    }

    // 2-3. A brand-new home.
    const std::optional<fs::path> slots = claude_slots_dir(env);
    if (!slots)
        return account_outcome_fail_text(outcome, out, CLAUDE_NO_DATA_DIR);
    const fs::path profiles = *slots / ".profiles";
    // The order matters: the store directory has to exist before the one inside it.
    for (const fs::path& dir : {*slots, profiles})
        if (Result<void> made = claude_store_dir_ensure(*slots, dir); !made)
            return account_outcome_fail_error(outcome, out, made.error());
    StagingHome staged;
    std::string id;
    for (;;) {
        const int64_t now = platform::wall_clock_ns();
        // A negative time would put a minus sign at the front of the id.
        if (now < 0)
            return account_outcome_fail_text(outcome, out, "the clock is set before 1970");
        id = std::to_string(now) + "-" + std::to_string(platform::process_id()) + "-" + std::to_string(SIGN_IN_ATTEMPTS.fetch_add(1));
        const fs::path home = profiles / id;
        // Checked before the directory is made, so that nothing is created through a link.
        if (claude_store_path_unsafe(*slots, home))
            return account_outcome_fail_text(outcome, out, "a Claude store directory cannot be a symlink");
        const Result<void> made = platform::create_directory(home, 0700);
        if (made) {
            // From here on the destructor cleans up, unless the sign-in gets bound.
            staged.path = home;
            break;
        }
        // Only a name that is already taken is tried again; the attempt counter has moved on, so
        // the next id differs. Any other error would just repeat and ends the sign-in.
        if (made.error().kind() != ErrorKind::AlreadyExists)
            return account_outcome_fail_error(outcome, out, platform::error_on_path("create", made.error(), home));
    }
    // Kept relative to the slots directory, which is how the registry stores it and how logout
    // joins it again.
    const std::string profile = ".profiles/" + id;

    // 4-5. The person signs in with claude's own command.
    say(out, "Claude Code: `claude auth login --claudeai`");
    std::string program = claude_program_path(env, settings_cached_defaults(env).program);
    // Only a bare name is searched for on PATH. If it is not found it stays as it is, and starting
    // it below reports the failure. The resolved path is used for the login and for both probes,
    // so the same program runs each time.
    if (program.find('/') == std::string::npos)
        if (std::optional<std::string> path = env.var("PATH"))
            if (std::optional<std::string> found = platform::find_program_on_path(program, *path))
                program = *found;
    std::vector<std::string> child_env = platform::process_environment();
    const std::string_view keep[] = {"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "CLAUDE_CODE_OAUTH_TOKEN",
                                     "CLAUDE_CODE_OAUTH_REFRESH_TOKEN"};
    command_scrub_credential_env(child_env, keep);
    // An inherited home or OAuth token would compete with the staging home. The old
    // CLAUDE_CONFIG_DIR is removed before the new one is added because a name that occurs twice in
    // an environment has no certain value.
    std::erase_if(child_env, [](const std::string& entry) {
        return entry.starts_with("CLAUDE_CONFIG_DIR=") || entry.starts_with("CLAUDE_CODE_OAUTH_TOKEN=") ||
               entry.starts_with("CLAUDE_CODE_OAUTH_REFRESH_TOKEN=");
    });
    child_env.push_back("CLAUDE_CONFIG_DIR=" + staged.path.string());
    const std::string args[] = {"auth", "login", "--claudeai"};
    // The child shares this process's streams, so claude talks to the person directly, and the
    // call returns when it has ended.
    Result<platform::ChildExit> ran = platform::run_child_inheriting_streams(program, args, child_env);
    if (!ran)
        return account_outcome_fail_text(
            outcome, out, "Claude Code did not start (" + ran.error().message() + "); install the official Claude CLI");
    // A child ended by a signal has no exit code, so it fails this comparison as well and is
    // reported by its signal number.
    if (ran->code != std::optional<int>(0)) {
        const std::string why = ran->code ? "exit code: " + std::to_string(*ran->code)
                                          : "signal: " + std::to_string(ran->signal.value_or(0));
        return account_outcome_fail_text(outcome, out, "Claude authentication failed (" + why + ")");
    }

    // 6-7. Who signed in, and where that account belongs.
    Result<std::optional<std::string>> read = claude_home_email_read(staged.path);
    // An unreadable home and a home without an email are treated alike: a zero exit code alone
    // does not prove a sign-in.
    if (!read || !*read)
        return account_outcome_fail_text(outcome, out,
                                         "Claude finished without a valid account email; the previous account is unchanged");
    const std::string email = **read;
    // Only asks whether a slot can be chosen at all, so that an ambiguous email fails before the
    // two probes are started. The name itself is worked out again below.
    if (auto matched = claude_sign_in_match(snapshot->records, requested, email); !matched)
        return account_outcome_fail_text(outcome, out, matched.error());

    // 8-9. Two throwaway sessions prove the home works for that account.
    ClaudeConnectionSettings probe;
    probe.launch.program = program;
    // The two tokens are set to empty so that values from this process's own environment cannot
    // stand in for the staged sign-in and make the probe succeed without it.
    probe.launch.env = {{"CLAUDE_CONFIG_DIR", staged.path.string()},
                        {"CLAUDE_CODE_OAUTH_TOKEN", ""},
                        {"CLAUDE_CODE_OAUTH_REFRESH_TOKEN", ""}};
    probe.model = "claude-sonnet-5";
    // A provisional account name, since the slot is not settled until the commit.
    probe.account = "claude-code/staged-login";
    probe.credentials = {staged.path / ".credentials.json", staged.path / ".claude.json"};
    probe.expected_account = email;
    // Besides confirming the account, this answer supplies the model list that is stored once the
    // slot is bound.
    ClaudeResult<ClaudeInitInfo> init = claude_initialize_probe(probe);
    if (!init)
        return account_outcome_fail_text(outcome, out, "could not verify the staged Claude account; retry login");
    // The email claude reports must be the one found in the home, apart from ASCII case, and must
    // pass the account check too.
    if (!text::ascii_equal_nocase(init->account.email, email) || !claude_account_check(init->account, email))
        return account_outcome_fail_text(outcome, out,
                                         "the staged Claude probe did not confirm the signed-in email; retry login");
    // The second check asks for the account's usage, and its result also becomes the tail of the
    // final message.
    ClaudeResult<ai::QuotaSnapshot> usage = claude_usage_probe(probe);
    if (!usage) {
        // A sign-in failure is one by its class as well as by its words.
        const bool signed_out = usage.error().failure == ClaudeFailureClass::SignInNeeded ||
                                usage.error().message.find("the account needs a sign-in") != std::string::npos;
        return account_outcome_fail_text(outcome, out,
                                         signed_out ? "sign-in did not take"
                                                    : "could not verify the staged Claude sign-in; retry login");
    }
    const std::string usage_text = " · " + usage_report_render("", *usage, "");

    // 10-11.
    if (!email_address_plausible(email) || !claude_profile_path_valid(profile) || !profile.starts_with(".profiles/"))
        return account_outcome_fail_text(outcome, out, "invalid staged Claude account");
    auto chosen = claude_sign_in_match(snapshot->records, requested, email);
    if (!chosen)
        return account_outcome_fail_text(outcome, out, chosen.error());
    // Copied out because the commit compares its own choice with this one.
    const std::string name = *chosen;

    // 12. The commit, under the lock, on the registry as it is now.
    {
        if (Result<void> made = claude_store_dir_ensure(*slots, *slots); !made)
            return account_outcome_fail_error(outcome, out, made.error());
        // Held from here to the end of the block: reload, comparison and store form one step for
        // other processes that take this lock.
        Result<state::FileLock> lock = claude_registry_lock(*slots);
        if (!lock)
            return account_outcome_fail_error(outcome, out, lock.error());
        // The snapshot may be minutes old by now, so the change is made on the registry as it
        // stands and keeps what others have written since.
        Result<ClaudeRegistry> fresh = claude_registry_load(env);
        if (!fresh)
            return account_outcome_fail_error(outcome, out, fresh.error());
        // The requested slot must be as it was at the start. If it was absent then and another
        // process has created it since, the sign-in stops instead of replacing it.
        if (requested &&
            !same_binding(slot_record_of(fresh->records, *requested), slot_record_of(snapshot->records, *requested)))
            return account_outcome_fail_text(outcome, out, with_name(CHANGED_DURING_LOGIN, *requested));
        // The choice is repeated on the fresh records. If the email has meanwhile been bound to
        // another slot, the answer differs from the earlier name and the sign-in ends.
        auto again = claude_sign_in_match(fresh->records, requested, email);
        if (!again)
            return account_outcome_fail_text(outcome, out, again.error());
        if (*again != name)
            return account_outcome_fail_text(outcome, out, "the Claude account selection changed during login; retry");
        // A name that does not form a parseable address could not be given to a later command.
        if (!state::account_address_parse("claude-code/" + name))
            return account_outcome_fail_text(outcome, out, "invalid account alias");
        // The name must be unambiguous in both states, the one the choice was made on and the one
        // it is written to.
        for (const ClaudeRegistry* registry : {&*fresh, &*snapshot})
            if (std::optional<std::string> ambiguous = claude_slot_name_ambiguity(name, *registry))
                return account_outcome_fail_text(outcome, out, *ambiguous);
        const ClaudeSlotRecord* now = slot_record_of(fresh->records, name);
        // The chosen name can differ from the requested one, so its slot gets the same comparison.
        // This also covers a sign-in without a requested name.
        if (!same_binding(now, slot_record_of(snapshot->records, name)))
            return account_outcome_fail_text(outcome, out, with_name(CHANGED_DURING_LOGIN, name));
        // Built before the erase because now points into the records about to change. The source
        // and the legacy number are carried over from the old record; a new slot gets no source
        // and the number 0.
        ClaudeSlotRecord record{name, email, profile, now ? now->source : std::nullopt, now ? now->number : 0};
        // The old record is removed and the new one appended, so a slot that signs in again moves
        // to the end of the registry order.
        std::erase_if(fresh->records, [&](const ClaudeSlotRecord& r) { return r.name == name; });
        fresh->records.push_back(std::move(record));
        if (Result<void> stored = claude_registry_store(*slots, *fresh); !stored)
            return account_outcome_fail_error(outcome, out, stored.error());
        // Only a successful store gets here. The registry now names the directory, so it must
        // survive this function.
        staged.bound = true;
    }

    // 13-14.
    const std::string account = "claude-code/" + name;
    // Done after the block has given the lock back, as neither the model list nor the cache
    // belongs to the registry.
    claude_models_store(state::config_dir_from_env(env), account, init->models);
    // Drops the failures remembered for this account, which would otherwise still list it as
    // signed out.
    claude_signin_cache_forget(account);
    say(out, "signed in: " + account + " → " + email + usage_text);
    outcome = AccountCommandOutcome{};
    outcome.first_account = state::AccountAddress{"claude-code", name};
    // A sign-in concerns one slot, so both account fields name the same one.
    outcome.second_account = outcome.first_account;
    outcome.models = init->models;
}

// Signs in one name after the other and goes on after a failure, so that one bad name does not
// cost the rest. The slots that succeed stay bound whatever happens to the others.
void claude_slot_sign_in_batch(AccountCommandOutcome& outcome, const state::EnvSource& env,
                               const std::vector<std::string>& names, AccountOutput& out) {
    size_t failed = 0;
    std::optional<state::AccountAddress> last;
    for (size_t i = 0; i < names.size(); ++i) {
        say(out, "[" + std::to_string(i + 1) + "/" + std::to_string(names.size()) + "] " + names[i]);
        // A fresh outcome for each name keeps a failure from colouring the next one.
        AccountCommandOutcome one;
        // A "+" in the list asks for a slot named after the email, so it is passed on as no name.
        claude_slot_sign_in(one, env, names[i] == "+" ? std::nullopt : std::optional<std::string>(names[i]), out);
        if (one.failed)
            ++failed;
        else
            last = one.first_account;
    }
    // Three names with one failure print "2 of 3 signed in".
    say(out, std::to_string(names.size() - failed) + " of " + std::to_string(names.size()) + " signed in");
    outcome = AccountCommandOutcome{};
    // A single failure makes the whole batch failed, and no account is reported then. Otherwise
    // the account of the last name is reported.
    if (failed)
        outcome.failed = true;
    else
        outcome.first_account = std::move(last);
}

// Returns true on failure, so the caller can assign the result to outcome.failed directly.
// Signed-out slots are no failure; only a registry that cannot be loaded is.
bool claude_slot_list(const state::EnvSource& env, AccountOutput& out) {
    Result<ClaudeRegistry> registry = claude_registry_load(env);
    if (!registry) {
        say(out, registry.error().message());
        return true;
    }
    size_t signed_out = 0;
    const std::vector<ClaudeSlotView> views = claude_slot_views(registry->records, env);
    for (const ClaudeSlotView& view : views) {
        const bool in = claude_slot_signed_in(view);
        signed_out += in ? 0 : 1;
        // A view without a home comes from an import, and the added note says that it needs a
        // login.
        say(out, "claude-code/" + view.name + "  " + view.email + "  " + (in ? "signed in" : "signed out") +
                      (view.home ? "" : "  (imported metadata; login required)"));
    }
    say(out, std::to_string(views.size()) + " slots, " + std::to_string(signed_out) + " signed out");
    return false;
}

// Returns true on failure, like claude_slot_list. The slot is first looked up without the lock,
// then the registry is locked and reloaded, and the record is removed only if it is still bound to
// the same account and home.
bool claude_slot_logout(const state::EnvSource& env, const state::AccountAddress& account, AccountOutput& out) {
    Result<ClaudeRegistry> registry = claude_registry_load(env);
    if (!registry) {
        say(out, registry.error().message());
        return true;
    }
    // The bare account names no single slot, so it is not taken to mean all of them.
    if (!account.alias) {
        say(out, "no such Claude Code slot");
        return true;
    }
    ClaudeFound found = claude_registry_find(registry->records, *account.alias);
    if (const std::string* ambiguous = std::get_if<std::string>(&found)) {
        say(out, *ambiguous);
        return true;
    }
    const ClaudeSlotRecord* const* record = std::get_if<const ClaudeSlotRecord*>(&found);
    if (!record) {
        say(out, "no such Claude Code slot");
        return true;
    }
    // The view holds its own copies of the name, the email and the home, which are the state the
    // locked registry is compared with.
    std::optional<ClaudeSlotView> view;
    for (ClaudeSlotView& each : claude_slot_views(registry->records, env))
        if (each.name == (*record)->name)
            view = std::move(each);
    const std::optional<fs::path> slots = claude_slots_dir(env);
    if (!slots || !view) {
        say(out, CLAUDE_NO_DATA_DIR);
        return true;
    }
    if (Result<void> made = claude_store_dir_ensure(*slots, *slots); !made) {
        say(out, made.error().message());
        return true;
    }
    Result<state::FileLock> lock = claude_registry_lock(*slots);
    if (!lock) {
        say(out, lock.error().message());
        return true;
    }
    Result<ClaudeRegistry> fresh = claude_registry_load(env);
    if (!fresh) {
        say(out, fresh.error().message());
        return true;
    }
    // Looks for the full name, not for the alias as typed: a number could by now lead to a
    // different record.
    ClaudeFound again = claude_registry_find(fresh->records, view->name);
    if (const std::string* ambiguous = std::get_if<std::string>(&again)) {
        say(out, *ambiguous);
        return true;
    }
    const ClaudeSlotRecord* const* now = std::get_if<const ClaudeSlotRecord*>(&again);
    // The email must be equal and the home too. With a profile, the joined path must be the home
    // seen before; without one, the slot must have had no home then either.
    const bool same = now && (*now)->email == view->email &&
                      ((*now)->profile ? view->home == *slots / *(*now)->profile : !view->home);
    if (!same) {
        say(out, "the Claude binding changed; retry logout");
        return true;
    }
    // An imported slot leaves two marks, its source and "own:" with its name, such as "own:work";
    // any other slot leaves only the second. They are stored in the same write as the removal.
    if ((*now)->source)
        fresh->tombstones.insert(*(*now)->source);
    fresh->tombstones.insert("own:" + view->name);
    // After this now must not be used, since it points into these records; the source was copied
    // out above.
    std::erase_if(fresh->records, [&](const ClaudeSlotRecord& r) { return r.name == view->name; });
    if (Result<void> stored = claude_registry_store(*slots, *fresh); !stored) {
        say(out, stored.error().message());
        return true;
    }
    lock->release();
    // Shows the account as it was typed, so the email tells which slot a number stood for.
    say(out, "signed out: " + state::account_address_text(account) + " (" + view->email + ")");
    return false;
}

// Sorts out the short sign-in forms first, because signs such as "!" and "+" are commands and not
// slot names. Whatever remains must parse as an account address of this provider before the kind
// of command decides.
void claude_home_account_command(AccountCommandOutcome& outcome, const ClaudeAccountCommand& command,
                                 const state::EnvSource& env, AccountOutput& out) {
    outcome = AccountCommandOutcome{};
    if (!command.name)
        return account_outcome_fail_text(outcome, out, "name a Claude Code account");
    const std::string& name = *command.name;
    constexpr std::string_view PREFIX = "claude-code/";
    if (command.kind == AccountCommandKind::SignIn && name.starts_with(PREFIX)) {
        const std::vector<std::string> parts = split_names(std::string_view(name).substr(PREFIX.size()));
        // A single character is only a candidate: "claude-code/a" falls through the switch and is
        // treated as an ordinary name below.
        if (parts.size() == 1 && parts[0].size() == 1) {
            switch (parts[0][0]) {
            case '!': {
                // Names are collected before the first sign-in starts, since each sign-in changes
                // the registry.
                std::vector<std::string> missing;
                for (const ClaudeSlotView& view : claude_slot_views_or_empty(env))
                    if (!claude_slot_signed_in(view))
                        missing.push_back(view.name);
                if (missing.empty()) {
                    say(out, "every slot is signed in");
                    return;
                }
                return claude_slot_sign_in_batch(outcome, env, missing, out);
            }
            case '+':
                // Without a requested name the slot is chosen from the email that signs in.
                return claude_slot_sign_in(outcome, env, std::nullopt, out);
            case '<':
                return import_legacy(outcome, env, out);
            case '?':
                outcome.failed = claude_slot_list(env, out);
                return;
            default:
                break;
            }
        } else if (parts.size() >= 2) {
            // The signs keep no special meaning in a list except "+", which the batch understands:
            // "claude-code/work,+" signs in work and then a slot chosen by email.
            return claude_slot_sign_in_batch(outcome, env, parts, out);
        }
    }
    Result<state::AccountAddress> address = state::account_address_parse(name);
    if (!address)
        return account_outcome_fail_text(outcome, out, "not a name for a slot");
    if (address->provider != "claude-code")
        return account_outcome_fail_text(outcome, out, "not a Claude Code account");
    switch (command.kind) {
    case AccountCommandKind::SignIn:
        // An ambiguous alias is refused before the login begins. The bare account has no alias and
        // goes the same way as "+".
        if (address->alias) {
            Result<ClaudeRegistry> registry = claude_registry_load(env);
            if (!registry)
                return account_outcome_fail_error(outcome, out, registry.error());
            if (std::optional<std::string> ambiguous = claude_slot_name_ambiguity(*address->alias, *registry))
                return account_outcome_fail_text(outcome, out, *ambiguous);
        }
        return claude_slot_sign_in(outcome, env, address->alias, out);
    case AccountCommandKind::SignOut:
        outcome.failed = claude_slot_logout(env, *address, out);
        // The pools and the model lists follow the sign-out, as they do for every account.
        if (!outcome.failed)
            config_dir_load_accounts(env, *address, out);
        return;
    case AccountCommandKind::List:
        // An alias in the address makes no difference here: the whole list is printed.
        outcome.failed = claude_slot_list(env, out);
        return;
    }
}

} // namespace quarnel::accounts
