// accounts/usage/pools.cpp: the line reader of pools.toml and the composite look-ups. The file
// looks like TOML but is read by this reader alone, so that a hand-edited file with a bad line
// still gives every composite it can and one message per problem.
#include "accounts/usage/pools.h"

#include <algorithm>
#include <array>
#include <tuple>
#include <utility>

#include "state/fs/text_file.h"
#include "state/lang/lang.h"
#include "state/models/model_ref.h"
#include "text/ascii.h"
#include "text/number.h"
#include "text/packed_texts.h"
#include "text/byte_order_mark.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::accounts {
namespace {

// Turns the text of pools.toml into composites, role bindings and messages. pools_file_load reads
// the file, and pools_parse feeds it line by line to a PoolsReader, which remembers the open
// section and treats each entry by that section's rules. Lists that refer to sources wait until
// finish(), because the sources may come later in the text; finish() then links them, fills in
// pool lists and drops roles that lead nowhere. A bad entry costs a message or is skipped, and
// reading goes on. The public look-ups further down are used by the reader too, so both follow the
// same spelling rules.
constexpr size_t POOLS_FILE_MAX_BYTES = 4u << 20;

// These are the spellings that get stored: composite_effort_word accepts a word in any case and
// answers the one from this list.
constexpr auto EFFORT_WORDS = text::pack_texts(
    [] { return std::array<std::string_view, 7>{"low", "medium", "high", "xhigh", "max", "none", "minimal"}; });
// Serves just the spelling suggestions. composite_entry compares keys itself, so a new key has to
// be added in both places.
constexpr auto COMPOSITE_KEYS = text::pack_texts([] {
    return std::array<std::string_view, 7>{"policy", "effort", "switch", "switch_at", "sources", "reserve", "accounts"};
});

constexpr std::string_view TEXT_UNKNOWN_SECTION = "pools.toml:{}: unknown section [{}]";
constexpr std::string_view TEXT_SECTION_SUGGESTION = "pools.toml:{}: unknown section [{}] — did you mean [{}]?";
constexpr std::string_view TEXT_KEY_OUTSIDE = "pools.toml:{}: key `{}` outside any [composite.NAME] or [roles] section";
constexpr std::string_view TEXT_KEY_SUGGESTION = "pools.toml:{}: unknown key `{}` — did you mean `{}`?";
constexpr std::string_view TEXT_ACCOUNT_KEY = "pools.toml:{}: unknown key `{}` — did you mean `accounts.\"…\"`?";
constexpr std::string_view TEXT_UNKNOWN_LIST = "pools.toml:{}: unknown list key `{}` in [composite.{}]";
constexpr std::string_view TEXT_BAD_EFFORT =
    "pools.toml:{}: unknown effort \"{}\" (expected low, medium, high, xhigh, or max)";
constexpr std::string_view TEXT_BAD_SWITCH = "pools.toml:{}: unknown switch \"{}\" (expected auto, ask, or off)";
constexpr std::string_view TEXT_BAD_POLICY =
    "pools.toml:{}: unknown policy \"{}\" (expected sticky, round-robin, or least-used)";
constexpr std::string_view TEXT_BAD_SWITCH_AT = "pools.toml:{}: invalid switch_at \"{}\" (expected 1..100)";
constexpr std::string_view TEXT_ACCOUNTS_NO_SOURCE = "pools.toml:{}: accounts.\"{}\" matches no source in [composite.{}]";
constexpr std::string_view TEXT_RESERVE_NO_SOURCE = "pools.toml:{}: reserve \"{}\" matches no source in [composite.{}]";
constexpr std::string_view TEXT_AGY_MIXED = "pools.toml: [composite.{}] mixes native providers with delegated agy-cli; "
                                            "native sources will never transition into agy-cli";
constexpr std::string_view TEXT_ROLE_UNKNOWN = "pools.toml: [roles] {} = \"{}\" points to no composite";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view text) { return text::trim_unicode_white_space(text); }

std::string_view strip_quotes(std::string_view text) { return text::trim_bytes_if(text, [](char c) { return c == '"'; }); }

