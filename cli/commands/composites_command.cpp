/*
 * Lists composites with the state of each model and account pair, or clears stored pauses when the
 * first word is `unpause`. composites_command sets the language, parses the words and reads the
 * pools and cool-down files; pair_status judges each candidate pair, mark_next_start then flags
 * one row, and text_report or json_report renders the same data. One `now`, in epoch seconds, is
 * taken once and passed down, so every expiry test and remaining time refers to the same instant.
 * The rows hold pointers into the loaded PoolsFile, which has to outlive them. Text is built raw
 * and sanitized once at the end; JSON goes out as the writer made it.
 */
#include "cli/commands/composites_command.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <string_view>
#include <tuple>

#include "accounts/credentials/sources.h"
#include "accounts/usage/account_switch.h"
#include "accounts/usage/backend_usability.h"
#include "accounts/usage/composite_resolve.h"
#include "accounts/usage/pool_cooldowns.h"
#include "accounts/usage/pools.h"
#include "accounts/usage/pools_write.h"
#include "accounts/usage/window_scope.h"
#include "json/writer.h"
#include "platform/error.h"
#include "state/fs/dirs.h"
#include "state/lang/lang.h"
#include "state/lang/ui_text.h"
#include "state/settings/load.h"
#include "text/ascii.h"
#include "text/terminal_safe.h"
#include "text/white_space.h"

