/*
 * Sends single events through input_event_route and checks which of three outcomes each one has:
 * it moves the view, it reaches a hook, or it does nothing. The fixture fills the hooks of its own
 * AppCtx with recorders, so an empty `dispatched` means the router used the event up itself. The
 * returned pair gives the effect and whether a redraw is due. Scroll positions are written
 * straight into the view before a route, so most expected values follow from the fixture's sizes
 * by plain arithmetic.
 */
#include "app/input_route.h"

#include "app/app_hooks.h"
#include "app/apply_event.h"
#include "console/history_store.h"

#include <gtest/gtest.h>

namespace quarnel::app {
namespace {

using console::InputEvent;
using console::InputKind;
using console::KeyCode;
using console::KeyTag;

InputEvent key_event(KeyCode code, uint8_t mods = console::MOD_NONE) {
    InputEvent event;
    event.kind = InputKind::Key;
    event.key = {code, mods};
    return event;
}

// The hooks capture `this`, so the recorders have to live as long as `ctx`; both are members of
// the same fixture.
struct RouteFixture : ::testing::Test {
    AppCtx ctx;
    console::FullscreenView view = console::fullscreen_view_create(100, 30);
    std::vector<InputEvent> dispatched;
    std::vector<std::pair<uint16_t, uint16_t>> resizes;