// Levenshtein distance over bytes.
size_t edit_distance(std::string_view a, std::string_view b) {
    // One row of the usual table is enough: after round i, row[j] is the distance between the
    // first i bytes of `a` and the first j bytes of `b`.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            // row[j] still holds the previous round's value, row[j - 1] already this round's, and
            // `diagonal` the previous round's row[j - 1], which has been overwritten by now.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// A quoted text from just after its opening quote: up to the first quote no backslash escapes,
// with \" and \\ undone; any other backslash stays as it stands, as hand-written texts have it.
// The text, and the place just past its closing quote (the value's end when there is none).
std::pair<std::string, size_t> quoted_text(std::string_view value, size_t from) {
    std::string text;
    size_t i = from;
    while (i < value.size() && value[i] != '"') {
        // Steps over the backslash so that the byte after it is copied as text and cannot end the
        // loop. A backslash at the very end has nothing to escape and is copied itself.
        if (value[i] == '\\' && i + 1 < value.size() && (value[i + 1] == '"' || value[i + 1] == '\\'))
            ++i;
        text += value[i++];
    }
    return {std::move(text), i < value.size() ? i + 1 : value.size()};
}

// List items: "[a, "b", c]" and the bare continuation lines of a list written over several lines.
std::vector<std::string> list_items(std::string_view value) {
    std::vector<std::string> items;
    const bool bracketed = value.starts_with('[');
    size_t pos = bracketed ? 1 : 0;
    while (true) {
        while (pos < value.size() && (is_blank(value[pos]) || value[pos] == ',' || value[pos] == '['))
            ++pos;
        if (pos >= value.size() || value[pos] == ']')
            break;
        // Owns the unescaped text that `item` views, so it must live until the item has been
        // copied into the list.
        std::string quoted;
        std::string_view item;
        if (value[pos] == '"') {
            std::tie(quoted, pos) = quoted_text(value, pos + 1);
            item = quoted;
        } else {
            const size_t comma = value.find(',', pos);
            item = value.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
            pos = comma == std::string_view::npos ? value.size() : comma;
            // The last bare item runs to the end of the value and takes the list's closing bracket
            // with it. Just one bracket is removed: "[work=opus[1m]]" gives "work=opus[1m]", whose
            // own bracket stays.
            if (bracketed && comma == std::string_view::npos) {
                while (!item.empty() && is_blank(item.back()))
                    item.remove_suffix(1);
                if (item.ends_with(']'))
                    item.remove_suffix(1);
            }
        }
        item = trim(item);
        if (!item.empty())
            items.emplace_back(item);
    }
    return items;
}

// Repeats and items of another provider than the first one's are dropped.
std::vector<std::string> account_list_clean(const std::vector<std::string>& items) {
    std::vector<std::string> kept;
    for (const std::string& item : items) {
        if (std::ranges::find(kept, item) != kept.end())
            continue;
        // The first item sets the provider for the whole list: "openai/a", "other/b", "openai/c"
        // keeps the first and the third.
        if (!kept.empty() && account_provider_part(item) != account_provider_part(kept.front()))
            continue;
        kept.push_back(item);
    }
    return kept;
}

// Reads "ACCOUNT=MODEL EFFORT": "work=opus high" gives account "work", model "opus" and effort
// "high". The first "=" separates, so a model may contain another. An empty account or model gives
// nothing. The account list and the reserve mark are left unset, for finish() to fill.
std::optional<CompositeSource> source_item(std::string_view item) {
    const size_t equals = item.find('=');
    if (equals == std::string_view::npos)
        return std::nullopt;
    const std::string_view account = trim(item.substr(0, equals));
    ModelEffort split = source_model_effort_split(item.substr(equals + 1));
    if (account.empty() || split.model.empty())
        return std::nullopt;
    return CompositeSource{std::move(split.model), std::string(account), {}, std::move(split.effort), false};
}

std::optional<CompositePolicy> policy_from_word(std::string_view word) {
    // Two spellings give the same policy; composite_policy_word writes it back as "sticky". Unlike
    // the switch words, these are matched with their case.
    if (word == "sticky" || word == "until-exhausted")
        return CompositePolicy::Sticky;
    if (word == "round-robin")
        return CompositePolicy::RoundRobin;
    if (word == "least-used")
        return CompositePolicy::LeastUsed;
    return std::nullopt;
}

std::optional<SwitchMode> switch_from_word(std::string_view word) {
    // Goes through switch_mode_word, so reading and writing share one set of spellings, "inherit"
    // included.
    for (SwitchMode mode : {SwitchMode::Off, SwitchMode::Ask, SwitchMode::Auto, SwitchMode::Inherit})
        if (text::ascii_equal_nocase(word, switch_mode_word(mode)))
            return mode;
    return std::nullopt;
}

// "80", "80%", "+80" and "80%%" are all 80; outside 1..100 nothing.
std::optional<uint8_t> switch_at_from_text(std::string_view text) {
    while (text.ends_with('%'))
        text.remove_suffix(1);
    const std::optional<uint64_t> number = text::parse_u64(text, text::LeadingPlus::allowed);
    if (!number || *number < 1 || *number > 100)
        return std::nullopt;
    // The range check above makes the narrowing cast lossless.
    return static_cast<uint8_t>(*number);
}

// An account list that stands apart from any composite, from a [pool.NAME] section or from keys
// above the first section. finish() gives it to sources whose account equals the pool's name.
struct LegacyPool {
    std::string name; // empty while a nameless pool has no accounts line yet
    std::vector<std::string> accounts;
};

// A list that refers to sources by key, put aside until finish() because those sources may not
// have been read yet. The line number is kept for a message given that late. The composite is held
// as an index, since a pointer would dangle when the vector of composites grows.
struct KeptList {
    size_t composite = 0;
    std::string key; // accounts."KEY"; empty for a reserve list
    std::vector<std::string> items;
    size_t line = 0;
};

// The section that the next entry belongs to. None holds before the first header and after one
// that was not understood.
enum class Section { None, Roles, Composite, Pool };

// Reads one file: line() for each line in order, then finish() once, which moves the result out
// and leaves the reader spent.
class PoolsReader {
public:
    explicit PoolsReader(bool russian) : russian_(russian) {}

    void line(std::string_view raw, size_t number) {
        line_number_ = number;
        std::string_view content = without_comment(raw);
        content = trim(content);
        // A lone "]" closes a list written over several lines; its items were taken as they came,
        // so nothing is left to do.
        if (content.empty() || content == "]")
            return;
        if (content.starts_with('[')) {
            header(content);
            return;
        }
        // Continuation lines of a `sources` list. No open list is remembered, so any line in a
        // composite that starts with a quote is read this way; items without "=" add no source.
        if (section_ == Section::Composite && content.starts_with('"')) {
            for (const std::string& item : list_items(content))
                add_source(item);
            return;
        }
        const size_t equals = content.find('=');
        if (equals == std::string_view::npos)
            return;
        entry(trim(content.substr(0, equals)), trim(content.substr(equals + 1)));
    }

    PoolsFile finish() {
        // Pools that got no accounts line are still nameless here. They need their name before the
        // sources look for pools below.
        for (LegacyPool& pool : pools_)
            if (pool.name.empty())
                pool.name = "main";
        for (const KeptList& kept : accounts_lists_) {
            CompositeAccount& composite = file_.composites[kept.composite];
            // A later list for the same source replaces an earlier one, as the lists are applied
            // in file order.
            if (std::optional<size_t> at = source_key_find(composite.sources, kept.key))
                composite.sources[*at].accounts = kept.items;
            else
                say(TEXT_ACCOUNTS_NO_SOURCE, kept.line, kept.key, composite.name);
        }
        // Runs before the provider check below, which leaves reserve sources out of the native
        // ones.
        for (const KeptList& kept : reserve_lists_) {
            CompositeAccount& composite = file_.composites[kept.composite];
            for (const std::string& name : kept.items) {
                if (std::optional<size_t> at = source_key_find(composite.sources, name))
                    composite.sources[*at].reserve = true;
                else
                    say(TEXT_RESERVE_NO_SOURCE, kept.line, name, composite.name);
            }
        }
        for (const CompositeAccount& composite : file_.composites) {
            auto is_agy = [](const CompositeSource& s) { return account_provider_part(s.account) == "agy-cli"; };
            const bool has_agy = std::ranges::any_of(composite.sources, is_agy);
            // A native source held in reserve does not count, whereas an agy-cli source counts
            // either way. One agy-cli source beside native reserves alone therefore gives no
            // message.
            const bool has_native = std::ranges::any_of(
                composite.sources, [&](const CompositeSource& s) { return !s.reserve && !is_agy(s); });
            if (has_agy && has_native)
                file_.messages.push_back(
                    state::fill_placeholders(state::translate_message(russian_, TEXT_AGY_MIXED), {composite.name}));
        }
        // Comes after the accounts lists were linked, so a list written for the source itself wins
        // over a pool. Of several pools with one name the first is used.
        for (CompositeAccount& composite : file_.composites)
            for (CompositeSource& source : composite.sources)
                if (source.accounts.empty())
                    for (const LegacyPool& pool : pools_)
                        if (pool.name == source.account) {
                            source.accounts = pool.accounts;
                            break;
                        }
        std::vector<RoleBinding> checked;
        bool dropped = false;
        for (RoleBinding& binding : file_.roles) {
            // A role with an empty composite is dropped without a message; one that names an
            // unknown composite is reported. Both set the legacy flag below.
            if (binding.composite.empty()) {
                dropped = true;
                continue;
            }
            if (!account_find_by_label(file_.composites, binding.composite)) {
                dropped = true;
                file_.messages.push_back(state::fill_placeholders(state::translate_message(russian_, TEXT_ROLE_UNKNOWN),
                                                                  {binding.role, binding.composite}));
                continue;
            }
            checked.push_back(std::move(binding));
        }
        file_.roles = std::move(checked);
        // Set when the text held something the result does not carry over as written: a dropped
        // role or a pool.
        file_.legacy = dropped || !pools_.empty();
        return std::move(file_);
    }

private:
    static std::string_view without_comment(std::string_view raw) {
        // Tracks quotes so that a "#" inside them stays: in `"work#2=opus" # spare` the comment
        // starts at the second one. Outside quotes a backslash has no special meaning.
        bool quoted = false;
        for (size_t i = 0; i < raw.size(); ++i) {
            if (quoted && raw[i] == '\\' && i + 1 < raw.size())
                ++i; // an escaped quote ends nothing
            else if (raw[i] == '"')
                quoted = !quoted;
            else if (raw[i] == '#' && !quoted)
                return raw.substr(0, i);
        }
        return raw;
    }

    // The line number fills the first placeholder, so a text given to this function must start
    // with it; `first` and `second` follow in order. The text is translated before it is filled,
    // while it is still the fixed template.
    void say(std::string_view english, size_t line, std::string_view first, std::string_view second = {}) {
        const std::string number = std::to_string(line);
        file_.messages.push_back(
            state::fill_placeholders(state::translate_message(russian_, english), {number, first, second}));
    }

    void header(std::string_view content) {
        std::string_view inner = content.substr(1);
        while (inner.ends_with(']'))
            inner.remove_suffix(1);
        inner = trim(inner);
        // Cleared before the name is examined. Otherwise the entries under an unknown header would
        // land in the section before it.
        section_ = Section::None;
        if (inner == "roles") {
            section_ = Section::Roles;
        } else if (inner.starts_with("composite.") && inner.size() > 10) {
            CompositeAccount composite;
            composite.name = std::string(strip_quotes(inner.substr(10)));
            file_.composites.push_back(std::move(composite));
            section_ = Section::Composite;
        } else if (inner.starts_with("pool.") && inner.size() > 5) {
            pools_.push_back(LegacyPool{std::string(strip_quotes(inner.substr(5))), {}});
            section_ = Section::Pool;
        } else if (inner == "role") {
            say(TEXT_SECTION_SUGGESTION, line_number_, inner, "roles");
        } else if (std::string_view rest = wrong_composite_rest(inner); !rest.empty()) {
            const std::string suggested = "composite." + std::string(rest);
            say(TEXT_SECTION_SUGGESTION, line_number_, inner, suggested);
        } else {
            say(TEXT_UNKNOWN_SECTION, line_number_, inner);
        }
    }

    // The name behind a near miss of "composite.": "comp.fast" gives "fast", and the message
    // suggests [composite.fast]. Empty means there is nothing to suggest.
    static std::string_view wrong_composite_rest(std::string_view inner) {
        for (std::string_view prefix : {std::string_view("composites."), std::string_view("comp.")})
            if (inner.starts_with(prefix) && inner.size() > prefix.size())
                return inner.substr(prefix.size());
        return {};
    }

    void entry(std::string_view key, std::string_view value) {
        switch (section_) {
        case Section::None:
            // These keys may stand above the first header. The first of them opens a nameless pool
            // and switches the section, so that the keys after it reach the same pool.
            if (key == "auto" || key == "accounts" || key == "policy") {
                pools_.push_back(LegacyPool{});
                section_ = Section::Pool;
                pool_entry(key, value);
            } else {
                say(TEXT_KEY_OUTSIDE, line_number_, key);
            }
            return;
        case Section::Pool:
            pool_entry(key, value);
            return;
        case Section::Roles:
            file_.roles.push_back(RoleBinding{std::string(key), std::string(strip_quotes(value))});
            return;
        case Section::Composite:
            composite_entry(key, value);
            return;
        }
    }

    void pool_entry(std::string_view key, std::string_view value) {
        if (key != "accounts")
            return;
        LegacyPool& pool = pools_.back();
        pool.accounts = account_list_clean(list_items(value));
        // A nameless pool takes the provider of its first account: "openai/work" makes it
        // "openai". That is the name sources are later compared with.
        if (pool.name.empty())
            pool.name = pool.accounts.empty() ? "main" : std::string(account_provider_part(pool.accounts.front()));
    }

    // Callers make sure a composite section is open, since back() needs at least one composite. An
    // item that is no source is passed over without a message.
    void add_source(std::string_view item) {
        if (std::optional<CompositeSource> source = source_item(item))
            file_.composites.back().sources.push_back(std::move(*source));
    }

    void composite_entry(std::string_view key, std::string_view raw_value) {
        CompositeAccount& composite = file_.composites.back();
        const size_t index = file_.composites.size() - 1;
        // Single values are compared without their quotes. Lists get raw_value, because list_items
        // needs the quotes and brackets to find where items end.
        const std::string_view value = strip_quotes(raw_value);
        if (key == "policy") {
            // A word that is not understood gives a message and leaves the policy as it was;
            // effort, switch and switch_at do the same with theirs.
            if (std::optional<CompositePolicy> policy = policy_from_word(value))
                composite.policy = *policy;
            else
                say(TEXT_BAD_POLICY, line_number_, value);
        } else if (key == "effort") {
            // An empty value removes a setting made earlier in the section, where an unknown word
            // would not.
            if (value.empty())
                composite.effort.reset();
            else if (std::optional<std::string> word = composite_effort_word(value))
                composite.effort = std::move(word);
            else
                say(TEXT_BAD_EFFORT, line_number_, value);
        } else if (key == "switch") {
            if (value.empty())
                composite.switch_mode = SwitchMode::Inherit;
            else if (std::optional<SwitchMode> mode = switch_from_word(value))
                composite.switch_mode = *mode;
            else
                say(TEXT_BAD_SWITCH, line_number_, value);
        } else if (key == "switch_at") {
            if (value.empty() || text::ascii_equal_nocase(value, "inherit"))
                composite.switch_at.reset();
            else if (std::optional<uint8_t> at = switch_at_from_text(value))
                composite.switch_at = at;
            else
                say(TEXT_BAD_SWITCH_AT, line_number_, value);
        } else if (key == "sources") {
            for (const std::string& item : list_items(raw_value))
                add_source(item);
        } else if (key == "reserve") {
            reserve_lists_.push_back(KeptList{index, {}, list_items(raw_value), line_number_});
        } else if (key.starts_with("accounts.") && key.size() > 9) {
            // `accounts."work#2"` gives the key work#2, with escapes undone when quoted. The "#2"
            // is kept, and source_key_find later reads it as the second source of that account.
            const std::string_view quoted_key = key.substr(9);
            std::string name = quoted_key.starts_with('"') ? quoted_text(quoted_key, 1).first
                                                           : std::string(strip_quotes(quoted_key));
            accounts_lists_.push_back(
                KeptList{index, std::move(name), account_list_clean(list_items(raw_value)), line_number_});
        } else {
            other_composite_key(composite, key, raw_value, value);
        }
    }

    // Takes the keys composite_entry does not know, in a fixed order: a near miss of accounts."…",
    // a near miss of another known key, an unknown list, and last an account with its model. The
    // spelling checks come first because the last form would accept almost any key as an account.
    void other_composite_key(CompositeAccount& composite, std::string_view key, std::string_view raw_value,
                             std::string_view value) {
        if (key.starts_with("account.")) {
            say(TEXT_ACCOUNT_KEY, line_number_, key);
            return;
        }
        const std::string lower = text::ascii_lower(key);
        // Keys with "/" or "-" look like account names and get no spelling check. Neither do keys
        // of up to three bytes, for which two edits would change most of the word. "efort" is one
        // edit from "effort" and is reported.
        if (lower.find('/') == std::string::npos && lower.find('-') == std::string::npos && lower.size() > 3)
            for (std::string_view known : COMPOSITE_KEYS)
                if (lower != known && edit_distance(lower, known) <= 2) {
                    say(TEXT_KEY_SUGGESTION, line_number_, key, known);
                    return;
                }
        if (raw_value.starts_with('[')) {
            say(TEXT_UNKNOWN_LIST, line_number_, key, composite.name);
            return;
        }
        // `work = "opus high"` names a source in a line of its own. If the account already has
        // one, its first source gets the new model and effort and keeps its place; otherwise a
        // source is added at the end.
        const std::string_view account = strip_quotes(key);
        ModelEffort split = source_model_effort_split(value);
        if (account.empty() || split.model.empty())
            return;
        for (CompositeSource& source : composite.sources)
            if (source.account == account) {
                source.model = std::move(split.model);
                source.effort = std::move(split.effort);
                return;
            }
        composite.sources.push_back(
            CompositeSource{std::move(split.model), std::string(account), {}, std::move(split.effort), false});
    }

    bool russian_;
    size_t line_number_ = 0;
    Section section_ = Section::None;
    // While section_ is Composite, the last composite in here is the one being filled.
    PoolsFile file_;
    // While section_ is Pool, the last one is being filled.
    std::vector<LegacyPool> pools_;
    std::vector<KeptList> accounts_lists_;
    std::vector<KeptList> reserve_lists_;
};

} // namespace

