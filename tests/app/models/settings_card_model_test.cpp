// A model's card in the settings window: its own settings after its account's lines in the plain
// Models list, its facts first when a search found it, the role part of a role a model holds in
// Roles, and the checks before it leaves the list.
#include "app/models/settings_card_model.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "app/models/model_groups.h"
#include "app/models/model_lists.h"
#include "app/models/model_ref_rules.h"
#include "app/models/models_state.h"
#include "app/models/settings_card.h"
#include "app/models/settings_window.h"

namespace quarnel::app {
namespace settings_card_model_cases {

// The card's lines as words: a heading by its text, an action or setting by a short name, a role
// line by its role bit ("role16"), a field only when it is the model's ("f:from").
std::string card_words(const AppState& state)
{
    // The words keep the order of the card's lines, so comparing the whole string checks order,
    // presence and absence at once.
    std::string words;
    for (const CardLine& line : settings_card_lines(state)) {
        std::string word;
        switch (line.kind) {
        case CardLineKind::Field:
            // The account's own fields are left out here; the continue belongs to the loop, so a
            // skipped field adds no word and no space.
            if (!card_field_is_model(line.sub))
                continue;
            // The override field is written as "legend" instead of by its field name, so the
            // expected strings do not depend on that name.
            word = "f:" + (ModelCardField(line.sub) == ModelCardField::Override
                               ? std::string("legend")
                               : std::string(card_model_field_name(ModelCardField(line.sub))));
            break;
        // A heading without text still leaves a mark, "-", so a stray one shows up in a
        // comparison.
        case CardLineKind::Heading: word = line.text.empty() ? "-" : line.text; break;
        case CardLineKind::UseNow: word = "use"; break;
        case CardLineKind::SignIn: word = "sign-in"; break;
        case CardLineKind::SignOut: word = "sign-out"; break;
        case CardLineKind::CheckBalance: word = "balance"; break;
        case CardLineKind::RefreshCatalog: word = "refresh"; break;
        case CardLineKind::AddAccount: word = "add-account"; break;
        // sub tells whose effort the line sets: 0 is the model's own and gives "effort", while a
        // role's gives a number, such as "effort2" for the checker.
        case CardLineKind::ModelEffort: word = "effort" + (line.sub == 0 ? std::string() : std::to_string(line.sub)); break;
        case CardLineKind::OutputLimit: word = "limit"; break;
        case CardLineKind::Speed: word = "speed"; break;
        case CardLineKind::StartEachRun: word = "start"; break;
        case CardLineKind::InTheRing: word = "ring"; break;
        case CardLineKind::RingMove: word = line.sub == 1 ? "up" : "down"; break;
        // The number is the role's bit as it stands in the line, so "role16" is the checker and
        // "role4" the advisor.
        case CardLineKind::RoleLine: word = "role" + std::to_string(line.role); break;
        case CardLineKind::RemoveModel: word = "remove"; break;
        case CardLineKind::GiveRole: word = "give" + std::to_string(line.role); break;
        case CardLineKind::TakeRole: word = "take" + std::to_string(line.role); break;
        case CardLineKind::AccountName: word = "name"; break;
        case CardLineKind::Host: word = "host"; break;
        case CardLineKind::AccountEdit: word = line.sub == 1 ? "cloud" : "address"; break;
        case CardLineKind::History: word = "history"; break;
        case CardLineKind::ImportCursorAgent: word = "cursor"; break;
        // A kind this switch does not know becomes "?", which makes the comparison fail instead of
        // hiding the line.
        default: word = "?"; break;
        }
        words += (words.empty() ? "" : " ") + word;
    }
    return words;
}

// The Models list of account openai: the session's model (the provider's default) and two more
// from models.toml; the window open on Models with `selected` chosen.
// `account` names the account the list is of (a cursor account, an environment's key).
struct ModelsCard {
    // Tests change this state directly after construction; the card is worked out from it again at
    // each settings_card_lines call.
    AppState state;
    std::string account;
    explicit ModelsCard(std::string_view selected, std::string_view account_name = "openai",
                        const accounts::CredentialSource* entry = nullptr)
        : account(account_name)
    {
        state.current_model = "m-main";
        state.current_account = account;
        accounts::CredentialSource source;
        source.address = account;
        source.label = "auth.json";
        // `entry` replaces the plain credential only. The model list and the selection keys still
        // go by `account`, so the two addresses may differ, as with the entry "openai/env" over
        // the list of "openai".
        state.models->credential_rows.push_back(entry ? *entry : source);
        accounts::CatalogAccount section;
        section.address = account;
        // Index 0 is m-two and index 1 is m-three. The per-model columns that tests fill in later,
        // such as windows or images, follow this order. m-main is absent, which is why its card
        // has no remove line.
        section.models = {"m-two", "m-three"};
        state.models->catalog_accounts.push_back(section);
        state.models->list_states = {{account}};
        ModelListResult list;
        // m-main comes first and carries the note "default"; it is known from this list alone, the
        // other two from the section above as well.
        list.models = {{"m-main", "default", 0}, {"m-two", "", 0}, {"m-three", "", 0}};
        app_model_list_change(state, std::move(list), account);
        // The credential, the section and the list are all in place before the window opens, and
        // the selection comes last because it needs the window's rows.
        settings_window_open(state, SETTINGS_MODELS);
        select(selected);
    }
    // The key is model@account, for example "m-two@openai". A key with no row fails the test here
    // but does not stop it, so later failures may only follow from this one.
    void select(std::string_view model) { EXPECT_TRUE(accounts_window_select_key(state, std::string(model) + "@" + account)); }
    // The list filtered by a search text, `model` selected again.
    void search(std::string_view text, std::string_view model)
    {
        state.models->filter = std::string(text);
        // The rows have to be rebuilt for the new filter before the selection, which looks for its
        // key among them. The text "m-t" used below keeps both m-two and m-three selectable.
        accounts_rows_rebuild(state);
        select(model);
    }
    // Gives write access to the selected row's record, so a test can set what a load would have
    // filled in. It looks the row up anew at each call and follows the selection; a model must be
    // selected, since the pointer is dereferenced unchecked.
    AccountsModelRow& record() { return const_cast<AccountsModelRow&>(*settings_card_model(state)); }
};

// The account's lines as the plain Models list shows them, before the model's. With a search the
// same account comes last and also has its name line.
constexpr std::string_view ACCOUNT_PART = "account use balance refresh sign-out";
// What a model without any role and outside the ring shows. A held role adds its effort after its
// own line, and a second ring member adds "up down" after "ring", so those cases cannot use this
// constant.
constexpr std::string_view ROLES_PART = "start ring role4 role16 role32 role256 role64 role128";

TEST(SettingsCardModel, APlainListsModelHasItsSettingsAfterItsAccountsLines)
{
    ModelsCard card("m-two");
    ASSERT_TRUE(settings_row_is_listed_model(card.state));
    EXPECT_EQ(card_words(card.state),
              std::string(ACCOUNT_PART) + " model effort limit " + std::string(ROLES_PART) + " remove");

    // A model that offers a speed has its line; a chosen value past what its record allows brings the legend.
    card.record().speed_offered = true;
    // The warning stands for an output limit beyond the record's range. The legend comes once,
    // after the last setting and before the start line.
    card.record().warnings = RECORD_WARN_OUTPUT;
    EXPECT_EQ(card_words(card.state),
              std::string(ACCOUNT_PART) + " model effort limit speed f:legend " + std::string(ROLES_PART) + " remove");
    // The mark goes to the setting the warning names: the limit is flagged while the effort beside
    // it is not.
    EXPECT_TRUE(card_model_setting_value(card.state, {CardLineKind::OutputLimit}).overridden);
    EXPECT_FALSE(card_model_setting_value(card.state, {CardLineKind::ModelEffort}).overridden);

    // The provider's built-in default is in no file: nothing to remove.
    card.select("m-main");
    EXPECT_EQ(card_words(card.state), std::string(ACCOUNT_PART) + " model effort limit " + std::string(ROLES_PART));
    // m-main is also the conversation's model, yet the answer is about the missing record: that
    // reason wins over the one for a model in use.
    EXPECT_EQ(model_drop_check(card.state),
              "this is the provider's default, not a record in a file: there is nothing to drop");
}

TEST(SettingsCardModel, TheRingOrderComesWithASecondMemberAndARoleBringsItsEffort)
{
    ModelsCard card("m-two");
    card.state.settings.rotation = {"m-two@openai"};
    const std::string alone = card_words(card.state);
    // "up" and "down" would have nothing to move past in a ring of one.
    EXPECT_EQ(alone.find(" up down"), std::string::npos) << "alone in the ring: no order lines: " << alone;
    EXPECT_TRUE(card_model_line_checked(card.state, {CardLineKind::InTheRing}));
    // Both numbers count from one, so the sole member of the ring gives (1, 1) and not (0, 1).
    EXPECT_EQ(card_model_ring_place(card.state), (std::pair<size_t, size_t>(1, 1)));

    card.state.settings.rotation.push_back("m-three@openai");
    // m-two is now the first of two, and the order lines stand directly after the ring line they
    // belong to.
    EXPECT_NE(card_words(card.state).find("start ring up down role4"), std::string::npos) << card_words(card.state);

    // The checker's line is followed by its own effort; the compactor and council have none.
    card.state.settings.checker = "m-two@openai";
    card.state.settings.compactor = "m-two@openai";
    // Both roles are held, but only one effort line appears, "effort2" straight after "role16".
    EXPECT_NE(card_words(card.state).find("role4 role16 effort2 role32 role256 role64 role128 remove"),
              std::string::npos)
        << card_words(card.state);
    // The check mark depends on the role bit in the line, not on its kind: the same model is
    // checked for the checker and unchecked for the advisor.
    EXPECT_TRUE(card_model_line_checked(card.state, {CardLineKind::RoleLine, 0, {}, ROLE_CHECKER}));
    EXPECT_FALSE(card_model_line_checked(card.state, {CardLineKind::RoleLine, 0, {}, ROLE_ADVISOR}));
    EXPECT_EQ(model_drop_check(card.state), "the model has a role: take it off in this panel, then drop it");
}

TEST(SettingsCardModel, AFoundModelShowsItsFactsThenUseNowItsSettingsAndItsAccount)
{
    ModelsCard card("m-two");
    card.state.models->filter = "m-t";
    accounts_rows_rebuild(card.state);
    card.select("m-two");
    // With a filter set the row no longer counts as one of the plain list, and that turns the
    // card's order round.
    ASSERT_FALSE(settings_row_is_listed_model(card.state));
    // There is no window or price line yet, because the section has no such columns; an unknown
    // fact is left out and not shown blank. "use" now stands under the model's heading instead of
    // the account's.
    EXPECT_EQ(card_words(card.state), "f:from f:levels model use effort limit " + std::string(ROLES_PART) +
                                          " remove account balance refresh name sign-out");
    EXPECT_EQ(card_model_field_value(card.state, ModelCardField::From), "the provider's catalog");

    // Its window and price come from models.toml when it gives them.
    accounts::CatalogAccount& section = card.state.models->catalog_accounts[0];
    // One value for each model of the section, in the order m-two, m-three; the 0 leaves m-three
    // without a window.
    section.windows = {200000, 0};
    section.input = {3000000, 0};
    section.output = {15000000, 0};
    const std::string words = card_words(card.state);
    // Cutting at " model" keeps just the facts, which stand before the model's heading.
    EXPECT_EQ(words.substr(0, words.find(" model")), "f:from f:window f:price/1M f:levels");
    EXPECT_EQ(card_model_field_value(card.state, ModelCardField::Window), "200k");

    // Its levels, with where they are known from: nothing describes this model.
    EXPECT_EQ(card_model_field_value(card.state, ModelCardField::Levels), "off..high (unknown)");
    // The settings' [levels] entry for the model is the source once it names it.
    card.state.settings.model_levels.push_back({"m-two", ai::EffortSet(ai::EFFORT_SET_KNOWN | 1u << 1 | 1u << 3)});
    EXPECT_TRUE(card_model_field_value(card.state, ModelCardField::Levels).ends_with(" (your settings)"))
        << card_model_field_value(card.state, ModelCardField::Levels);
}

// The model's card in every form, as a table: the plain list with its account's lines first, the
// plain list without an account on the machine, a search and a role being given (its facts first,
// then the account's actions), and what the account and the roles held bring.
TEST(SettingsCardModel, TheModelsCardByCase)
{
    // The expected words are owned strings, since they are put together at run time; views of such
    // sums would dangle.
    const std::string roles(ROLES_PART);
    // The start shared by the cards that open with the facts. The subscription case cannot use it,
    // as "sign-in" comes between "use" and "effort" there.
    const std::string found = "f:from f:levels model use effort limit ";
    struct Case {
        std::string_view name;
        // Runs after the card is built with m-two selected. A setup that rebuilds the rows has to
        // select the model again.
        std::function<void(ModelsCard&)> setup;
        std::string words;
        std::string_view account = "openai";
        // Without an entry the card gets a plain credential under the account's name; with one,
        // that credential is used as given.
        std::optional<accounts::CredentialSource> entry = std::nullopt;
    };
    accounts::CredentialSource endpoint;
    endpoint.address = "openai";
    // An address of its own brings the address line, the AccessKey hint the cloud line and the
    // store value the history line.
    endpoint.endpoint = "https://proxy.example/v1";
    endpoint.access_key_hint = "LTAI****";
    endpoint.interactions_store = 0;
    // Copied from the account above, so the host choices are the only difference: "host" takes the
    // place of "address", while cloud and history stay.
    accounts::CredentialSource hosts = endpoint;
    hosts.hosts = {{"api.example", "https://api.example/v1"}, {"eu.example", "https://eu.example/v1"}};
    accounts::CredentialSource subscription;
    // The list is that of "openai" while the credential is "openai/env", so this case also needs
    // the environment's key to be matched to its provider's list.
    subscription.address = "openai/env";
    // A subscription from the environment offers "sign-in" and has neither "refresh" nor
    // "sign-out".
    subscription.subscription = true;
    const Case cases[] = {
        {"plain list", [](ModelsCard&) {}, std::string(ACCOUNT_PART) + " model effort limit " + roles + " remove"},
        {"plain list, no account on the machine",
         [](ModelsCard& card) { card.state.models->credential_rows.clear(); },
         "model use effort limit " + roles + " remove add-account"},
        {"a search", [](ModelsCard& card) { card.search("m-t", "m-two"); },
         found + roles + " remove account balance refresh name sign-out"},
        {"a role being given",
         [](ModelsCard& card) {
             // No filter is set here: choosing a model for a role is enough to give the card the
             // same form as a search.
             card.state.accounts_window.role_picker = ROLE_CHECKER;
             accounts_rows_rebuild(card.state);
             card.select("m-two");
         },
         found + roles + " remove account balance refresh name sign-out"},
        {"a search, no account on the machine",
         [](ModelsCard& card) {
             // Cleared before the search rebuilds the rows. With no credential left, the whole
             // account part gives way to "add-account".
             card.state.models->credential_rows.clear();
             card.search("m-t", "m-two");
         },
         found + roles + " remove add-account"},
        {"a search, an account with its own address, AccessKey and history",
         [](ModelsCard& card) { card.search("m-t", "m-two"); },
         found + roles + " remove account balance refresh name address cloud history sign-out", "openai", endpoint},
        {"a search, an account with host choices", [](ModelsCard& card) { card.search("m-t", "m-two"); },
         found + roles + " remove account balance refresh name host cloud history sign-out", "openai", hosts},
        {"a search, a Cursor account", [](ModelsCard& card) { card.search("m-t", "m-two"); },
         found + roles + " remove account balance refresh cursor name sign-out", "cursor/work"},
        {"a search, a subscription's list from the environment's sign-in",
         [](ModelsCard& card) { card.search("m-t", "m-two"); },
         "f:from f:levels model use sign-in effort limit " + roles + " remove account balance name", "openai",
         subscription},
        {"the advisor and the judge, each with its effort",
         [](ModelsCard& card) {
             // Each effort follows its own role: "effort1" after role4 for the advisor and
             // "effort4" after role256 for the judge. The council, role128, brings none.
             card.state.settings.advisor = "m-two@openai";
             card.state.settings.judge = "m-two@openai";
             card.state.settings.council = {"m-two@openai"};
         },
         std::string(ACCOUNT_PART) +
             " model effort limit start ring role4 effort1 role16 role32 role256 effort4 role64 role128 remove"},
        {"a speed and a value past what the model record allows",
         [](ModelsCard& card) {
             card.record().speed_offered = true;
             // An effort past the record's range brings the same single legend as an output limit
             // does.
             card.record().warnings = RECORD_WARN_EFFORT;
         },
         std::string(ACCOUNT_PART) + " model effort limit speed f:legend " + roles + " remove"},
        {"the provider's built-in default", [](ModelsCard& card) { card.select("m-main"); },
         std::string(ACCOUNT_PART) + " model effort limit " + roles},
    };
    for (const Case& c : cases) {
        // A fresh card for each case, so no setup leaks into the next. The entry is passed by
        // pointer into `cases`, which outlives the card, and the constructor copies it.
        ModelsCard card("m-two", c.account, c.entry ? &*c.entry : nullptr);
        c.setup(card);
        // The case's name is the only clue to which row failed, as the loop goes on after a
        // mismatch.
        EXPECT_EQ(card_words(card.state), c.words) << c.name;
    }
}

TEST(SettingsCardModel, AFoundModelShowsItsFirstThreeAbilities)
{
    ModelsCard card("m-two");
    card.state.models->filter = "m-t";
    accounts_rows_rebuild(card.state);
    card.select("m-two");
    // Reads the card again at each call, so changes to the section show without rebuilding the
    // rows. Each ability is a line of its own with the same sub, hence a list and not one value.
    const auto abilities = [&] {
        std::vector<std::string> texts;
        for (const CardLine& line : settings_card_lines(card.state))
            if (line.kind == CardLineKind::Field && line.sub == uint8_t(ModelCardField::CanDo))
                texts.push_back(line.text);
        return texts;
    };
    EXPECT_TRUE(abilities().empty()) << "its row says nothing of what it can do";

    accounts::CatalogAccount& section = card.state.models->catalog_accounts[0];
    // The columns follow the section's models: the first value is m-two's, and the 0 says nothing
    // for m-three.
    section.images = {1, 0};
    EXPECT_EQ(abilities(), (std::vector<std::string>{"takes images"}));
    // Four known: the card shows the first three, after the levels and before the model's lines.
    section.efforts = {6, 0};
    section.decides = {1, 0};
    section.tiers = {3, 0};
    // The order is the card's own and not the order of assignment; the fourth ability is cut
    // without a sign that there was more.
    EXPECT_EQ(abilities(), (std::vector<std::string>{"takes images", "reasons", "gives decisions"}));
    const std::string words = card_words(card.state);
    EXPECT_EQ(words.substr(0, words.find(" model")), "f:from f:levels f:can do f:can do f:can do");
    // The other model's row is its own.
    card.select("m-three");
    // Its value in each of the four columns is 0, so nothing of m-two's abilities may show here.
    EXPECT_TRUE(abilities().empty());
}

TEST(SettingsCardModel, TheOutputLimitAndEffortReadAsTheCardWritesThem)
{
    ModelsCard card("m-two");
    // Whole thousands win over units of 1024: 128000 is also 125 × 1024 but reads "128k". 131072
    // is no whole thousand and reads "128k" as 128 × 1024, as 32768 reads "32k". 0 means no limit
    // was chosen, and 512, too small for either unit, stays as it is.
    const std::pair<uint32_t, std::string_view> limits[] = {
        {0, "auto"}, {32768, "32k"}, {131072, "128k"}, {128000, "128k"}, {200000, "200k"}, {512, "512"}, {2000000, "2M"}};
    for (const auto& [limit, text] : limits) {
        card.record().output_limit = limit;
        EXPECT_EQ(card_model_setting_value(card.state, {CardLineKind::OutputLimit}).text, text) << limit;
    }
    card.record().shown_effort = ai::EffortLevel::High;
    card.record().effort_configured = true;
    // The text is padded to seven characters, so "high" gets three spaces, and "=high" gets two.
    EXPECT_EQ(card_model_setting_value(card.state, {CardLineKind::ModelEffort}).text, "high   ");
    card.record().effort_configured = false;
    // The "=" marks a level that was not configured for the model itself; the level shown stays
    // the same.
    EXPECT_EQ(card_model_setting_value(card.state, {CardLineKind::ModelEffort}).text, "=high  ");
    // A role's effort of its own, else the model's level as inherited.
    EXPECT_EQ(card_model_setting_value(card.state, {CardLineKind::ModelEffort, 2}).text, "=high  ");
    // A level given to the role replaces the inherited one and loses the "=", although the model's
    // own effort is still not configured.
    card.state.settings.checker_effort = ai::EffortLevel::Low;
    EXPECT_EQ(card_model_setting_value(card.state, {CardLineKind::ModelEffort, 2}).text, "low    ");
    // The suggester alone runs at off until it is given a level: so its line shows.
    EXPECT_EQ(card_model_setting_value(card.state, {CardLineKind::ModelEffort, 3}).text, "off    ");
    card.state.settings.suggestions_effort = ai::EffortLevel::Medium;
    EXPECT_EQ(card_model_setting_value(card.state, {CardLineKind::ModelEffort, 3}).text, "medium ");
    // The advisor was given nothing, so it still inherits; the levels set for the checker and the
    // suggester do not spread to it.
    EXPECT_EQ(card_model_setting_value(card.state, {CardLineKind::ModelEffort, 1}).text, "=high  ");
    card.record().service_tier = "priority";
    // The line shows a word of its own for the tier, not the stored value "priority".
    EXPECT_EQ(card_model_setting_value(card.state, {CardLineKind::Speed}).text, "fast");
}

TEST(SettingsCardModel, ARoleAModelHoldsHasItsRolePartInRoles)
{
    ModelsCard card("m-two");
    card.state.settings.checker = "m-two@openai";
    card.state.settings.council = {"m-two@openai"};
    settings_open_section(card.state, SETTINGS_ROLES);
    // Compares the whole sub with the bare role bit. Member rows of the ring and the council carry
    // a member number in higher bits, so for those two roles this finds the add row.
    const auto select_role = [&](uint16_t role) {
        const std::vector<SettingsRow> rows = settings_rows(card.state);
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].kind == SettingsRowKind::Role && rows[i].sub == role)
                settings_select(card.state, i);
    };
    select_role(ROLE_CHECKER);
    EXPECT_EQ(settings_role_model(card.state), "m-two@openai");
    // The role part is built from the role's holder: use it, give the role to another, the role's
    // own effort, take the role away. The account's and the model's other lines stay out.
    EXPECT_EQ(card_words(card.state), "use give16 effort2 take16");
    select_role(ROLE_COUNCIL);
    // The council does have a member, but that member has a row of its own; the add row yields
    // neither lines nor a model.
    EXPECT_EQ(card_words(card.state), "") << "the council's add row holds nobody";
    EXPECT_FALSE(settings_role_model(card.state));
    select_role(ROLE_ADVISOR);
    EXPECT_EQ(card_words(card.state), "") << "nobody holds it";
}

