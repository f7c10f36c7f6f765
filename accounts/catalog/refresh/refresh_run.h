// accounts/catalog/refresh/refresh_run.h: the refresh of one account's model list, as /models, the
// run set-up's automatic refresh and `auth models` use it: the account's models are fetched
// from the source that fits it, their capabilities published, the list stored in models.toml
// and a short report written. On any failure the stored list stays as it was. Blocking; any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/catalog/fetch/catalog_notes.h"
#include "accounts/catalog/models_toml.h"
#include "state/env_source.h"
#include "platform/error.h"

namespace quarnel::accounts {

struct CatalogRefreshOutcome {
    bool not_refreshed = true;            // false once a model list was received and handed to storing
    std::optional<Error> write_error;      // the sink's last failed write
};

// Refreshes the account named by `address_text` (PROVIDER or PROVIDER/ALIAS); every variable,
// the configuration directory's included, is read from `env`. Lines go to `sink`.
CatalogRefreshOutcome catalog_command_run(std::string_view address_text, const state::EnvSource& env,
                                          const CatalogTextSink& sink);

// "1 model", "3 models"; Russian takes its three plural forms.
std::string model_count_phrase(uint64_t count);

} // namespace quarnel::accounts