std::optional<std::string> composite_effort_word(std::string_view text) {
    for (std::string_view word : EFFORT_WORDS)
        if (text::ascii_equal_nocase(text, word))
            return std::string(word);
    return std::nullopt;
}

std::string_view composite_policy_word(CompositePolicy policy) {
    switch (policy) {
    case CompositePolicy::Sticky:
        return "sticky";
    case CompositePolicy::RoundRobin:
        return "round-robin";
    case CompositePolicy::LeastUsed:
        return "least-used";
    }
    // Reached just by a value outside the enum, such as one cast from a number; the words for
    // switch modes end the same way.
    return "round-robin";
}

std::string_view switch_mode_word(SwitchMode mode) {
    switch (mode) {
    case SwitchMode::Off:
        return "off";
    case SwitchMode::Ask:
        return "ask";
    case SwitchMode::Auto:
        return "auto";
    case SwitchMode::Inherit:
        return "inherit";
    }
    return "inherit";
}

// Accepts "opus · high", "opus high" and plain "opus". A last word that is no effort belongs to
// the model, so "opus large" is a model name with no effort.
ModelEffort source_model_effort_split(std::string_view text) {
    text = trim(text);
    ModelEffort split;
    constexpr std::string_view DOT = " · ";
    // The dot form is tried first: cutting "opus · high" at its last blank would leave "opus ·" as
    // the model.
    if (const size_t dot = text.rfind(DOT); dot != std::string_view::npos)
        if (std::optional<std::string> effort = composite_effort_word(trim(text.substr(dot + DOT.size())))) {
            split.model = std::string(trim(text.substr(0, dot)));
            split.effort = std::move(effort);
        }
    if (!split.effort) {
        const size_t blank = text.find_last_of(" \t");
        std::optional<std::string> effort;
        if (blank != std::string_view::npos)
            effort = composite_effort_word(text.substr(blank + 1));
        if (effort) {
            split.model = std::string(trim(text.substr(0, blank)));
            split.effort = std::move(effort);
        } else {
            split.model = std::string(text);
        }
    }
    // Closes a bracket that was left open. From the list "[work=opus[1m]" list_items takes the
    // only closing bracket as the list's own, and "opus[1m" becomes "opus[1m]" again here.
    const size_t open = split.model.find('[');
    if (open != std::string::npos && split.model.find(']', open) == std::string::npos)
        split.model += ']';
    return split;
}