    RouteFixture() {
        AppHooks& hooks = app_hooks(ctx);
        hooks.key_event_dispatch = [this](AppCtx&, const InputEvent& event) {
            dispatched.push_back(event);
            return UiAction::nothing();
        };
        hooks.sheet_handle_input = [](AppCtx&, UiAction&&) { return AppEffect{EffectNone{}}; };
        // The stub also stores the new size, so that after a routed resize the context holds the
        // size last reported.
        hooks.resize_apply = [this](AppCtx& c, uint16_t cols, uint16_t rows) {
            resizes.emplace_back(cols, rows);
            c.console_size = {cols, rows};
        };
        ctx.console_size = {100, 30};
        for (int i = 0; i < 100; ++i)
            console::history_push_line(view.history, i % 25 == 10 ? "\xe2\x96\x8c you" : "line");
        // At width 80 each short line takes one row, giving 100 rows. With the 20-row viewport set
        // next, the largest scroll offset is 100 - 20 = 80.
        console::history_set_width(view.history, 80);
        view.history.viewport_rows = 20;
    }
    // A null view stands for the inline view. The 25 is the first row of the input box: the
    // selection test sees view row 26 arrive as box row 1.
    std::pair<AppEffect, bool> route(const InputEvent& event, bool fullscreen = true) {
        return input_event_route(ctx, {fullscreen ? &view : nullptr, 25}, event);
    }
};

TEST_F(RouteFixture, SizeReports) {
    // The report equals the size the fixture set, so it marks the size as known but asks for no
    // redraw and never calls resize_apply.
    InputEvent same;
    same.kind = InputKind::Resize;
    same.cols = 100;
    same.rows = 30;
    auto [effect, redraw] = route(same);
    EXPECT_TRUE(ctx.console_size_known);
    EXPECT_FALSE(redraw);
    EXPECT_TRUE(effect_is(effect, AppEffectKind::None));
    EXPECT_TRUE(resizes.empty());

    // A value set beforehand, to show that routing a resize leaves redraw_kind alone and reports
    // the redraw through the pair instead.
    ctx.state->redraw_kind = 3;
    InputEvent taller = same;
    taller.rows = 40;
    EXPECT_TRUE(route(taller).second);
    ASSERT_EQ(resizes.size(), 1u);
    EXPECT_EQ(resizes[0], (std::pair<uint16_t, uint16_t>(100, 40)));
    EXPECT_EQ(ctx.state->redraw_kind, 3);
    EXPECT_TRUE(dispatched.empty());
}

TEST_F(RouteFixture, WheelOverTheSidePanel) {
    // With 120 columns and a panel 30 wide, columns 95 and 100 fall on the panel and column 80 on
    // the transcript.
    console::fullscreen_resize(view, 120, 30);
    view.panel_width = 30;
    AppState& state = *ctx.state;
    state.side_panel_content = {"a"};
    state.side_panel_lines = 50;
    state.side_panel_rows = 20;
    state.side_panel_head = 2;

    EXPECT_TRUE(route(key_event(KeyCode::wheel(false, 95, 3))).second);
    EXPECT_EQ(state.side_panel_scroll, 3u);
    // From 30 a step of 3 would give 33, which is past the bound of 31.
    state.side_panel_scroll = 30;
    route(key_event(KeyCode::wheel(false, 100, 3)));
    EXPECT_EQ(state.side_panel_scroll, 31u); // at most lines - rows + 1
    route(key_event(KeyCode::wheel(true, 100, 3)));
    EXPECT_EQ(state.side_panel_scroll, 28u);
    // Stepping back 3 from 2 stops at 0.
    state.side_panel_scroll = 2;
    route(key_event(KeyCode::wheel(true, 100, 3)));
    EXPECT_EQ(state.side_panel_scroll, 0u);

    state.side_panel_lines = 10; // all lines fit
    EXPECT_FALSE(route(key_event(KeyCode::wheel(false, 100, 3))).second);
    EXPECT_EQ(state.side_panel_scroll, 0u);
    EXPECT_EQ(view.history.scroll_offset, 0u);

    // Left of the panel the wheel scrolls the transcript.
    EXPECT_TRUE(route(key_event(KeyCode::wheel(true, 80, 3))).second);
    // The transcript's offset counts up from the tail while the panel's counts down from its top,
    // so the same wheel direction raises one and lowers the other.
    EXPECT_EQ(view.history.scroll_offset, 3u);
    EXPECT_TRUE(dispatched.empty());
}

// One column narrower than the test above, and the panel no longer takes the wheel: column 110
// scrolls the transcript although the panel has content and a width.
TEST_F(RouteFixture, WheelAt119ColumnsScrollsTheTranscript) {
    console::fullscreen_resize(view, 119, 30);
    view.panel_width = 30;
    ctx.state->side_panel_content = {"a"};
    ctx.state->side_panel_lines = 50;
    ctx.state->side_panel_rows = 20;
    route(key_event(KeyCode::wheel(true, 110, 3)));
    EXPECT_EQ(ctx.state->side_panel_scroll, 0u);
    EXPECT_EQ(view.history.scroll_offset, 3u);
    route(key_event(KeyCode::wheel(false, 110, 3)));
    EXPECT_EQ(view.history.scroll_offset, 0u);
}

TEST_F(RouteFixture, ScrollKeysStepByHalfTheConsole) {
    struct Case {
        uint16_t rows;
        KeyCode key;
        uint8_t mods;
        uint64_t from;
        uint64_t to;
    };
    // Half of 41 rows is 20, and half of 1 row would be 0, so the step is at least 1. From 70 a
    // step up would reach 90 and is held at 80; from 10 a step down stops at 0.
    const std::vector<Case> cases = {
        {1, KeyCode::plain(KeyTag::PageUp), 0, 0, 1},
        {41, KeyCode::plain(KeyTag::PageUp), 0, 0, 20},
        {41, KeyCode::plain(KeyTag::PageUp), 0, 70, 80}, // not past the top
        {41, KeyCode::plain(KeyTag::PageDown), 0, 10, 0},
        {41, KeyCode::plain(KeyTag::PageDown), 0, 50, 30},
        {30, KeyCode::plain(KeyTag::Home), console::MOD_CTRL, 5, 80},
        {30, KeyCode::plain(KeyTag::End), console::MOD_CTRL, 50, 0},
    };
    for (const Case& c : cases) {
        // The step follows the console's rows, not the history's viewport, whose 20 rows would
        // give steps of 10.
        ctx.console_size.rows = c.rows;
        view.history.scroll_offset = c.from;
        // Each case really moves the offset, and one move must raise the generation by exactly
        // one.
        uint64_t generation = view.history.generation;
        EXPECT_TRUE(route(key_event(c.key, c.mods)).second);
        EXPECT_EQ(view.history.scroll_offset, c.to) << c.rows << " " << c.from;
        EXPECT_EQ(view.history.generation, generation + 1);
    }
    EXPECT_TRUE(dispatched.empty());

    // Home without Ctrl, and Ctrl+Home in the inline view, go to the key dispatcher.
    route(key_event(KeyCode::plain(KeyTag::Home)));
    route(key_event(KeyCode::plain(KeyTag::Home), console::MOD_CTRL), false);
    EXPECT_EQ(dispatched.size(), 2u);
    // The last case of the loop left the offset at 0, so 0 here shows that neither key scrolled.
    EXPECT_EQ(view.history.scroll_offset, 0u);

    // The command menu takes PageUp when it shows entries; an open sheet takes every view key.
    app_hooks(ctx).command_menu_shown = [](const AppState&) { return true; };
    route(key_event(KeyCode::plain(KeyTag::PageUp)));
    // Cleared so that the open sheet alone accounts for the next key going to the dispatcher.
    app_hooks(ctx).command_menu_shown = nullptr;
    ctx.state->sheet.open = true;
    route(key_event(KeyCode::plain(KeyTag::PageUp)));
    EXPECT_EQ(dispatched.size(), 4u);
    EXPECT_EQ(view.history.scroll_offset, 0u);
}

TEST_F(RouteFixture, MarkerJumps) {
    // Markers at lines 10, 35, 60, 85; 100 rows, viewport 20: at the tail the top row is 80.
    auto alt = [&](KeyTag tag) { return route(key_event(KeyCode::plain(tag), console::MOD_ALT)); };
    // The offset is 80 minus the marker's line: 80 - 60 = 20, then 80 - 35 = 45 and 80 - 10 = 70.
    // A marker already on the top row is passed over, or the second jump would stay at 60.
    EXPECT_TRUE(alt(KeyTag::Up).second);
    EXPECT_EQ(view.history.scroll_offset, 20u); // line 60 at the top
    alt(KeyTag::Up);
    EXPECT_EQ(view.history.scroll_offset, 45u);
    alt(KeyTag::Up);
    EXPECT_EQ(view.history.scroll_offset, 70u);
    // A jump that finds no marker must leave the generation as it was, besides asking for no
    // redraw.
    uint64_t generation = view.history.generation;
    EXPECT_FALSE(alt(KeyTag::Up).second); // no marker above line 10
    EXPECT_EQ(view.history.scroll_offset, 70u);
    EXPECT_EQ(view.history.generation, generation);
    alt(KeyTag::Down);
    EXPECT_EQ(view.history.scroll_offset, 45u);
    view.history.scroll_offset = 10; // top row 70: no marker below 85 fits, back to the tail
    alt(KeyTag::Down);
    EXPECT_EQ(view.history.scroll_offset, 0u);
    EXPECT_TRUE(dispatched.empty());

    console::HistoryStore small;
    console::history_set_width(small, 80);
    console::history_push_line(small, "\xe2\x96\x8c you");
    view.history = small;
    // Assigning the whole store replaced its viewport height too, so it is set again.
    view.history.viewport_rows = 20;
    EXPECT_FALSE(alt(KeyTag::Up).second);
}

TEST_F(RouteFixture, SelectionDeletionOnlyInsideTheInputBox) {
    std::vector<std::pair<console::ViewPoint, console::ViewPoint>> deleted;
    app_hooks(ctx).input_selection_delete = [&](AppState&, console::ViewPoint a, console::ViewPoint b) {
        deleted.emplace_back(a, b);
        return true;
    };
    view.selection_active = true;
    // The anchor lies after the head, as in a backward drag. The hook must get the points in
    // reading order and counted from the box: rows 26 and 27 become 1 and 2, columns stay.
    view.selection_anchor = {27, 9};
    view.selection_head = {26, 2};
    EXPECT_TRUE(route(key_event(KeyCode::plain(KeyTag::Backspace))).second);
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].first, (console::ViewPoint{1, 2}));
    EXPECT_EQ(deleted[0].second, (console::ViewPoint{2, 9}));
    EXPECT_FALSE(view.selection_active);
    EXPECT_TRUE(dispatched.empty());

