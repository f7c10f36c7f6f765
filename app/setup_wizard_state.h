// app/setup_wizard_state.h: the set-up wizard (/setup and the first start): its pages, lists,
// selection and check, the action its keys answer, and the list's height and scroll settled by
// the frame. UI thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::app {

enum class SetupPage : uint8_t { Have = 0, Ways = 1, Services = 2, Checking = 3, Model = 4, Extras = 5 };

// A row of the wizard's lists: what it shows, and the account or provider it stands for.
struct SetupEntry {
    std::string label;
    std::string detail;
    std::string name;
    bool operator==(const SetupEntry&) const = default;
};

// What a key of the wizard asks for; `text` and `second` carry the payload of kinds 2, 3 and 5,
// `byte` that of kinds 8 to 11.
enum class SetupActionKind : uint8_t {
    Nothing = 0,
    NotHandled = 1,
    CheckSignIn = 2,    // text: the account
    OpenService = 3,    // text: the provider whose sign-in opens
    AllProviders = 4,   // the full provider list
    TakeModel = 5,      // text: the account, second: the model
    AllModels = 6,      // the full model list
    FastModel = 7,      // choose the model for background work
    Permission = 8,     // byte: 0 ask, 1 auto, 2 yolo
    Effort = 9,         // byte: 1 next, 0 previous
    Language = 10,      // byte: the language to switch to (0 English, 1 Russian)
    Close = 11,         // byte: 1 when the wizard is left unfinished
};
struct SetupAction {
    SetupActionKind kind = SetupActionKind::Nothing;
    std::string text;
    std::string second;
    uint8_t byte = 0;
    bool operator==(const SetupAction&) const = default;
};

// The check's states: 0 the key was refused, 1 no answer, 2 access shut, 3 the sign-in failed,
// 4 checking.
inline constexpr uint8_t SETUP_CHECK_REFUSED = 0;
inline constexpr uint8_t SETUP_CHECK_NO_ANSWER = 1;
inline constexpr uint8_t SETUP_CHECK_SHUT = 2;
inline constexpr uint8_t SETUP_CHECK_FAILED = 3;
inline constexpr uint8_t SETUP_CHECK_RUNNING = 4;

struct SetupWizardState {
    SetupPage page = SetupPage::Have;
    std::vector<SetupEntry> found; // the sign-ins already on this machine
    std::array<std::vector<SetupEntry>, 3> services; // subscriptions, keys, programs
    std::array<std::string, 2> way_status;           // the subscription way's, the key way's
    std::string check_detail_busy;
    std::string check_detail;
    std::vector<std::string> models;
    std::string fast_model; // empty: none
    // The MODEL@ACCOUNT taken on the model page: finishing the guide makes it the model every
    // run starts with, so the next start and `-p` do not fall back to a built-in default.
    std::string chosen_model;
    std::optional<SetupAction> last_action;
    uint8_t service_kind = 0; // 0 subscriptions, 1 keys, 2 programs
    uint8_t check_state = SETUP_CHECK_RUNNING;
    std::string check_text;    // the account the check and the model page work on
    SetupPage back_page = SetupPage::Have;  // where Esc goes from the services page
    SetupPage check_return = SetupPage::Have; // where the check goes back to
    bool language_from_env = false;
    bool model_in_use = false;
    bool redraw = false;
    // The machine's accounts changed since the lists were made: they are made again when the
    // guide shows next.
    bool lists_due = false;
    // The request the effect executor starts (a provider's sign-in, the lists), and whether the
    // app waits for its answer.
    std::optional<std::string> pending_request;
    bool waiting_answer = false;
    size_t selected = 0;
    // Written by the frame.
    uint64_t first_row = 0;
    uint64_t list_height = 0;
    size_t first_line = 0;
    size_t last_line = 0;
    bool drawn = false;
};

// The rows of a page (a row takes 3 lines on the Ways page, 2 on the Checking page, 1 elsewhere).
inline size_t setup_page_rows(const SetupWizardState& wizard)
{
    switch (wizard.page) {
    case SetupPage::Have: return wizard.found.size() + 6;
    case SetupPage::Ways: return 2;
    case SetupPage::Services: return wizard.services[wizard.service_kind % 3].size() + 1;
    case SetupPage::Checking: return 1;
    case SetupPage::Model: return wizard.models.size() + 1;
    case SetupPage::Extras: return 6;
    }
    return 1;
}
inline uint64_t setup_page_lines_per_row(SetupPage page)
{
    return page == SetupPage::Ways ? 3 : page == SetupPage::Checking ? 2 : 1;
}

} // namespace quarnel::app