namespace quarnel::cli {

namespace {

// Stands for "no clock time, lasts until a sign-in". Being the largest value it passes every
// `until > now` test and so stays listed, but it must be caught before a remaining time is
// computed from it, as until_text and json_remaining do.
constexpr uint64_t UNTIL_SIGN_IN = std::numeric_limits<uint64_t>::max();

constexpr std::string_view COMPOSITES_HELP =
    "quarnel composites — inspect composite models, live pair status, and cooldowns\n\n"
    "  quarnel composites [NAME]          show composites from pools.toml with live pair\n"
    "                                     status, next start, and active pool-cooldowns\n"
    "  quarnel composites unpause [T|all] clear temporary cooldowns/pauses (T = account\n"
    "                                     or model@account; --all also clears sign-in marks)\n"
    "  --json                             machine-readable JSON output\n"
    "  -h, --help                         this help\n";

// Twin of COMPOSITES_HELP: a flag or command added to one has to be added to the other, since
// composites_help prints just one of them.
constexpr std::string_view COMPOSITES_HELP_RU =
    "quarnel composites — композитные модели, живое состояние пар и охлаждения\n\n"
    "  quarnel composites [NAME]          композиты из pools.toml с живым состоянием пар,\n"
    "                                     следующим стартом и активными pool-cooldowns\n"
    "  quarnel composites unpause [T|all] снять временные охлаждения/паузы (T = аккаунт\n"
    "                                     или model@account; --all снимает и отметки входа)\n"
    "  --json                             вывод JSON для программ\n"
    "  -h, --help                         эта справка\n";

std::string_view composites_help()
{
    return state::lang_translates_now() ? COMPOSITES_HELP_RU : COMPOSITES_HELP;
}

// What the words of the command line came to. The parser fills it completely before any of it is
// acted on.
struct CompositesArgs {
    bool unpause = false;
    bool help = false;
    bool json = false;
    // Accepted only together with `unpause`; without it `--all` falls through to the unknown-flag
    // error.
    bool all = false;
    // A composite's name when listing, the target to clear after `unpause`. A second one is a
    // usage error.
    std::optional<std::string> positional;
};

// One verdict per pair. pair_status tests for them in the order Unserved, NeedsSignIn, Spent,
// Paused, Ready, and the first that holds wins.
enum class PairState : uint8_t { Ready, Paused, Spent, NeedsSignIn, Unserved };

// The verdict with the details its state needs; fields that belong to another state stay empty or
// 0.
struct PairStatus {
    PairState state = PairState::Ready;
    // 1000 is fully used; 437 is shown as 43%. Empty when no usage is known, which mark_next_start
    // treats as room left.
    std::optional<uint16_t> used; // tenths of a percent
    // Kept as the untranslated word: mark_next_start compares it with "silent" and JSON prints it
    // as it is. Translation happens in status_text alone.
    std::string kind;             // Paused: the kind word
    // Empty when the limit names no scope, and also when it was the registry that reported the
    // limit.
    std::string scope;            // Spent
    // Epoch seconds, set for Paused and Spent and 0 otherwise.
    uint64_t until = 0;
};

struct PairRow {
    std::string model;
    std::string account;
    PairStatus status;
    bool reserve = false;
    // Set on at most one row of a composite, by mark_next_start once all the rows are there.
    bool next = false;
};

// One open entry of pool-cooldowns, whether it came from the limits or the windows. An empty scope
// means the entry names only the account and is printed without brackets.
struct CooldownRow {
    std::string account;
    std::string scope;
    std::string kind;
    uint64_t until = 0;
};

uint64_t now_seconds()
{
    // A clock set before 1970 gives a negative count, which would wrap to a huge unsigned time and
    // make every cool-down look expired; 0 is used instead.
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return since.count() < 0 ? 0 : uint64_t(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

std::string until_text(uint64_t until, uint64_t now)
{
    if (until == UNTIL_SIGN_IN)
        return state::ui_text("until sign-in");
    // An end already reached counts as 0 and reads "in 0s" instead of wrapping below zero.
    return state::translate_filled("in {}", {duration_short_text(until > now ? until - now : 0)});
}

// A cooldown's kind word as shown. These bare words mean other things elsewhere ("busy" is a peer
// session's state), so their Russian twins stand here rather than in the shared tables.
std::string pause_kind_word(std::string_view kind)
{
    if (!state::lang_translates_now())
        return std::string(kind);
    static constexpr std::pair<std::string_view, std::string_view> RUSSIAN[] = {
        {"key", "ключ"}, {"busy", "перегрузка"}, {"limit", "лимит"}, {"model", "модель"}, {"silent", "тишина"},
    };
    for (const auto& [english, russian] : RUSSIAN)
        if (kind == english)
            return std::string(russian);
    // A kind without a row in the table is shown by its English word, so a new kind still prints
    // something.
    return std::string(kind);
}

// Equality that ignores the case of ASCII letters only; other bytes must match exactly. The size
// test comes first because std::equal reads as many bytes from `b` as `a` has.
bool ascii_same(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return text::ascii_lower(x) == text::ascii_lower(y);
           });
}

// Joins the file's limits and windows into one list for printing. An entry whose end equals `now`
// is already over and left out. Equal entries are not merged.
std::vector<CooldownRow> cooldown_rows(const accounts::CooldownFile& file, uint64_t now)
{
    std::vector<CooldownRow> rows;
    for (const accounts::CooldownLimit& limit : file.limits)
        if (limit.until > now)
            rows.push_back({limit.account, limit.scope, "limit", limit.until});
    // A window's model takes the scope column, so "limit" rows and pause rows share one layout.
    for (const accounts::CooldownWindow& window : file.windows)
        if (window.until > now)
            rows.push_back({window.account, window.model, std::string(accounts::cooldown_kind_word(window.kind)),
                            window.until});
    // Orders by account, then scope, then kind. Rows equal in all three keep the order in which
    // they were added, limits before windows, so the output does not shift between runs.
    std::stable_sort(rows.begin(), rows.end(), [](const CooldownRow& a, const CooldownRow& b) {
        return std::tie(a.account, a.scope, a.kind) < std::tie(b.account, b.scope, b.kind);
    });
    return rows;
}

// Decides one pair's state from the cool-down file and from the limit registry. The tests run from
// the most lasting obstacle to the least, and the first hit returns, so an account that needs a
// sign-in is never reported as merely paused.
PairStatus pair_status(const std::optional<std::filesystem::path>& config_dir, accounts::CatalogSlot& catalog,
                       const accounts::CooldownFile& file, std::string_view model, std::string_view account,
                       uint64_t now)
{
    if (!accounts::model_usable_on_backend(config_dir, catalog, account, model))
        return PairStatus{PairState::Unserved, std::nullopt, {}, {}, 0};
    // A live Key window blocks the whole account, so the window's model is not compared here.
    for (const accounts::CooldownWindow& window : file.windows)
        if (window.account == account && window.kind == accounts::WindowKind::Key && window.until > now)
            return PairStatus{PairState::NeedsSignIn, std::nullopt, {}, {}, 0};
    if (accounts::limit_registry_account_state(account) != 0)
        return PairStatus{PairState::NeedsSignIn, std::nullopt, {}, {}, 0};
    // The model's name without anything after " · ": "name · high" gives "name". With no
    // separator, find returns npos and substr keeps the whole string.
    const std::string part(text::trim_unicode_white_space(model.substr(0, model.find(" · "))));
    const std::string key = accounts::account_label_key(part);
    const accounts::CooldownLimit* spent = nullptr;
    // Among the open limits that cover this model the one ending last is reported, since the pair
    // stays blocked until then. A limit without a scope covers every model; a scoped one needs a
    // non-empty key to be matched.
    for (const accounts::CooldownLimit& limit : file.limits)
        if (limit.account == account && limit.until > now &&
            (limit.scope.empty() || (!key.empty() && accounts::limit_scope_covers_model(account, limit.scope, key))) &&
            (!spent || limit.until >= spent->until))
            spent = &limit;
    if (spent)
        return {PairState::Spent, std::nullopt, {}, spent->scope, spent->until};
    // The registry is asked after the file: a limit written in the file also gives its scope,
    // which the registry's answer here does not.
    if (const std::optional<accounts::OpenLimit> open = accounts::limit_registry_model_limited(account, part, now))
        return {PairState::Spent, std::nullopt, {}, {}, open->until};
    const accounts::CooldownWindow* paused = nullptr;
    // The longest pause wins again. An empty window model means the whole account. Live Key
    // windows have returned above, so the kind reported from here is one that passes by itself.
    for (const accounts::CooldownWindow& window : file.windows)
        if (window.account == account && window.until > now && (window.model.empty() || ascii_same(window.model, part)) &&
            (!paused || window.until >= paused->until))
            paused = &window;
    if (paused)
        return {PairState::Paused, std::nullopt, std::string(accounts::cooldown_kind_word(paused->kind)), {},
                paused->until};
    // No pause in the file, so the registry may still know one. It gives back a kind and an end;
    // an empty kind means there is none.
    if (const auto [kind, until] = accounts::limit_registry_window_kind(account, part, now); kind)
        return {PairState::Paused, std::nullopt, std::string(accounts::cooldown_kind_word(*kind)), {}, until};
    return PairStatus{PairState::Ready, accounts::limit_registry_account_status(account, part, now), {}, {}, 0};
}

// Flags the row a start is expected to take, trying the tests in order: ready with usage below
// 100%, paused as "silent", ready at all, paused at all, then anything served. Within a test the
// first row wins. With a ready pair at 1000 tenths and a second one paused as "silent", the second
// is flagged. If every pair is unserved, or there are none, no row is flagged.
void mark_next_start(std::vector<PairRow>& rows)
{
    // Marks the first row that passes and says whether there was one. The `||` chain below stops
    // at the first true, which is what keeps the mark to a single row.
    const auto pick = [&](auto test) {
        for (PairRow& row : rows)
            if (test(row.status)) {
                row.next = true;
                return true;
            }
        return false;
    };
    (void)(pick([](const PairStatus& s) { return s.state == PairState::Ready && (!s.used || *s.used < 1000); }) ||
           pick([](const PairStatus& s) { return s.state == PairState::Paused && s.kind == "silent"; }) ||
           pick([](const PairStatus& s) { return s.state == PairState::Ready; }) ||
           pick([](const PairStatus& s) { return s.state == PairState::Paused; }) ||
           pick([](const PairStatus& s) { return s.state != PairState::Unserved; }));
}

std::string status_text(const PairStatus& status, uint64_t now)
{
    switch (status.state) {
    case PairState::Ready:
        // Tenths are cut, not rounded: 999 shows as 99%, so 100% appears only when the account is
        // really full.
        return status.used ? state::translate_filled("ready · {}% used", {std::to_string(*status.used / 10)})
                           : state::ui_text("ready");
    case PairState::Paused:
        return state::translate_filled("paused: {} · {}", {pause_kind_word(status.kind), until_text(status.until, now)});
    case PairState::Spent:
        return status.scope.empty()
                   ? state::translate_filled("spent · {}", {until_text(status.until, now)})
                   : state::translate_filled("spent [{}] · {}", {status.scope, until_text(status.until, now)});
    case PairState::NeedsSignIn: return state::ui_text("needs sign-in");
    case PairState::Unserved: return state::ui_text("no such model");
    }
    // Each enumerator returns above; this serves only a value outside the enum.
    return {};
}

// Adds "remaining_secs" to the object the caller has open. For a wait that ends with a sign-in the
// key is left out, as no number would be true.
void json_remaining(json::JsonWriter& w, uint64_t until, uint64_t now)
{
    if (until == UNTIL_SIGN_IN)
        return;
    json::jsonw_key(w, "remaining_secs");
    json::jsonw_u64(w, until > now ? until - now : 0);
}

// One pair as a JSON object. State and reason words are fixed English whatever the interface
// language, so programs can match on them, and a key whose value is unknown is omitted.
void json_pair(json::JsonWriter& w, const PairRow& row, uint64_t now)
{
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "model");
    json::jsonw_string(w, row.model);
    json::jsonw_key(w, "account");
    json::jsonw_string(w, row.account);
    json::jsonw_key(w, "reserve");
    json::jsonw_bool(w, row.reserve);
    json::jsonw_key(w, "next_start");
    json::jsonw_bool(w, row.next);
    json::jsonw_key(w, "status");
    switch (row.status.state) {
    case PairState::Ready:
        json::jsonw_string(w, "ready");
        if (row.status.used) {
            json::jsonw_key(w, "used_pct");
            json::jsonw_u64(w, *row.status.used / 10);
        }
        break;
    case PairState::Paused:
        json::jsonw_string(w, "paused");
        json::jsonw_key(w, "reason");
        json::jsonw_string(w, row.status.kind);
        json_remaining(w, row.status.until, now);
        break;
    case PairState::Spent:
        json::jsonw_string(w, "spent");
        if (!row.status.scope.empty()) {
            json::jsonw_key(w, "scope");
            json::jsonw_string(w, row.status.scope);
        }
        json_remaining(w, row.status.until, now);
        break;
    case PairState::NeedsSignIn: json::jsonw_string(w, "needs_sign_in"); break;
    case PairState::Unserved: json::jsonw_string(w, "unserved"); break;
    }
    json::jsonw_end_object(w);
}

// A composite picked for printing, with its judged pairs.
struct Shown {
    // Borrowed from PoolsFile::composites: the vector must neither move nor change while a Shown
    // is in use.
    const accounts::CompositeAccount* composite;
    // In the order the candidates were given; mark_next_start depends on it.
    std::vector<PairRow> pairs;
};

// Builds the whole text answer. Names and warnings are put in as the files hold them, so the
// caller has to sanitize the result before it reaches a terminal.
std::string text_report(const std::vector<Shown>& shown, const accounts::PoolsFile& pools,
                        const std::vector<CooldownRow>& cooldowns, bool named, uint64_t now)
{
    std::string text;
    for (const Shown& item : shown) {
        const accounts::CompositeAccount& c = *item.composite;
        if (!text.empty())
            text += "\n";
        text += "❖ " + c.name + "  [" + std::string(accounts::composite_policy_word(c.policy)) + "]";
        if (c.effort)
            text += "  effort: " + *c.effort;
        if (c.switch_mode != accounts::SwitchMode::Inherit)
            text += "  switch: " + std::string(accounts::switch_mode_word(c.switch_mode));
        if (c.switch_at)
            text += "  switch_at: " + std::to_string(*c.switch_at) + "%";
        // The file binds role to composite, so the roles of this one are collected by scanning all
        // the bindings, with ASCII case ignored in the name.
        std::string roles;
        for (const accounts::RoleBinding& role : pools.roles)
            if (ascii_same(role.composite, c.name))
                roles += (roles.empty() ? "" : ", ") + role.role;
        if (!roles.empty())
            text += "  ★ " + roles;
        text += "\n";
        // Sources are numbered from 1. source_key takes the whole list and an index; when it gives
        // no key, the plain account is the label.
        for (size_t i = 0; i < c.sources.size(); ++i) {
            const accounts::CompositeSource& source = c.sources[i];
            text += "  [" + std::to_string(i + 1) + "] " + accounts::source_key(c.sources, i).value_or(source.account) +
                    " → " + source.model;
            if (source.effort)
                text += " · " + *source.effort;
            if (source.reserve)
                text += " · " + state::ui_text("reserve");
            if (!source.accounts.empty()) {
                std::string names;
                for (const std::string& name : source.accounts)
                    names += (names.empty() ? "" : ", ") + name;
                text += " · " + state::ui_text("accounts") + ": " + names;
            }
            text += "\n";
        }
        if (item.pairs.empty()) {
            text += "  " + state::ui_text("(no sources)") + "\n";
            continue;
        }
        text += "  " + state::ui_text("Pairs:") + "\n";
        for (const PairRow& row : item.pairs)
            text += "  " + std::string(row.next ? "→" : " ") + " " + row.model + "@" + row.account +
                    (row.reserve ? " " + state::ui_text("[reserve]") : std::string()) + "  (" +
                    status_text(row.status, now) +
                    (row.next ? state::ui_text(" · next start") : std::string()) + ")\n";
    }
    // Said only when listing everything: with a name given, a missing composite has already ended
    // the command with an error.
    if (!named && pools.composites.empty())
        text += state::ui_text("No composites configured in pools.toml (add one in /accounts → "
                                                     "Composites or edit pools.toml).") +
                "\n";
    text += "\n" + state::ui_text("Cooldowns:") + "\n";
    for (const CooldownRow& row : cooldowns)
        text += row.scope.empty()
                    ? "  " + row.account + "  (" + pause_kind_word(row.kind) + ", " + until_text(row.until, now) + ")\n"
                    : "  " + row.account + " [" + row.scope + "]  (" + pause_kind_word(row.kind) + ", " +
                          until_text(row.until, now) + ")\n";
    if (cooldowns.empty())
        text += "  " + state::ui_text("(none)") + "\n";
    if (!pools.messages.empty()) {
        text += "\n" + state::ui_text("Warnings:") + "\n";
        for (const std::string& warning : pools.messages)
            text += "  ! " + warning + "\n";
    }
    return text;
}

// The same data for programs. Cool-downs and warnings are always arrays, empty when there is
// nothing, while optional settings such as effort or switch_at appear only if set.
std::string json_report(const std::vector<Shown>& shown, const accounts::PoolsFile& pools,
                        const std::vector<CooldownRow>& cooldowns, uint64_t now)
{
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "composites");
    json::jsonw_begin_array(w);
    for (const Shown& item : shown) {
        const accounts::CompositeAccount& c = *item.composite;
        json::jsonw_begin_object(w);
        json::jsonw_key(w, "name");
        json::jsonw_string(w, c.name);
        json::jsonw_key(w, "policy");
        json::jsonw_string(w, accounts::composite_policy_word(c.policy));
        if (c.effort) {
            json::jsonw_key(w, "effort");
            json::jsonw_string(w, *c.effort);
        }
        if (c.switch_mode != accounts::SwitchMode::Inherit) {
            json::jsonw_key(w, "switch");
            json::jsonw_string(w, accounts::switch_mode_word(c.switch_mode));
        }
        if (c.switch_at) {
            json::jsonw_key(w, "switch_at");
            json::jsonw_u64(w, *c.switch_at);
        }
        json::jsonw_key(w, "sources");
        json::jsonw_begin_array(w);
        for (size_t i = 0; i < c.sources.size(); ++i) {
            const accounts::CompositeSource& source = c.sources[i];
            json::jsonw_begin_object(w);
            // "pool" is the account as written in the source, "label" the key that text_report
            // shows for it.
            json::jsonw_key(w, "pool");
            json::jsonw_string(w, source.account);
            json::jsonw_key(w, "label");
            json::jsonw_string(w, accounts::source_key(c.sources, i).value_or(source.account));
            json::jsonw_key(w, "model");
            json::jsonw_string(w, source.model);
            if (source.effort) {
                json::jsonw_key(w, "effort");
                json::jsonw_string(w, *source.effort);
            }
            json::jsonw_key(w, "reserve");
            json::jsonw_bool(w, source.reserve);
            json::jsonw_key(w, "accounts");
            json::jsonw_begin_array(w);
            for (const std::string& name : source.accounts)
                json::jsonw_string(w, name);
            json::jsonw_end_array(w);
            json::jsonw_end_object(w);
        }
        json::jsonw_end_array(w);
        json::jsonw_key(w, "pairs");
        json::jsonw_begin_array(w);
        for (const PairRow& row : item.pairs)
            json_pair(w, row, now);
        json::jsonw_end_array(w);
        json::jsonw_end_object(w);
    }
    json::jsonw_end_array(w);
    json::jsonw_key(w, "roles");
    json::jsonw_begin_object(w);
    for (const accounts::RoleBinding& role : pools.roles) {
        json::jsonw_key(w, role.role);
        json::jsonw_string(w, role.composite);
    }
    json::jsonw_end_object(w);
    json::jsonw_key(w, "cooldowns");
    json::jsonw_begin_array(w);
    for (const CooldownRow& row : cooldowns) {
        // pool-cooldowns is read as bytes: a name that is no UTF-8 must not make the answer
        // something no JSON reader takes.
        json::jsonw_begin_object(w);
        json::jsonw_key(w, "account");
        json::jsonw_string_bytes(w, row.account);
        json::jsonw_key(w, "scope");
        json::jsonw_string_bytes(w, row.scope);
        json::jsonw_key(w, "kind");
        json::jsonw_string(w, row.kind);
        // The sentinel is not a time, and many JSON readers could not hold so large a number
        // exactly, so such a row says "permanent" and has neither "until" nor "remaining_secs".
        if (row.until == UNTIL_SIGN_IN) {
            json::jsonw_key(w, "permanent");
            json::jsonw_bool(w, true);
        } else {
            json::jsonw_key(w, "until");
            json::jsonw_u64(w, row.until);
            json_remaining(w, row.until, now);
        }
        json::jsonw_end_object(w);
    }
    json::jsonw_end_array(w);
    json::jsonw_key(w, "warnings");
    json::jsonw_begin_array(w);
    for (const std::string& warning : pools.messages)
        json::jsonw_string(w, warning);
    json::jsonw_end_array(w);
    json::jsonw_end_object(w);
    return w.buffer + "\n";
}