    // Reaching above the input box: the key dispatcher gets Backspace, the selection is dropped.
    view.selection_active = true;
    // Row 20 is above row 25, where the box begins, so the delete hook is not called again and its
    // count stays at 1.
    view.selection_anchor = {20, 0};
    view.selection_head = {26, 2};
    EXPECT_TRUE(route(key_event(KeyCode::plain(KeyTag::Backspace))).second);
    EXPECT_EQ(deleted.size(), 1u);
    EXPECT_EQ(dispatched.size(), 1u);
    EXPECT_FALSE(view.selection_active);
}

TEST_F(RouteFixture, FindKeyOpensTheBarOrTheTranscriptSheet) {
    EXPECT_TRUE(route(key_event(KeyCode::character(U'/'), console::MOD_ALT)).second);
    EXPECT_NE(view.find_state, console::FindState::Off);

    // The same key without a fullscreen view has no find bar to open, so it goes to the transcript
    // sheet hook.
    int sheets = 0;
    app_hooks(ctx).transcript_sheet_open = [&](AppState&) { ++sheets; };
    route(key_event(KeyCode::character(U'/'), console::MOD_ALT), false);
    EXPECT_EQ(sheets, 1);
    EXPECT_TRUE(dispatched.empty());
}

TEST_F(RouteFixture, MissingKeyHandlingSaysSo) {
    // With no dispatcher the key still yields a None effect, and the person is told in the
    // transcript.
    app_hooks(ctx).key_event_dispatch = nullptr;
    auto [effect, redraw] = route(key_event(KeyCode::character(U'a')));
    EXPECT_TRUE(effect_is(effect, AppEffectKind::None));
    ASSERT_FALSE(ctx.state->transcript.empty());
    EXPECT_NE(ctx.state->transcript.back().find("key handling is not available yet"), std::string::npos);
}

} // namespace
} // namespace quarnel::app