// Without a "/" find answers npos and the whole name is the provider, as with "agy-cli".
std::string_view account_provider_part(std::string_view account) { return account.substr(0, account.find('/')); }

// Trims again after the mark, because composite_label puts a blank between the mark and the name.
std::string_view label_strip_marker(std::string_view label) {
    label = trim(label);
    if (label.starts_with(state::COMPOSITE_MARK))
        label.remove_prefix(state::COMPOSITE_MARK.size());
    return trim(label);
}

std::string composite_label(std::string_view name) {
    return std::string(state::COMPOSITE_MARK) + " " + std::string(name);
}

// Matches with or without the mark and in any ASCII case; the first match wins. The pointer goes
// into the caller's vector and holds until that vector changes.
const CompositeAccount* account_find_by_label(const std::vector<CompositeAccount>& composites, std::string_view label) {
    const std::string_view wanted = label_strip_marker(label);
    for (const CompositeAccount& composite : composites)
        if (text::ascii_equal_nocase(composite.name, wanted))
            return &composite;
    return nullptr;
}

// "work" finds the first source of that account and "work#2" the second. A suffix that is no
// number, or is below 2, is not split off, and the whole key is compared as an account name.
std::optional<size_t> source_key_find(const std::vector<CompositeSource>& sources, std::string_view key) {
    std::string_view account = key;
    uint64_t nth = 1;
    if (const size_t hash = key.find('#'); hash != std::string_view::npos) {
        const std::optional<uint64_t> number = text::parse_u64(key.substr(hash + 1), text::LeadingPlus::allowed);
        if (number && *number >= 2) {
            account = key.substr(0, hash);
            nth = *number;
        }
    }
    uint64_t seen = 0;
    for (size_t i = 0; i < sources.size(); ++i)
        if (sources[i].account == account && ++seen == nth)
            return i;
    return std::nullopt;
}

