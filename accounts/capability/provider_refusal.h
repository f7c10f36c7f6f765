// accounts/capability/provider_refusal.h: a provider's 400 or 422 answer read back into the request
// parameter it refused, the refused value and the largest value it accepts; pure, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/reader.h"

namespace quarnel::accounts {

struct ProviderRefusal {
    uint16_t status = 0;
    std::string param;
    std::optional<std::string> value; // given as a JSON string
    std::optional<uint64_t> max;      // a positive integer

    bool operator==(const ProviderRefusal&) const = default;
};

// Reads the answer itself, the status and the body as received, never the message made for
// the person (which may be in Russian). The body must be a JSON object whose "error" object
// names a "param"; nothing otherwise.
std::optional<ProviderRefusal> provider_refusal_parse(uint16_t status, std::string_view body);
// The same from the exchange's failure text, "the provider answered STATUS: BODY" (the English
// text the transport made; the person's translation is made later): nothing when the text is
// not of that form.
std::optional<ProviderRefusal> provider_refusal_parse(std::string_view text);

// `max` when the parameter is one of the output-size parameters, else nothing.
std::optional<uint64_t> refusal_output_cap(const ProviderRefusal& refusal);

// True for the parameters that carry a native effort.
bool refusal_is_effort(std::string_view param);

} // namespace quarnel::accounts
