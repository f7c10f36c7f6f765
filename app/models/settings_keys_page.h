// app/models/settings_keys_page.h: the settings window's keys page (F1): its lines, shown as they
// stand in every UI language. Constant data; any thread.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

namespace quarnel::app {

// Leading runs of spaces are part of the lines: they keep the keys and their words in columns.
inline constexpr std::string_view SETTINGS_KEYS_PAGE[] = {
    "^ is Ctrl: the card and the list print ^O for Ctrl+O",
    "type            filter the list \u00B7 Ctrl+U wipes it",
    "\u2191\u2193 PgUp PgDn    walk the list \u00B7 Home/End its ends",
    "Enter           use the model now, on its best account",
    "\u2192  \u2190            a model's accounts and card \u00B7 fold, the sections",
    "Tab Shift+Tab   next / previous column in Composites",
    "Esc             close \u00B7 a card, a form or a filter: back out of it",
    "Ctrl+O          \u25C6 start every run with the model, and use it",
    "Ctrl+R          \u21BA in or out of the ring \u00B7 Ctrl+\u2191\u2193 its place",
    "Ctrl+K          \u25C7 the advisor /ask asks (Ctrl+H in the card)",
    "Ctrl+A          \u221A the checker of the calls in auto",
    "Ctrl+E          \u00B6 the suggester of the grey tail",
    "Ctrl+B          what is left on the account \u00B7 F5 on every one",
    "Ctrl+G          the account's catalog from its provider",
    "Ctrl+L          sign the account in again (not one with a key)",
    "Ctrl+N          add an account \u00B7 Ctrl+X forget the row (asks)",
    "F8              import the keys and roles of WSL \u2194 Windows",
    "Ctrl+S          write the edits into settings.toml",
    "\u25CF the session's \u00B7 \u25C6 start \u00B7 \u21BA ring \u00B7 \u25C7 advisor \u00B7 \u221A checker",
    "\u00B6 suggester \u00B7 * edited and not yet saved",
};
inline constexpr size_t SETTINGS_KEYS_PAGE_LINES = std::size(SETTINGS_KEYS_PAGE);
static_assert(SETTINGS_KEYS_PAGE_LINES == 20);

} // namespace quarnel::app
