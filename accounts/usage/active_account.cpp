// accounts/usage/active_account.cpp: the three process-wide cells, each behind its own mutex,
// never two held at once.
#include "accounts/usage/active_account.h"

#include <mutex>
#include <utility>

#include "accounts/usage/pools.h"

namespace quarnel::accounts {
namespace {

struct Cell {
    std::mutex mutex;
    std::optional<std::string> value;
};

Cell& name_cell() {
    static Cell cell;
    return cell;
}

Cell& label_cell() {
    static Cell cell;
    return cell;
}

Cell& config_dir_cell() {
    static Cell cell;
    return cell;
}

void cell_put(Cell& cell, std::optional<std::string> value) {
    std::lock_guard lock(cell.mutex);
    cell.value = std::move(value);
}

std::optional<std::string> cell_copy(Cell& cell) {
    std::lock_guard lock(cell.mutex);
    return cell.value;
}

} // namespace

void active_account_set(std::optional<std::string> name) {
    std::optional<std::string> stripped;
    if (name)
        if (std::string_view text = label_strip_marker(*name); !text.empty())
            stripped = std::string(text);
    cell_put(name_cell(), std::move(stripped));
}

std::optional<std::string> active_account_get() { return cell_copy(name_cell()); }

void active_account_label_set(std::optional<std::string> label) {
    active_account_set(label);
    cell_put(label_cell(), std::move(label));
}

std::optional<std::string> active_account_label() { return cell_copy(label_cell()); }

std::optional<std::string> active_account_label_take() {
    Cell& cell = label_cell();
    std::lock_guard lock(cell.mutex);
    return std::exchange(cell.value, std::nullopt);
}

void config_dir_set(std::string dir) { cell_put(config_dir_cell(), std::move(dir)); }

std::optional<std::string> config_dir_get() { return cell_copy(config_dir_cell()); }

} // namespace quarnel::accounts
