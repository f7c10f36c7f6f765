// accounts/credentials/describe_account.h: the description of one account for the views that list
// accounts: where its credential comes from, which models it offers with their context, price
// and image notes, how old its catalog is, and per model what this program can promise about
// it. Pure: it reads only what it is given; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "accounts/catalog/models_toml.h"
#include "accounts/credentials/auth_store.h"

namespace quarnel::accounts {

// A model the caller knows of beyond auth.json and models.toml (an outside program's list).
struct ExtraModel {
    std::string name;
    std::string label;        // shown as the row's tag; empty gives "subscription"
    uint64_t context = 0;     // tokens; 0 unknown
    uint64_t extra_value = 0; // carried into the row; 0 none

    bool operator==(const ExtraModel&) const = default;
};

struct AccountDescribeRequest {
    std::string account; // PROVIDER or PROVIDER/ALIAS
    std::vector<ExtraModel> extra_models;
    uint8_t marker = 0; // handed back unchanged

    bool operator==(const AccountDescribeRequest&) const = default;
};

// One model of the account. No two rows share a name.
struct AccountModelRow {
    std::string name;
    std::string tag;     // "recent", "default", a catalog date, "added", "images", ... (never translated)
    std::string context; // token_count_short, or "WINDOW/WIDEST"; empty unknown
    std::string price;   // "$READ/$WRITE" per million tokens, "free", or empty
    uint64_t extra_value = 0;
    bool is_default = false;

    bool operator==(const AccountModelRow&) const = default;
};

// What this build can and cannot promise about one model: build, context, account access,
// images and price, in that order.
struct ModelNotes {
    std::string model;
    std::array<std::string, 5> lines;

    bool operator==(const ModelNotes&) const = default;
};

struct AccountDescription {
    bool catalog_dated = false;    // the account's catalog section records when it was taken
    uint64_t catalog_age_days = 0; // whole days since then; 0 when that lies ahead
    std::vector<AccountModelRow> models;
    std::string source_note;
    std::vector<ModelNotes> notes; // one per row, in row order; empty unless asked for
    uint8_t marker = 0;
    bool subscription_models = false; // codex and claude-code: the models come with the subscription

    bool operator==(const AccountDescription&) const = default;
};

enum class ModelNotesWanted : uint8_t { No, Yes };

// An account text that does not parse gives a description with nothing in it but the marker.
AccountDescription account_describe(const AuthStore& store, const std::vector<CatalogAccount>& catalogs,
                                    const AccountDescribeRequest& request, uint64_t now_s, ModelNotesWanted notes);

} // namespace quarnel::accounts