// Writes by length, so a `%` or a NUL in the text is just a byte. A failed write is ignored and
// does not change the exit code.
void write_out(std::FILE* out, std::string_view text) { (void)std::fwrite(text.data(), 1, text.size(), out); }

// Clears the pauses that match the target and saves the file. Gives 1 when there is no data
// directory or the save fails; clearing nothing is still 0.
uint8_t unpause(const CompositesArgs& args, const state::EnvSource& env, std::FILE* out, std::FILE* err, uint64_t now)
{
    const std::optional<std::filesystem::path> data = state::data_dir_from_env(env);
    if (!data) {
        write_out(err, "quarnel composites: " +
                           state::ui_text("no data directory found for pool-cooldowns") + "\n");
        return 1;
    }
    const std::filesystem::path path = *data / "pool-cooldowns";
    // Held until the function returns, so reading, clearing and saving are one step. Taken later,
    // or dropped earlier, another process could write in between and have its pause overwritten.
    const state::FileLock processes_hold = accounts::pool_cooldowns_lock(path);
    accounts::CooldownFile file = accounts::pool_cooldowns_read(path);
    const accounts::CooldownTarget target =
        accounts::cooldown_target_parse(args.positional ? std::optional<std::string_view>(*args.positional) : std::nullopt);
    // Changes only the copy in memory and counts what went. `all` extends the clearing to sign-in
    // marks.
    const size_t cleared = accounts::pool_cooldowns_clear(file, target, args.all, now);
    // Pauses the file still holds keep every run off their accounts: a count of cleared ones
    // that were not written would send the person away with nothing done.
    if (cleared > 0)
        if (const Result<void> saved = accounts::pool_cooldowns_save(file, path, now); !saved) {
            write_out(err, "quarnel composites: " +
                               state::translate_filled("{} was not written: {}",
                                                       {"pool-cooldowns", saved.error().message()}) +
                               "\n");
            return 1;
        }
    if (args.json) {
        json::JsonWriter w;
        json::jsonw_begin_object(w);
        json::jsonw_key(w, "cleared");
        json::jsonw_u64(w, cleared);
        json::jsonw_key(w, "target");
        // No target and the word "all" are reported alike, as "all".
        json::jsonw_string(w, args.positional.value_or("all"));
        json::jsonw_key(w, "include_key");
        json::jsonw_bool(w, args.all);
        json::jsonw_end_object(w);
        write_out(out, w.buffer + "\n");
    } else if (cleared > 0) {
        write_out(out, state::translate_filled("Cleared {} pause(s).", {std::to_string(cleared)}) + "\n");
    } else {
        write_out(out, state::ui_text("No active pauses matched.") + "\n");
    }
    return 0;
}

} // namespace

