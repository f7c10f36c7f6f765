// accounts/capability/store_reader.h: the capability store's reader as the provider connection's
// record lookup uses it; any thread.
#pragma once

#include "ai/capability/lookup.h"

namespace quarnel::accounts {

// Reads capabilities.bin of the lookup's directory (a file that is missing, damaged or of an
// unknown version gives no records) and checks a found record's declarations.
ai::capability::CapabilityStoreReader capability_store_reader();

} // namespace quarnel::accounts
