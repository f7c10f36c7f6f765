// app/models/settings_card_model.cpp: the model's and the role's parts of the settings card.
#include "app/models/settings_card_model.h"

#include <algorithm>
#include <array>

#include "accounts/catalog/lookups.h"
#include "accounts/catalog/models_toml.h"
#include "accounts/credentials/describe_texts.h"
#include "ai/effort.h"
#include "app/models/effort_rules.h"
#include "app/models/model_groups.h"
#include "app/models/model_ref_rules.h"
#include "app/models/settings_window.h"
#include "platform/wall_clock.h"
#include "state/lang/lang.h"
#include "state/settings/effort_ladder.h"

namespace quarnel::app {

namespace {

// The roles with an effort of their own, in the card's order, and their effort slots.
struct RoleWithEffort {
    // One ROLE_* bit, compared whole in role_effort_slot and used as a mask against a model's
    // roles in card_push_model_settings, so an entry must hold exactly one bit.
    uint16_t role;
    // Travels in CardLine::sub of a ModelEffort line. Slot 0 is kept for the model's own effort,
    // so entries here start at 1.
    uint8_t slot;
};
// Named because card_model_setting_value treats this slot differently when it is unset; the table
// below and that test have to agree on the number.
constexpr uint8_t SUGGESTIONS_EFFORT_SLOT = 3;
// The slots must match the cases of role_effort, which maps them back to settings fields. The
// order here is also the order in which card_push_model_settings lays out the role lines.
constexpr std::array<RoleWithEffort, 4> ROLES_WITH_EFFORT = {
    {{ROLE_ADVISOR, 1}, {ROLE_CHECKER, 2}, {ROLE_SUGGESTIONS, SUGGESTIONS_EFFORT_SLOT}, {ROLE_JUDGE, 4}}};

// Every role bit but the callers' own mark.
constexpr uint16_t ROLES_THAT_KEEP_A_MODEL = 0x1F7;

// Turns a role bit into the slot its effort line carries. A role without an effort of its own,
// such as ROLE_DEFAULT or ROLE_ROTATION, gets 0, which makes the line show the model's own effort.
uint8_t role_effort_slot(uint16_t role)
{
    for (const RoleWithEffort& entry : ROLES_WITH_EFFORT)
        if (entry.role == role)
            return entry.slot;
    return 0;
}

// The reverse of the table above: slot to settings field. It returns a reference into `settings`,
// so the result lives no longer than they do. Slot 0 must be handled by the caller first, since
// everything outside 1 to 3 reads the judge's effort.
const std::optional<ai::EffortLevel>& role_effort(const state::Settings& settings, uint8_t slot)
{
    switch (slot) {
    case 1: return settings.advisor_effort;
    case 2: return settings.checker_effort;
    case 3: return settings.suggestions_effort;
    default: return settings.judge_effort;
    }
}

// The single-model slot of a role that pools.toml may give to a composite instead; none for the
// list roles.
const std::optional<std::string>* role_slot(const state::Settings& settings, uint16_t role)
{
    switch (role) {
    case ROLE_DEFAULT: return &settings.default_model;
    case ROLE_ADVISOR: return &settings.advisor;
    case ROLE_CHECKER: return &settings.checker;
    case ROLE_SUGGESTIONS: return &settings.suggestions;
    case ROLE_COMPACTOR: return &settings.compactor;
    case ROLE_JUDGE: return &settings.judge;
    // ROLE_ROTATION and ROLE_COUNCIL land here, as their settings are vectors; settings_role_model
    // deals with them before it calls this.
    default: return nullptr;
    }
}

// The selected row, but only if it is a role row in a section that has them. The section is tested
// first, so a row of the Models section can never be taken for a role.
std::optional<SettingsRow> selected_role(const AppState& state)
{
    if (!settings_role_section(state))
        return std::nullopt;
    const std::optional<SettingsRow> row = settings_selected_row(state);
    if (!row || row->kind != SettingsRowKind::Role)
        return std::nullopt;
    return row;
}

// An effort level as the card's 7-cell word; "=" in front for a level the model inherits.
std::string effort_cell(std::optional<ai::EffortLevel> level, bool inherited)
{
    // The dash is one cell wide but three bytes in UTF-8, so the padding is written out here: one
    // cell and six spaces make seven. The byte count used below would pad it too little.
    if (!level)
        return "\u2014      ";
    std::string word = (inherited ? "=" : "") + std::string(ai::effort_word(*level));
    // size() counts bytes, which equals cells only while the effort words are ASCII. With the "="
    // in front, a word of four letters takes five cells and gets two spaces; one longer than seven
    // is left whole, not cut.
    if (word.size() < 7)
        word.append(7 - word.size(), ' ');
    return word;
}

std::string output_limit_text(uint32_t limit)
{
    // Zero stands for no limit chosen; card_model_setting_value also passes it when the card has
    // no model.
    if (limit == 0)
        return std::string(state::translate_ui_text("auto"));
    if (limit >= 1000000)
        return std::to_string(limit / 1000000) + "M";
    if (limit < 1000)
        return std::to_string(limit);
    // Decides between decimal and binary thousands. 128000 divides by both 1000 and 1024, and the
    // first test makes it "128k" instead of "125k". 131072 leaves 72 over 1000 but nothing over
    // 1024, so it goes on to the last line and is "128k" as well. A number round in neither, such
    // as 4500, is cut down to "4k".
    if (limit % 1000 == 0 || limit % 1024 != 0)
        return std::to_string(limit / 1000) + "k";
    return std::to_string(limit / 1024) + "k";
}

bool model_in_use(const AppState& state, const AccountsModelRow& record)
{
    // The account and the model name are compared apart, so the same model listed under another
    // account does not count as in use.
    return record.account == state.current_account && record.model == model_ref_split(state.current_model).model;
}

} // namespace

bool settings_role_section(const AppState& state)
{
    const uint8_t section = state.accounts_window.section;
    return section == SETTINGS_ROLES || section == SETTINGS_PERMISSIONS;
}

std::optional<std::string> settings_role_model(const AppState& state)
{
    const std::optional<SettingsRow> row = selected_role(state);
    if (!row)
        return std::nullopt;
    const uint16_t role = role_row_bit(*row);
    const state::Settings& s = state.settings;
    if (role == ROLE_ROTATION || role == ROLE_COUNCIL) {
        // A member's own row; the add row holds nobody.
        const std::vector<std::string>& list = role == ROLE_ROTATION ? s.rotation : s.council;
        // Members are counted from 1, so member 2 reads list[1]. The lower bound matters as much
        // as the upper one: with member 0 the subtraction would wrap around to a huge index.
        const size_t member = role_row_member(*row);
        return member >= 1 && member <= list.size() ? std::optional<std::string>(list[member - 1]) : std::nullopt;
    }
    const std::optional<std::string>* slot = role_slot(s, role);
    // Three ways to have no holder: a role with no single slot, a slot never set, and a slot set
    // to an empty string.
    if (!slot || !*slot || (*slot)->empty())
        return std::nullopt;
    // A composite named by pools.toml holds it in place of the slot.
    if (settings_role_holder(state, role) != **slot)
        return std::nullopt;
    return **slot;
}

// Nearly everything else in the card starts from this lookup, which is done anew on each call. The
// result points into state that the models own, so don't keep it across a change of the record
// list. Callers must expect null.
const AccountsModelRow* settings_card_model(const AppState& state)
{
    const SettingsWindow& window = state.accounts_window;
    const ModelsState& m = *state.models;
    if (window.section == SETTINGS_MODELS) {
        const std::optional<SettingsRow> row = settings_selected_row(state);
        if (!row || (row->kind != SettingsRowKind::Model && row->kind != SettingsRowKind::ModelGroup))
            return nullptr;
        return accounts_selected_record(m);
    }
    // Outside Models the row names a role, so the way goes from the role to its holder's reference
    // and from there to the record.
    const std::optional<std::string> holder = settings_role_model(state);
    if (!holder)
        return nullptr;
    // The first matching record wins. A role may name a model that has no record in the list; then
    // the card has no model to show, even though the role is held.
    for (const AccountsModelRow& record : m.accounts_models)
        if (model_ref_equals(record.reference, *holder))
            return &record;
    return nullptr;
}

uint16_t settings_card_model_roles(const AppState& state, const AccountsModelRow& record)
{
    return settings_model_roles(state.settings, record.reference);
}

bool settings_model_builtin_default(const AppState& state, const AccountsModelRow& record)
{
    if (record.source != "default")
        return false;
    const accounts::CatalogAccount* section =
        accounts::catalog_account_section(state.models->catalog_accounts, record.account);
    // Source "default" alone is not enough: if the account's catalog section lists the model,
    // there is a record to remove after all. An account with no section at all cannot list it.
    return !section || std::find(section->models.begin(), section->models.end(), record.model) == section->models.end();
}

// The first reason that applies is the one told, so the order of the tests is the order of the
// messages. They are string literals, so the returned view stays valid, and they are not
// translated here.
std::optional<std::string_view> model_drop_check(const AppState& state)
{
    const AccountsModelRow* record = settings_card_model(state);
    if (!record)
        return "this row is an account: walk down to one of its models";
    if (settings_model_builtin_default(state, *record))
        return "this is the provider's default, not a record in a file: there is nothing to drop";
    if (model_in_use(state, *record))
        return "the conversation runs on this model: use another one first, then drop it";
    // The mask has bits 0 to 8 set except bit 3, so a model whose only role is bit 3 passes this
    // test, while any other of these roles keeps it in the list.
    if ((settings_card_model_roles(state, *record) & ROLES_THAT_KEEP_A_MODEL) != 0)
        return "the model has a role: take it off in this panel, then drop it";
    return std::nullopt;
}

// Appends to `lines` without clearing it, and the order of the pushes is the order on the card.
// Only kinds and slots are stored; labels, values and ticks are worked out later from the line by
// the card_model_* functions.
void card_push_model_settings(const AppState& state, const AccountsModelRow& record, bool heading,
                              std::vector<CardLine>& lines)
{
    if (heading)
        lines.push_back({CardLineKind::Heading, 0, "model"});
    // Sub 0 means the model's own effort; the ModelEffort lines pushed further down carry a role's
    // slot instead.
    lines.push_back({CardLineKind::ModelEffort, 0, {}});
    lines.push_back({CardLineKind::OutputLimit, 0, {}});
    if (record.speed_offered)
        lines.push_back({CardLineKind::Speed, 0, {}});
    if (record.warnings != 0)
        lines.push_back({CardLineKind::Field, uint8_t(ModelCardField::Override), {}});
    lines.push_back({CardLineKind::StartEachRun, 0, {}});
    lines.push_back({CardLineKind::InTheRing, 0, {}});
    const uint16_t roles = settings_card_model_roles(state, record);
    // The order means something only with another model in the ring.
    if ((roles & ROLE_ROTATION) != 0 && state.settings.rotation.size() >= 2) {
        // For RingMove the sub is the direction: 1 is earlier, 0 is later. card_model_line_label
        // picks the arrow by the same rule.
        lines.push_back({CardLineKind::RingMove, 1, {}});
        lines.push_back({CardLineKind::RingMove, 0, {}});
    }
    for (const RoleWithEffort& entry : ROLES_WITH_EFFORT) {
        // The fourth member carries the role bit, which the label and the tick both read. The line
        // is there whether or not the model holds the role, so that it can be ticked; only the
        // effort line under it depends on holding it.
        lines.push_back({CardLineKind::RoleLine, 0, {}, entry.role});
        if ((roles & entry.role) != 0)
            lines.push_back({CardLineKind::ModelEffort, entry.slot, {}});
    }
    lines.push_back({CardLineKind::RoleLine, 0, {}, ROLE_COMPACTOR});
    lines.push_back({CardLineKind::RoleLine, 0, {}, ROLE_COUNCIL});
    if (!settings_model_builtin_default(state, record))
        lines.push_back({CardLineKind::RemoveModel, 0, {}});
}

void card_push_model_fields(const AppState& state, const AccountsModelRow& record, std::vector<CardLine>& lines)
{
    lines.push_back({CardLineKind::Field, uint8_t(ModelCardField::From), {}});
    // An empty value means unknown and leaves the line out. card_model_field_value looks up the
    // selected row's record by itself, so `record` has to be that same record or the card would
    // mix two models.
    for (const ModelCardField field : {ModelCardField::Window, ModelCardField::Price})
        if (!card_model_field_value(state, field).empty())
            lines.push_back({CardLineKind::Field, uint8_t(field), {}});
    // The levels are always told, with where they are known from.
    lines.push_back({CardLineKind::Field, uint8_t(ModelCardField::Levels), {}});
    std::vector<std::string> abilities = card_model_abilities(state, record);
    // card_model_abilities lists them in a fixed order, so the cut drops from the end: a model
    // with all five shows images, reasoning and decisions, but neither tier.
    if (abilities.size() > 3)
        abilities.resize(3);
    for (std::string& ability : abilities)
        lines.push_back({CardLineKind::Field, uint8_t(ModelCardField::CanDo), std::move(ability)});
}

std::vector<std::string> card_model_abilities(const AppState& state, const AccountsModelRow& record)
{
    std::vector<std::string> abilities;
    // The abilities come from the catalog row, not from the record. With no such row the list is
    // empty and the card gets no "can do" line.
    const std::optional<accounts::CatalogModelRow> row =
        accounts::catalog_model_entry(state.models->catalog_accounts, record.account, record.model);
    if (!row)
        return abilities;
    const auto add = [&](bool has, std::string_view text) {
        if (has)
            abilities.emplace_back(state::translate_ui_text(text));
    };
    add(row->images, "takes images");
    add(row->efforts != 0, "reasons");
    add(row->decides, "gives decisions");
    // `tiers` is a set of bits, so a value of 3 adds both tier lines.
    add((row->tiers & 1) != 0, "a priority tier");
    add((row->tiers & 2) != 0, "an ultrafast tier");
    return abilities;
}

void card_push_role_lines(const AppState& state, uint16_t role, std::vector<CardLine>& lines)
{
    if (state.accounts_window.section == SETTINGS_ROLES)
        lines.push_back({CardLineKind::UseNow, 0, {}});
    lines.push_back({CardLineKind::GiveRole, 0, {}, role});
    // For the default and ring roles the slot comes out as 0, so this line shows the effort of the
    // model itself.
    if (role != ROLE_COMPACTOR && role != ROLE_COUNCIL)
        lines.push_back({CardLineKind::ModelEffort, role_effort_slot(role), {}});
    if (role == ROLE_ROTATION && state.settings.rotation.size() >= 2) {
        lines.push_back({CardLineKind::RingMove, 1, {}});
        lines.push_back({CardLineKind::RingMove, 0, {}});
    }
    lines.push_back({CardLineKind::TakeRole, 0, {}, role});
}

// Covers just the kinds pushed here as settings or role actions. Headings, fields and UseNow fall
// to the default and get false.
bool card_model_line_selectable(CardLineKind kind)
{
    switch (kind) {
    case CardLineKind::ModelEffort:
    case CardLineKind::OutputLimit:
    case CardLineKind::Speed:
    case CardLineKind::StartEachRun:
    case CardLineKind::InTheRing:
    case CardLineKind::RoleLine:
    case CardLineKind::RemoveModel:
    case CardLineKind::RingMove:
    case CardLineKind::GiveRole:
    case CardLineKind::TakeRole: return true;
    default: return false;
    }
}

std::string_view card_model_line_label(const CardLine& line)
{
    const auto ui = [](std::string_view text) { return state::translate_ui_text(text); };
    switch (line.kind) {
    // The leading spaces set the role's effort under its role line, and they are part of the text
    // handed to the translation.
    case CardLineKind::ModelEffort: return ui(line.sub == 0 ? "Effort" : "    its effort");
    case CardLineKind::OutputLimit: return ui("Output limit");
    case CardLineKind::Speed: return ui("Speed");
    case CardLineKind::StartEachRun: return ui("Start each run with it");
    case CardLineKind::InTheRing: return ui("In the ring");
    case CardLineKind::RemoveModel: return ui("Remove from the list");
    case CardLineKind::RingMove: return ui(line.sub == 1 ? "  \u2191 earlier in the ring" : "  \u2193 later in the ring");
    case CardLineKind::GiveRole: return ui("Give it to another model");
    case CardLineKind::RoleLine:
        switch (line.role) {
        case ROLE_ADVISOR: return ui("Advisor for /ask");
        case ROLE_CHECKER: return ui("Checker in auto mode");
        case ROLE_SUGGESTIONS: return ui("Suggester (grey tail)");
        case ROLE_COMPACTOR: return ui("Compactor (context summary)");
        case ROLE_COUNCIL: return ui("Council member for /council");
        case ROLE_JUDGE: return ui("Judge (goals & ultra)");
        default: return ui("a role");
        }
    case CardLineKind::TakeRole:
        switch (line.role) {
        case ROLE_DEFAULT: return ui("Take the crown off");
        case ROLE_ROTATION: return ui("Take it out of the ring");
        case ROLE_COUNCIL: return ui("Take it out of the council");
        default: return ui("Take the role off");
        }
    default: return {};
    }
}

std::string_view card_model_field_name(ModelCardField field)
{
    switch (field) {
    case ModelCardField::From: return "from";
    case ModelCardField::Window: return "window";
    case ModelCardField::Price: return "price/1M";
    case ModelCardField::Levels: return "levels";
    case ModelCardField::CanDo: return "can do";
    case ModelCardField::Override: return {};
    }
    return {};
}

std::string card_model_field_value(const AppState& state, ModelCardField field)
{
    const AccountsModelRow* record = settings_card_model(state);
    if (!record)
        return {};
    switch (field) {
    case ModelCardField::From:
        // An unnamed source is worded as the provider's catalog; a named one is shown as it
        // stands, untranslated.
        return record->source.empty() ? std::string(state::translate_ui_text("the provider's catalog")) : record->source;
    case ModelCardField::Window: return settings_model_figure(state, *record);
    case ModelCardField::Price: {
        const std::optional<accounts::CatalogModelRow> row =
            accounts::catalog_model_entry(state.models->catalog_accounts, record->account, record->model);
        // A price of zero both ways counts as unknown, and the empty text makes
        // card_push_model_fields skip the line. If only one of the two is zero, both are still
        // shown.
        if (!row || (row->input == 0 && row->output == 0))
            return {};
        return accounts::money_text(row->input) + "/" + accounts::money_text(row->output);
    }
    case ModelCardField::Levels: {
        // The ladder and where it is known from, in the words the /effort window uses.
        std::string text;
        // The ladder description takes the present time in seconds, hence the division of the
        // milliseconds.
        state::effort_ladder_describe(effort_ladder_info(state.settings, record->ladder, record->model), record->model,
                                      platform::unix_time_millis() / 1000, text);
        return text;
    }
    case ModelCardField::Override: return std::string(state::translate_ui_text("yellow \u207A = spec override"));
    case ModelCardField::CanDo: return {}; // the line's own text
    }
    return {};
}

CardModelValue card_model_setting_value(const AppState& state, const CardLine& line)
{
    // Null is allowed all the way down: the effort becomes the dash, the output limit "auto", the
    // speed "standard", and nothing is marked as overridden.
    const AccountsModelRow* record = settings_card_model(state);
    const std::optional<ai::EffortLevel> own = record ? record->shown_effort : std::nullopt;
    const bool inherited = record && !record->effort_configured;
    const uint8_t warnings = record ? record->warnings : 0;
    switch (line.kind) {
    case CardLineKind::ModelEffort:
        if (line.sub == 0)
            return {effort_cell(own, inherited), (warnings & RECORD_WARN_EFFORT) != 0};
        // Tests whether the role has a level set, not which one, so a role explicitly set to Off
        // shows that and does not fall through to the model's effort.
        if (const std::optional<ai::EffortLevel>& level = role_effort(state.settings, line.sub))
            return {effort_cell(level, false), false};
        // The suggester runs without effort unless given one; the other roles take the model's.
        if (line.sub == SUGGESTIONS_EFFORT_SLOT)
            return {effort_cell(ai::EffortLevel::Off, false), false};
        // Marked as inherited even when the model's own effort was configured, because from the
        // role's side it is borrowed. The same level can thus stand plain on the model's line and
        // with "=" on the advisor's.
        return {effort_cell(own, true), false};
    case CardLineKind::OutputLimit:
        return {output_limit_text(record ? record->output_limit : 0), (warnings & RECORD_WARN_OUTPUT) != 0};
    case CardLineKind::Speed: {
        const std::string_view tier = record ? record->service_tier : std::string_view();
        // Only "priority" and the empty tier have words of their own; any other tier is shown by
        // its raw name.
        const std::string text = tier == "priority" ? std::string(state::translate_ui_text("fast"))
                                 : tier.empty()     ? std::string(state::translate_ui_text("standard"))
                                                    : std::string(tier);
        return {text, (warnings & RECORD_WARN_TIER) != 0};
    }
    default: return {};
    }
}

std::optional<std::pair<size_t, size_t>> card_model_ring_place(const AppState& state)
{
    const AccountsModelRow* record = settings_card_model(state);
    const std::vector<std::string>& ring = state.settings.rotation;
    if (!record)
        return std::nullopt;
    for (size_t i = 0; i < ring.size(); ++i)
        if (model_ref_equals(ring[i], record->reference))
            return std::pair<size_t, size_t>(i + 1, ring.size());
    return std::nullopt;
}

bool card_model_line_checked(const AppState& state, const CardLine& line)
{
    const AccountsModelRow* record = settings_card_model(state);
    if (!record)
        return false;
    // Ticks are worked out from the settings on each call, not stored in the line, so they follow
    // an edit without the lines being rebuilt.
    const uint16_t roles = settings_card_model_roles(state, *record);
    switch (line.kind) {
    case CardLineKind::StartEachRun: return (roles & ROLE_DEFAULT) != 0;
    case CardLineKind::InTheRing: return (roles & ROLE_ROTATION) != 0;
    // Relies on the role bit that card_push_model_settings put in the line; a line with role 0
    // would never be ticked.
    case CardLineKind::RoleLine: return (roles & line.role) != 0;
    default: return false;
    }
}

} // namespace quarnel::app
