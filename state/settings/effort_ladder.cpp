#include "state/settings/effort_ladder.h"

#include "state/zone/local_date.h"
#include "state/lang/lang.h"

namespace quarnel::state {

namespace {

constexpr std::string_view MIDDLE_DOT = "\xC2\xB7";

ai::EffortList default_ladder()
{
    ai::EffortList ladder;
    using ai::EffortLevel;
    for (EffortLevel level : {EffortLevel::Off, EffortLevel::Low, EffortLevel::Medium, EffortLevel::High})
        ladder.push(level);
    return ladder;
}

void append_joined(std::string& out, const std::vector<std::string>& items, std::string_view separator)
{
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += separator;
        out += items[i];
    }
}

void append_source_in_brackets(const EffortLadderInfo& info, uint64_t now, std::string& out)
{
    out += " (";
    effort_source_describe(info, now, out);
    out += ')';
}

} // namespace

ai::EffortList effort_ladder_for_model(ai::EffortSet set, std::string_view model)
{
    size_t slash = model.rfind('/');
    std::string_view last = slash == std::string_view::npos ? model : model.substr(slash + 1);
    if (last.starts_with("ultramarine-1")) {
        ai::EffortList ladder;
        ladder.push(ai::EffortLevel::Low);
        ladder.push(ai::EffortLevel::High);
        ladder.push(ai::EffortLevel::Max);
        return ladder;
    }
    if (auto levels = ai::effort_set_to_list(set))
        return *levels;
    return default_ladder();
}

void effort_ladder_describe(const EffortLadderInfo& info, std::string_view model, uint64_t now, std::string& out)
{
    ai::EffortList ladder = effort_ladder_for_model(info.set, model);
    bool consecutive = ladder.size() >= 3;
    for (size_t i = 1; consecutive && i < ladder.size(); ++i)
        consecutive = static_cast<int>(ladder[i]) == static_cast<int>(ladder[i - 1]) + 1;
    if (!consecutive) {
        effort_ladder_describe_list(info, model, now, out);
        return;
    }
    out += ai::effort_word(ladder[0]);
    out += "..";
    out += ai::effort_word(ladder[ladder.size() - 1]);
    append_source_in_brackets(info, now, out);
}

void effort_ladder_describe_list(const EffortLadderInfo& info, std::string_view model, uint64_t now, std::string& out)
{
    ai::EffortList ladder = effort_ladder_for_model(info.set, model);
    for (size_t i = 0; i < ladder.size(); ++i) {
        if (i > 0)
            out += MIDDLE_DOT;
        out += ai::effort_word(ladder[i]);
    }
    append_source_in_brackets(info, now, out);
}

void effort_source_describe(const EffortLadderInfo& info, uint64_t now, std::string& out)
{
    switch (info.source) {
    case EffortSource::Settings:
        out += "your settings";
        return;
    case EffortSource::Provider:
        out += "provider";
        return;
    case EffortSource::Learned:
        out += "learned: ";
        out += ai::effort_word(info.learned_level);
        out += " refused";
        if (info.refused_at != 0) {
            out += ' ';
            format_date_short(out, info.refused_at, now);
        }
        return;
    case EffortSource::Documentation:
        out += "documentation";
        return;
    case EffortSource::Unknown:
        out += "unknown";
        return;
    }
}

void control_value_describe(const ControlDescription& control, std::string& out)
{
    using Shape = ControlDescription::Shape;
    switch (control.shape) {
    case Shape::NotKnown:
        out += translate_ui_text("unknown");
        if (control.text) {
            out += " (default: ";
            out += *control.text;
            out += ')';
        }
        return;
    case Shape::NotControlled:
        out += translate_ui_text("not controlled");
        return;
    case Shape::NotControlledBecause:
        out += translate_ui_text("not controlled");
        if (control.text) {
            out += ": ";
            out += *control.text;
        }
        return;
    case Shape::Values:
        if (control.values.empty())
            out += "none available";
        else
            append_joined(out, control.values, MIDDLE_DOT);
        if (!control.refused.empty()) {
            out += " (refused: ";
            append_joined(out, control.refused, ", ");
            out += ')';
        }
        return;
    }
}

} // namespace quarnel::state