TEST(SettingsCardModel, TheRingAndTheCouncilHaveARowForEachMemberThenTheirAddRow)
{
    ModelsCard card("m-two");
    card.state.settings.rotation = {"m-two@openai", "m-three@openai"};
    card.state.settings.council = {"m-three@openai"};
    settings_open_section(card.state, SETTINGS_ROLES);
    // A member's number sits above the role bits and counts from one, so the ring's second member
    // is ROLE_ROTATION | 2 * member. Number zero is the bare role, which is the add row.
    const uint64_t member = uint64_t(1) << ROLE_ROW_MEMBER_SHIFT;
    const std::vector<SettingsRow> rows = settings_rows(card.state);
    const std::vector<SettingsRow> expected = {
        {SettingsRowKind::Role, ROLE_DEFAULT},
        {SettingsRowKind::Role, ROLE_ROTATION | member},
        {SettingsRowKind::Role, ROLE_ROTATION | 2 * member},
        {SettingsRowKind::Role, ROLE_ROTATION},
        {SettingsRowKind::Role, ROLE_ADVISOR},
        {SettingsRowKind::Role, ROLE_CHECKER},
        {SettingsRowKind::Role, ROLE_SUGGESTIONS},
        {SettingsRowKind::Role, ROLE_COMPACTOR},
        {SettingsRowKind::Role, ROLE_COUNCIL | member},
        {SettingsRowKind::Role, ROLE_COUNCIL},
        {SettingsRowKind::Role, ROLE_JUDGE}};
    // The positions below rely on this order: the ring takes rows 1 to 3 and the council rows 8
    // and 9. An added role or member would shift them.
    EXPECT_EQ(rows, expected);
    // Each member's row has its role part, the ring's with the order lines of a ring of two.
    const std::pair<size_t, std::string_view> cases[] = {
        {1, "use give2 effort up down take2"},
        {2, "use give2 effort up down take2"},
        {3, ""},
        {8, "use give128 take128"},
        {9, ""}};
    // Indexed by row, so it has to reach the highest row in `cases`, 9. An empty string stands for
    // a row that nobody holds.
    const std::string_view holders[] = {"", "m-two@openai", "m-three@openai", "", "", "", "", "", "m-three@openai", ""};
    for (const auto& [at, words] : cases) {
        settings_select(card.state, at);
        // The plain "effort" is the model's own, as ring membership has no effort setting; the
        // council's member has no effort line at all.
        EXPECT_EQ(card_words(card.state), words) << at;
        EXPECT_EQ(settings_role_model(card.state).value_or(""), holders[at]) << at;
    }
    // The second member's card is the second model's.
    settings_select(card.state, 2);
    // Stops the test on a null pointer, since the next line dereferences it.
    ASSERT_NE(settings_card_model(card.state), nullptr);
    EXPECT_EQ(settings_card_model(card.state)->model, "m-three");
}

TEST(SettingsCardModel, TheConversationsModelAndAnAccountRowCannotBeDropped)
{
    ModelsCard card("m-two");
    // No reason means the model may go: m-two has a record in a file, holds no role and is not the
    // conversation's model.
    EXPECT_FALSE(model_drop_check(card.state));
    card.state.current_model = "m-two";
    EXPECT_EQ(model_drop_check(card.state), "the conversation runs on this model: use another one first, then drop it");
    settings_open_section(card.state, SETTINGS_ACCOUNTS);
    // The current model is still m-two, but the selected row is looked at first, so the answer is
    // about the account row.
    EXPECT_EQ(model_drop_check(card.state), "this row is an account: walk down to one of its models");
}

} // namespace settings_card_model_cases
} // namespace quarnel::app
