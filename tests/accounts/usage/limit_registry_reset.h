// tests/accounts/usage/limit_registry_reset.h: a case starts as a fresh process does, with an empty
// limit registry and no signed-out marks.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "accounts/usage/backend_usability.h"
#include "accounts/usage/limit_registry_store.h"

namespace quarnel::test {

// A mark whose watched files changed is not listed, and counts for nothing already.
inline void signed_out_reset()
{
    const std::string names = accounts::signed_out_list();
    std::string_view rest = names;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        accounts::signed_out_clear_name(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
}

inline void limit_registry_reset()
{
    {
        accounts::LimitRegistryStore& store = accounts::limit_registry_store();
        const std::lock_guard hold(store.mutex);
        store.entries.clear();
    }
    signed_out_reset();
}

} // namespace quarnel::test
