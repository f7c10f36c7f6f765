// accounts/credentials/describe_serving_row.cpp: option-picker variants of the openrouter and
// cloudflare rows.
#include "accounts/credentials/describe_serving_row.h"
#include "text/packed_texts.h"

#include <array>

namespace quarnel::accounts {
namespace {

// The variants keep every field of their table row except the wire family.
constexpr ProviderSpec option_picker_variant(const ProviderSpec& row)
{
    ProviderSpec variant = row;
    variant.wire_family = WIRE_OPTION_PICKER;
    return variant;
}

// The variant is built on the first call and then shared, so the returned reference stays good for
// the rest of the run. The provider table must hold an openrouter row, since the lookup is
// dereferenced at once.
const ProviderSpec& openrouter_picker_row()
{
    static const ProviderSpec row = option_picker_variant(*provider_find("openrouter"));
    return row;
}

const ProviderSpec& cloudflare_picker_row()
{
    static const ProviderSpec row = option_picker_variant(*provider_find("cloudflare"));
    return row;
}

constexpr auto OPENROUTER_PICKER_IDS = text::pack_texts([] {
    return std::array<std::string_view, 2>{"typesafe/jev-1.13", "~typesafe/jev-latest"};
});

bool openrouter_model_picks(std::string_view model)
{
    // Anything from the first ":" on is ignored: "respan/x:free" is judged as "respan/x". Without
    // a colon the whole text is taken.
    const std::string_view id = model.substr(0, model.find(':'));
    if (id.size() < 7)
        return false;
    if (id.starts_with("respan/"))
        return true;
    for (std::string_view listed : OPENROUTER_PICKER_IDS)
        if (id == listed)
            return true;
    return false;
}

} // namespace

const ProviderSpec& option_picker_spec_for_model(const ProviderSpec& row, std::string_view model, uint8_t flags)
{
    if (row.name == "openrouter") {
        if ((flags & OPTION_PICKER_ALWAYS) != 0 || openrouter_model_picks(model))
            return openrouter_picker_row();
        return row;
    }
    // The model text is compared whole here, without the cut at ":" that openrouter gets, so
    // "clef:free" keeps the plain row.
    if (row.name == "cloudflare" && (model == "clef-flash" || model == "clef"))
        return cloudflare_picker_row();
    return row;
}

} // namespace quarnel::accounts
