// accounts/usage/active_account.h: the process-wide cells of the account a process works for
// (its name and its label as chosen, which may name a composite) and of the configuration
// directory the run set-up resolved. Any thread: each cell has its own mutex.
#pragma once

#include <optional>
#include <string>

namespace quarnel::accounts {

// The selected name: the text without the composite mark and blanks; an empty result is none.
void active_account_set(std::optional<std::string> name);
std::optional<std::string> active_account_get();

// Sets the name from the label, then keeps the label exactly as given.
void active_account_label_set(std::optional<std::string> label);
std::optional<std::string> active_account_label();
// The label taken out, leaving the label cell empty (the name cell keeps its value).
std::optional<std::string> active_account_label_take();

// The configuration directory as given; an empty text stays an empty text.
void config_dir_set(std::string dir);
std::optional<std::string> config_dir_get();

} // namespace quarnel::accounts
