// screen/side_panel_usage.h: the side panel's Usage section: the windows of the account's plan that
// cover the session's model (bar, share, time to reset), the provider's balance notes and the
// limit reset row; in compact mode one summary on the heading. UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/usage_reset.h"
#include "screen/side_panel.h"

namespace quarnel::screen {

// The host shown where a plan's limits are reset on the provider's web site.
inline constexpr std::string_view USAGE_RESET_HOST = "claude.ai";

void usage_section_draw(SidePanelWriter& w, const app::PanelUsageBlock& block, std::string_view model);

// The short label of a window: "weekly" for a subscription's "7d", short names of known model ids.
std::string_view usage_window_label(app::UsageAccountClass cls, std::string_view scope);

// One window line: label, bar, share and the time to its reset.
void usage_line_draw(SidePanelWriter& w, std::string_view label, uint64_t label_width, uint32_t used, bool estimate,
                     bool has_reset, uint64_t reset_at, uint64_t now);

// The model name's last part after " · " and "/", less a leading "claude-".
std::string_view usage_model_label(std::string_view model);

} // namespace quarnel::screen
