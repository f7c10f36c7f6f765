// app/models/settings_card_model.h: the model's part of the settings window's card: its facts
// (where it comes from, its window, price and effort levels), its own settings (effort, output
// limit, speed), the roles it holds and its removal from the list; and the role part of a role
// held by a model in the Roles section. Built from the state on demand. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "app/models/models_state.h"
#include "app/models/settings_card.h"

namespace quarnel::app {

// The fields of a model's card; they share the card's field lines (CardLineKind::Field) with the
// account's, numbered apart from them.
enum class ModelCardField : uint8_t {
    From = 32,     // where the model's row comes from: "the provider's catalog" when it says nothing
    Window = 33,   // its context window
    Price = 34,    // "$READ/$WRITE" per million tokens
    Levels = 35,   // the effort levels it takes
    Override = 36, // the legend of the "⁺" mark: no label column
    CanDo = 37,    // one of its first three abilities, the line's text; the label on the first only
};
inline constexpr uint8_t MODEL_CARD_FIELD_FIRST = 32;
inline bool card_field_is_model(uint8_t sub) { return sub >= MODEL_CARD_FIELD_FIRST; }

// The model record the card shows: the selected model's (a group's serving member's) in Models,
// the record of the model that holds the selected role in Roles or Permissions; none for other rows.
const AccountsModelRow* settings_card_model(const AppState& state);
// The model ("MODEL@ACCOUNT" or as the settings name it) that holds the selected role of the
// Roles section (or the checker's row of Permissions): a single model's role (not a
// composite's), or the one member of the ring or the council; none otherwise.
std::optional<std::string> settings_role_model(const AppState& state);
// Whether the open section lists role rows: Roles, and Permissions with the checker's.
bool settings_role_section(const AppState& state);
// The roles the model holds in the settings in force (RoleBit bits).
uint16_t settings_card_model_roles(const AppState& state, const AccountsModelRow& record);
// The provider's built-in default model, shown though no file lists it for the account: there is
// nothing to remove.
bool settings_model_builtin_default(const AppState& state, const AccountsModelRow& record);
// Why the model cannot leave the list (the check before "Remove from the list" and again on yes);
// none when it can.
std::optional<std::string_view> model_drop_check(const AppState& state);

// The model's own settings: [heading "model" when `heading`]; Effort, Output limit, Speed when it
// offers one, the override legend when a chosen value goes past what the model offers, Start each
// run with it, In the ring, the ring order when it is in the ring with another, the advisor,
// checker, suggester and judge lines each with "    its effort" when it holds that role, the
// compactor and council lines, then "Remove from the list" unless it is the built-in default.
void card_push_model_settings(const AppState& state, const AccountsModelRow& record, bool heading,
                              std::vector<CardLine>& lines);
// The model's facts when the card shows it outside the plain list: from, its window and price
// when known, its levels, then a "can do" line for each of its first three abilities.
void card_push_model_fields(const AppState& state, const AccountsModelRow& record, std::vector<CardLine>& lines);
// The role part of role `role` held by the row's model: Use now in the Roles section, Give it to
// another model, its effort (not for the compactor and the council), the ring order for the ring
// with two members or more, and Take … off.
void card_push_role_lines(const AppState& state, uint16_t role, std::vector<CardLine>& lines);

// Whether a line of the model's part can take the cursor; its label in the UI language (empty for
// the kinds that are not the model's).
bool card_model_line_selectable(CardLineKind kind);
std::string_view card_model_line_label(const CardLine& line);
// The label of a model field ("from", "window", "price/1M", "levels"; none for the legend) and its
// value for the card's model.
std::string_view card_model_field_name(ModelCardField field);
// What the model can do as its models.toml row says, in the UI language ("takes images",
// "reasons", "gives decisions"); empty when its catalog row says nothing of it.
std::vector<std::string> card_model_abilities(const AppState& state, const AccountsModelRow& record);
std::string card_model_field_value(const AppState& state, ModelCardField field);
// The value between a setting line's angle quotes: the effort word (7 cells, "=" in front when it
// is inherited, "—" when none is known), the output limit ("auto", "128k", "2M"), the speed
// ("standard", "fast" or the tier's name); whether the model's own spec overrides it (the "⁺").
struct CardModelValue {
    std::string text;
    bool overridden = false;
};
CardModelValue card_model_setting_value(const AppState& state, const CardLine& line);
// The place the model holds in the ring and the ring's length, for "In the ring · 2 of 3"; none
// outside the ring.
std::optional<std::pair<size_t, size_t>> card_model_ring_place(const AppState& state);
// Whether the checkbox line of kinds 6, 7 and 8 is ticked for the card's model.
bool card_model_line_checked(const AppState& state, const CardLine& line);

} // namespace quarnel::app
