// accounts/usage/limit_registry_store.h: the process-wide table behind limit_registry.h. Only the
// registry's own code reads it (holding its mutex), and tests that start each case afresh.
#pragma once

#include <mutex>
#include <vector>

#include "accounts/usage/limit_registry.h"

namespace quarnel::accounts {

struct LimitRegistryStore {
    std::mutex mutex;
    std::vector<LimitEntry> entries;
};
LimitRegistryStore& limit_registry_store();

} // namespace quarnel::accounts