PoolsFile pools_parse(std::string_view text, bool russian) {
    PoolsReader reader(russian);
    size_t number = 0;
    // Read with the mark, the first table's header is no header and its composite is lost; a
    // save after that would write the file without it.
    text = text::utf8_skip_byte_order_mark(text);
    // The second condition lets an empty text through once, as a single empty line.
    while (!text.empty() || number == 0) {
        ++number;
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        reader.line(line, number);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return reader.finish();
}

// Messages come out in the language in force at the moment of the call.
PoolsFile pools_parse(std::string_view text) { return pools_parse(text, state::lang_translates_now()); }

PoolsFile pools_file_load(const std::filesystem::path& config_dir) {
    Result<std::string> text = state::read_text_file((config_dir / POOLS_FILE_NAME).string(), POOLS_FILE_MAX_BYTES);
    // An unreadable file, one over the size limit or one that is not valid UTF-8 gives an empty
    // result with no message, the same as an empty file.
    if (!text || !text::utf8_is_valid(*text))
        return {};
    return pools_parse(*text);
}

PoolsFile pools_load(const std::filesystem::path& config_dir) {
    PoolsFile file = pools_file_load(config_dir);
    // For callers that show no messages; the composites, roles and legacy flag stay as parsed.
    file.messages.clear();
    return file;
}


} // namespace quarnel::accounts
