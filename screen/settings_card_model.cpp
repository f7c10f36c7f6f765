// screen/settings_card_model.cpp: the model's and the role's lines of the settings card drawn.
#include "screen/settings_card_cell.h"

#include "app/models/model_ref_rules.h"
#include "app/models/settings_card_model.h"
#include "console/fold.h"
#include "console/width.h"
#include "state/lang/lang.h"

namespace quarnel::screen {

namespace {

// The label column of the model's settings, and of its facts.
constexpr uint64_t MODEL_SETTING_COLUMN = 18;
constexpr uint64_t MODEL_FIELD_COLUMN = 8;
// A model's fact takes at most this many screen lines; the last is cut with "…".
constexpr size_t MODEL_FIELD_LINES = 3;
// The cells an output limit needs to be drawn at all.
constexpr uint64_t OUTPUT_LIMIT_ROOM = 6;

std::string_view model_line_key(const app::CardLine& card)
{
    switch (card.kind) {
    case app::CardLineKind::StartEachRun: return "^O";
    case app::CardLineKind::InTheRing: return "^R";
    case app::CardLineKind::RemoveModel: return "^X";
    case app::CardLineKind::RingMove: return card.sub == 1 ? "^\u2191" : "^\u2193";
    case app::CardLineKind::RoleLine:
        switch (card.role) {
        case app::ROLE_ADVISOR: return "^K";
        case app::ROLE_CHECKER: return "^A";
        case app::ROLE_SUGGESTIONS: return "^E";
        case app::ROLE_COUNCIL: return "^N";
        default: return {};
        }
    default: return {};
    }
}

void pad_to(CardCell& cell, std::string_view style, uint64_t start, uint64_t column)
{
    const uint64_t used = start - cell.left;
    // A label as wide as the column (a Russian one) keeps a blank before what follows.
    cell.text(style, std::string(used < column ? column - used : 1, ' '));
}

} // namespace

void settings_card_model_line_draw(CardCell& cell, const app::AppState& state, const app::CardLine& card)
{
    const WindowRoles& roles = cell.roles;
    const std::string_view style = cell.highlighted ? roles.prompt : roles.text;
    const std::string_view label = app::card_line_label(card);
    switch (card.kind) {
    case app::CardLineKind::ModelEffort:
    case app::CardLineKind::OutputLimit:
    case app::CardLineKind::Speed: {
        const uint64_t start = cell.left;
        cell.text(style, label);
        pad_to(cell, style, start, MODEL_SETTING_COLUMN);
        cell.text(style, "\u2039 ");
        app::CardModelValue value = app::card_model_setting_value(state, card);
        // A number cut short would read as another limit: with too little room it is left out.
        if (card.kind == app::CardLineKind::OutputLimit && cell.left < OUTPUT_LIMIT_ROOM &&
            value.text != state::translate_ui_text("auto"))
            value.text.clear();
        if (value.overridden) {
            cell.text(roles.override_role, value.text);
            cell.text(roles.override_role, " \u207A");
        } else {
            cell.text(style, value.text);
        }
        cell.text(style, " \u203A");
        break;
    }
    case app::CardLineKind::StartEachRun:
    case app::CardLineKind::InTheRing:
    case app::CardLineKind::RoleLine:
        cell.text(style, app::card_model_line_checked(state, card) ? "[\u221A] " : "[ ] ");
        cell.text(style, label);
        if (card.kind == app::CardLineKind::InTheRing)
            if (const std::optional<std::pair<size_t, size_t>> place = app::card_model_ring_place(state))
                cell.text(roles.dim, " \u00B7 " + std::to_string(place->first) +
                                         std::string(state::translate_ui_text(" of ")) + std::to_string(place->second));
        break;
    case app::CardLineKind::RingMove: cell.text(style, label); break;
    default:
        cell.text(style, "[ ");
        cell.text(style, label);
        cell.text(style, " ]");
        break;
    }
    const std::string_view key = model_line_key(card);
    const uint64_t key_width = console::styled_text_width(key);
    if (!key.empty() && key_width + 2 <= cell.left) {
        cell.text(style, std::string(cell.left - key_width - 1, ' '));
        cell.text(roles.dim, key);
    }
}

std::vector<std::string> settings_card_model_field_lines(const WindowRoles& roles, const app::AppState& state,
                                                         const app::CardLine& card, bool first, uint64_t width)
{
    const app::ModelCardField field = app::ModelCardField(card.sub);
    const std::string value = field == app::ModelCardField::CanDo ? card.text : app::card_model_field_value(state, field);
    if (field == app::ModelCardField::Override) {
        // "yellow ⁺ = spec override": the mark in the override colour, the rest dim.
        CardCell cell{{}, roles, width};
        const size_t mark = value.find("\u207A");
        const size_t cut = mark == std::string::npos ? 0 : mark + std::string_view("\u207A").size();
        cell.text(roles.override_role, std::string_view(value).substr(0, cut));
        cell.text(roles.dim, std::string_view(value).substr(cut));
        return {cell.done()};
    }
    std::vector<std::string> lines;
    size_t pos = 0;
    for (size_t n = 0; n < MODEL_FIELD_LINES; ++n) {
        CardCell cell{{}, roles, width};
        const uint64_t start = cell.left;
        // The label on the value's first line; the abilities share one, on their first line.
        if (n == 0 && (field != app::ModelCardField::CanDo || first))
            cell.text(roles.dim, state::translate_ui_text(app::card_model_field_name(field)));
        pad_to(cell, roles.dim, start, MODEL_FIELD_COLUMN);
        const console::FoldBreak cut = console::fold_find_break(value, pos, cell.left);
        // The last line the field takes shows the whole rest, cut with "…" when it does not fit.
        // The origin and the price come from catalogs: drawn as text, whatever they hold.
        const bool last = n + 1 == MODEL_FIELD_LINES || cut.end >= value.size() || cell.left == 0;
        cell.safe(roles.text, last ? std::string_view(value).substr(pos)
                                   : std::string_view(value).substr(pos, cut.end - pos));
        lines.push_back(cell.done());
        if (last)
            break;
        pos = cut.next;
        while (pos < value.size() && value[pos] == ' ')
            ++pos;
        if (pos >= value.size())
            break;
    }
    return lines;
}

} // namespace quarnel::screen