// Two units at most, and a zero second unit is dropped: 59 gives "59s", 60 "1m", 61 "1m 1s", 3660
// "1h 1m".
std::string duration_short_text(uint64_t seconds)
{
    const uint64_t h = seconds / 3600;
    const uint64_t m = (seconds % 3600) / 60;
    const uint64_t s = seconds % 60;
    // From an hour on seconds are dropped, so the test is for less than a full minute past the
    // hour: 3659 is "1h", not "1h 0m".
    if (seconds >= 3600)
        return seconds % 3600 < 60 ? state::translate_filled("{}h", {std::to_string(h)})
                                   : state::translate_filled("{}h {}m", {std::to_string(h), std::to_string(m)});
    if (seconds < 60)
        return state::translate_filled("{}s", {std::to_string(s)});
    return s != 0 ? state::translate_filled("{}m {}s", {std::to_string(m), std::to_string(s)})
                  : state::translate_filled("{}m", {std::to_string(m)});
}

uint8_t composites_command(const std::vector<std::string>& words, const state::EnvSource& env, std::FILE* out,
                           std::FILE* err)
{
    // The settings' language, with QUARNEL_LANG over it, before the first word is printed.
    const std::optional<std::string> lang = env.var("QUARNEL_LANG");
    state::set_ui_language(state::lang_resolve_value(lang ? std::optional<std::string_view>(*lang) : std::nullopt,
                                                     state::settings_load_from_env(env).language.value_or(
                                                         state::UiLanguage::English)));
    CompositesArgs args;
    size_t first = 0;
    // Only the first word can be the command; later on, "unpause" is taken as a name.
    if (!words.empty() && words[0] == "unpause") {
        args.unpause = true;
        first = 1;
    }
    // The message quotes words as typed, so it is sanitized before printing. The explicit uint8_t
    // gives the lambda the command's own return type.
    const auto usage = [&](const std::string& message) {
        write_out(err, "quarnel composites: " + std::string(text::display_safe_text(message)) + "\n\n" +
                           std::string(composites_help()));
        return uint8_t(2);
    };
    // Errors return at once, while help is only noted: `--help --bogus` is a usage error, not a
    // help page.
    for (size_t i = first; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "-h" || word == "--help" || word == "help")
            args.help = true;
        else if (word == "--json")
            args.json = true;
        else if (word == "--all" && args.unpause)
            args.all = true;
        else if (word.starts_with("-"))
            return usage(state::translate_filled("{}: not a flag of composites", {word}));
        else if (args.positional)
            return usage(state::translate_filled("unexpected argument `{}`", {word}));
        else
            args.positional = word;
    }
    if (args.help) {
        write_out(out, composites_help());
        return 0;
    }
    const uint64_t now = now_seconds();
    // Clearing needs only the data directory, so it branches off before the configuration is
    // looked for.
    if (args.unpause)
        return unpause(args, env, out, err, now);

    const std::optional<std::filesystem::path> config_dir = state::config_dir_from_env(env);
    const std::optional<std::filesystem::path> data = state::data_dir_from_env(env);
    // A missing directory gives an empty file instead of an error, here and for the cool-downs, so
    // the command still prints the half it can find.
    const accounts::PoolsFile pools = config_dir ? accounts::pools_file_load(*config_dir) : accounts::PoolsFile{};
    const accounts::CooldownFile file = data ? accounts::pool_cooldowns_read(*data / "pool-cooldowns")
                                             : accounts::CooldownFile{};
    std::vector<const accounts::CompositeAccount*> selected;
    if (args.positional) {
        const accounts::CompositeAccount* found = accounts::account_find_by_label(pools.composites, *args.positional);
        if (!found) {
            // The phrase brings its own ❖, so a marker typed with the name is stripped to avoid
            // showing two.
            write_out(err, "quarnel composites: " +
                               state::translate_filled(
                                   "no composite named ❖ {} in pools.toml",
                                   {text::display_safe_text(accounts::label_strip_marker(*args.positional))}) +
                               "\n");
            return 1;
        }
        selected.push_back(found);
    } else {
        for (const accounts::CompositeAccount& composite : pools.composites)
            selected.push_back(&composite);
    }
    std::vector<Shown> shown;
    if (!selected.empty()) {
        // Has to come before the loop: pair_status asks the limit registry as well as `file`, and
        // this load gives nothing back but what the registry functions can then see.
        if (data)
            accounts::pool_cooldowns_load(*data, now);
        // The addresses that have credentials, gathered once and used for every composite both to
        // expand its sources and to recognise reserves.
        std::vector<std::string> known;
        for (const accounts::CredentialSource& source : accounts::credential_sources_list(env, std::nullopt))
            known.push_back(source.address);
        for (const accounts::CompositeAccount* composite : selected) {
            // One slot for all the pairs of a composite, and a fresh one for the next.
            accounts::CatalogSlot catalog;
            Shown item{composite, {}};
            // In the order a turn tries them: a rotating composite starts after the pair its last
            // turn took (the cursor beside pool-cooldowns), reserves last.
            for (const accounts::CompositeCandidate& pair :
                 accounts::composite_candidates(pools.composites, composite->name, data, known, now))
                item.pairs.push_back({pair.model, pair.account,
                                      pair_status(config_dir, catalog, file, pair.model, pair.account, now),
                                      accounts::composite_pair_is_reserve(composite->sources, known, pair.model,
                                                                          pair.account)});
            // Needs the complete list, because a later row may win over an earlier one.
            mark_next_start(item.pairs);
            shown.push_back(std::move(item));
        }
    }
    // Every open cool-down, also for accounts outside the composite that was named.
    const std::vector<CooldownRow> cooldowns = cooldown_rows(file, now);
    if (args.json) {
        write_out(out, json_report(shown, pools, cooldowns, now));
        return 0;
    }
    // Names, models and warnings come from hand-editable files: a control among them shows as
    // text rather than steer the terminal.
    std::string safe;
    text::push_sanitized_lines(text_report(shown, pools, cooldowns, args.positional.has_value(), now), safe);
    write_out(out, safe);
    return 0;
}

} // namespace quarnel::cli
