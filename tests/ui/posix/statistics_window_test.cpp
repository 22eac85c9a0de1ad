// The statistics window on the desktop: what it shows, and how each way of
// closing or cancelling it reaches the port's abort bit.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>

#include "desktop/desktop.h"
#include "link/port.h"
#include "rurida32.h"
#include "transfer/module.h"
#include "ui/field_cases.h"

namespace rurida {
namespace {

using namespace desktop;

// The two ports are the ends of one null modem, so a single call opens both, yet each keeps its
// own flags and dialog handle.
constexpr std::int32_t kPortA = 20;
constexpr std::int32_t kPortB = 21;
// SetUp does not open this port, so calls on it have no port state to work with.
constexpr std::int32_t kUnknownPort = 4711;

// The tests feed counts in through a control block and read the outcome in two places: the
// desktop's windows, and the dialog handle and flags in the port state. Input given to a window
// takes effect only once pump() has run.
class StatisticsWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The ports come first because the dialog calls find their window through the port state
        // and fail without it.
        ASSERT_EQ(dl_open_null_modem(kPortA, kPortB, nullptr), DL_OK);
        for (XferControlBlock* block : {&a, &b}) std::memset(block, 0, sizeof *block);
        a.port = kPortA;
        b.port = kPortB;
        std::strcpy(a.file_name, "/data/in/REPORT.TXT");
    }
    void TearDown() override {
        // Destroying is harmless when no window is left, so this suits tests that closed theirs
        // already. Windows and messages go before the ports, because pump() reads port A's state,
        // which must still exist then.
        ZelkXferDestroyDialog(&a);
        ZelkXferDestroyDialog(&b);
        pump();
        dl_close(kPortA);
        dl_close(kPortB);
    }
    // Dereferences without a check, so the port must be open; never use it with kUnknownPort.
    static PortState& state(std::int32_t port) { return *link::port_state(port); }
    static Handle dialog_of(std::int32_t port) { return state(port).dialog; }
    // The port keeps only the inner dialog, and the frame is found as its parent. Once the dialog
    // handle is cleared the frame can't be reached this way, so tests that close a window fetch
    // both handles first.
    static Handle frame_of(std::int32_t port) { return parent_window(dialog_of(port)); }
    static bool aborted(std::int32_t port) { return (state(port).flags & DL_PORT_ABORT) != 0; }
    // The thread's message loop as a transfer with the window runs it.
    static void pump() {
        Message m;
        while (peek_message(m, PM_REMOVE)) {
            // Read again for each message, since the one before may have destroyed or replaced the
            // dialog.
            const Handle dialog = dialog_of(kPortA);
            // The dialog gets the first chance at a message, which is how keys such as Escape
            // become dialog commands. Only what it declines is translated and dispatched, so no
            // message is handled twice. Port B's dialog is not offered its messages here.
            if (dialog == 0 || !is_dialog_message(dialog, m)) {
                translate_message(m);
                dispatch_message(m);
            }
        }
    }
    XferControlBlock a{};
    XferControlBlock b{};
};

TEST_F(StatisticsWindowTest, UnknownPortGivesMinusOneFromEveryCall) {
    XferControlBlock lost{};
    lost.port = kUnknownPort;
    // The count is compared at the end, to show that a refused create leaves no stray frame
    // behind.
    const std::size_t windows = top_level_windows().size();
    EXPECT_EQ(FileTransferDialog(kUnknownPort, 1), -1);
    EXPECT_EQ(ZelkXferCreateDialog(&lost), -1);
    EXPECT_EQ(ZelkXferUpdateDialog(&lost), -1);
    EXPECT_EQ(ZelkXferDestroyDialog(&lost), -1);
    EXPECT_EQ(top_level_windows().size(), windows);
}

TEST_F(StatisticsWindowTest, FileTransferDialogOnlySwitchesTheWindowBit) {
    // The abort bit is set beforehand so that an assignment to the whole flags word would show up
    // as a lost bit.
    state(kPortA).flags |= DL_PORT_ABORT;
    const std::uint32_t others = state(kPortA).flags & ~DL_PORT_WINDOW;
    const std::size_t windows = top_level_windows().size();
    // Any nonzero value switches the window on; 5 must set the one bit and not be stored as it is.
    EXPECT_EQ(FileTransferDialog(kPortA, 5), 0);
    EXPECT_EQ(state(kPortA).flags, others | DL_PORT_WINDOW);
    EXPECT_EQ(FileTransferDialog(kPortA, 0), 0);
    EXPECT_EQ(state(kPortA).flags, others);
    EXPECT_EQ(top_level_windows().size(), windows);
}

TEST_F(StatisticsWindowTest, TwoPortsOpenTwoTitledFramesOfOneClass) {
    ASSERT_EQ(ZelkXferCreateDialog(&a), 0);
    ASSERT_EQ(ZelkXferCreateDialog(&b), 0) << "a second registration would have failed";
    ASSERT_NE(dialog_of(kPortA), 0u);
    ASSERT_NE(dialog_of(kPortB), 0u);
    const Handle fa = frame_of(kPortA);
    const Handle fb = frame_of(kPortB);
    ASSERT_NE(fa, fb);
    EXPECT_EQ(window_text(fa), "Transfer Statistics <Port 20>");
    EXPECT_EQ(window_text(fb), "Transfer Statistics <Port 21>");
    for (Handle f : {fa, fb}) {
        EXPECT_EQ(window_class_name(f), "ZelkXferWClass");
        // 0x00C00000 for the caption, 0x00080000 for the system menu and 0x00020000 for the
        // minimise box make 0x00CA0000. WS_VISIBLE is masked out because showing the frame adds
        // it.
        EXPECT_EQ(window_style(f) & ~WS_VISIBLE, 0x00CA0000u) << "caption, system menu, minimise box";
        EXPECT_TRUE(is_visible(f));
    }
    EXPECT_TRUE(is_visible(dialog_of(kPortA)));
    // The frame keeps the block's address, so a block must outlive its window. Slots 0 and 4 each
    // return a whole pointer-sized value, so on a 64-bit host they act as keys and not as byte
    // offsets.
    EXPECT_EQ(get_window_value(fa, 0), reinterpret_cast<std::uintptr_t>(&a));
    EXPECT_EQ(get_window_value(fa, 4), dialog_of(kPortA));

    const auto info = class_info("ZelkXferWClass");
    ASSERT_TRUE(info);
    // Two slots of four bytes each, at 0 and 4.
    EXPECT_EQ(info->attributes.window_bytes, 8);
    EXPECT_EQ(info->attributes.class_bytes, 0);
    EXPECT_EQ(info->attributes.instance, transfer::module_instance());
    EXPECT_EQ(info->menu_name, "ZelkXferMenu");

    const MenuTemplate* menu = window_menu(fa);
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->count, 1u);
    EXPECT_STREQ(menu->items[0].text, "&File");
    ASSERT_EQ(menu->items[0].popup_count, 1u);
    EXPECT_STREQ(menu->items[0].popup[0].text, "C&LOSE");
    // The same id as the CANCEL button, so both arrive as the same command.
    EXPECT_EQ(menu->items[0].popup[0].id, 2u);

    // The dialog sizes the frame: 160 x 151 units are 240 x 245 pixels, plus
    // a caption and a menu bar.
    const Rect r = window_rect(fa);
    // With the font's base units of 6 by 13 pixels, the width is 160 * 6 / 4 = 240 and the height
    // 151 * 13 / 8 = 245, rounded down.
    EXPECT_EQ(r.width, 240);
    EXPECT_EQ(r.height, 245 + system_metric(SM_CYCAPTION) + system_metric(SM_CYMENU));
    EXPECT_EQ(r.y, 0);
}

TEST_F(StatisticsWindowTest, DialogTemplateHasItsElevenControls) {
    ASSERT_EQ(ZelkXferCreateDialog(&a), 0);
    const DialogTemplate* t = dialog_template(dialog_of(kPortA));
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->style & WS_CHILD);
    EXPECT_FALSE(t->style & WS_POPUP);
    EXPECT_TRUE(t->style & DS_SETFONT);
    EXPECT_EQ(t->width, 160);
    EXPECT_EQ(t->height, 151);
    EXPECT_STREQ(t->font_name, "MS Sans Serif");
    EXPECT_EQ(t->point_size, 8);
    EXPECT_STREQ(t->caption, "");

    struct Row { const char* kind; const char* text; std::int32_t id; int x, y, w, h; };
    const Row rows[] = {
        {"STATIC", "Filename", ID_NONE, 2, 15, 48, 8},      {"EDIT", "", 1617, 52, 15, 97, 12},
        {"STATIC", "Byte Count", ID_NONE, 2, 36, 48, 8},    {"EDIT", "", 1618, 52, 36, 46, 12},
        {"STATIC", "Error Count", ID_NONE, 2, 57, 48, 8},   {"EDIT", "", 1619, 52, 57, 30, 12},
        {"STATIC", "Transfer Rate", ID_NONE, 2, 79, 48, 8}, {"EDIT", "", 1620, 52, 79, 48, 12},
        {"STATIC", "File Size", ID_NONE, 2, 100, 48, 8},    {"EDIT", "", 1621, 52, 100, 48, 12},
        {"BUTTON", "CANCEL", 2, 60, 131, 40, 14},
    };
    ASSERT_EQ(t->count, std::size(rows));
    // The child windows are expected in template order, so one index serves the template, the live
    // controls and the rows.
    const std::vector<Handle> controls = child_windows(dialog_of(kPortA));
    ASSERT_EQ(controls.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const DialogItem& item = t->items[i];
        const Row& row = rows[i];
        // Edit fields start out empty, so the trace names them by their id.
        SCOPED_TRACE(row.text[0] ? row.text : std::to_string(row.id));
        // Class and geometry come from the template, in dialog units; text, id and style come from
        // the controls that were really created.
        EXPECT_STREQ(item.class_name, row.kind);
        EXPECT_EQ(window_text(controls[i]), row.text);
        EXPECT_EQ(control_id(controls[i]), row.id);
        EXPECT_EQ(item.x, row.x);
        EXPECT_EQ(item.y, row.y);
        EXPECT_EQ(item.width, row.w);
        EXPECT_EQ(item.height, row.h);
        const std::uint32_t style = window_style(controls[i]);
        EXPECT_TRUE(style & WS_VISIBLE);
        if (std::strcmp(row.kind, "STATIC") == 0) {
            EXPECT_TRUE(style & WS_GROUP);
        }
        if (std::strcmp(row.kind, "EDIT") == 0) {
            // Comparing with the full mask demands all three bits, where a plain test for nonzero
            // would pass with one.
            EXPECT_EQ(style & (WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP), WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP);
            EXPECT_FALSE(style & ES_READONLY);
        }
        if (std::strcmp(row.kind, "BUTTON") == 0) {
            EXPECT_TRUE(style & WS_TABSTOP);
        }
    }
}

TEST_F(StatisticsWindowTest, UpdateFillsTheFieldsInTheirFormats) {
    ASSERT_EQ(ZelkXferCreateDialog(&a), 0);
    const Handle dialog = dialog_of(kPortA);
    // One window serves all the cases, so an update has to replace every field, or text from the
    // row before would remain.
    for (const uitest::FieldCase& c : uitest::kFieldCases) {
        SCOPED_TRACE(c.why);
        // For 1000 bytes in 55 ticks the rate is 1000 / 55 = 18, times 18 = 324; multiplying first
        // would give 327. The resumed row has the same rate, as only 5000 - 4000 bytes count.
        uitest::load(a, c);
        ASSERT_EQ(ZelkXferUpdateDialog(&a), 0);
        uitest::expect_fields(c, [dialog](int id) { return dialog_item_text(dialog, id); }, "/data/in/REPORT.TXT");
    }
}

TEST_F(StatisticsWindowTest, UpdateWithoutAWindowDoesNothing) {
    state(kPortA).dialog = 0;
    const std::uint64_t before = revision();
    // A port without a window is no error, unlike an unknown port, so the result is 0 and not -1.
    EXPECT_EQ(ZelkXferUpdateDialog(&a), 0);
    EXPECT_EQ(revision(), before);
}

TEST_F(StatisticsWindowTest, CancelButtonEscapeAndMenuItemSetTheAbortBitAndLeaveTheWindow) {
    ASSERT_EQ(ZelkXferCreateDialog(&a), 0);
    const Handle dialog = dialog_of(kPortA);
    const Handle frame = frame_of(kPortA);
    // The lambdas capture nothing, so they convert to plain function pointers and get their
    // handles as arguments.
    struct Action { const char* why; bool (*act)(Handle frame, Handle dialog); };
    const Action actions[] = {
        {"CANCEL", [](Handle, Handle d) { return press_button(dialog_item(d, 2)); }},
        {"Escape in a field", [](Handle f, Handle) { return type_key(focus_of_owner(f), VK_ESCAPE); }},
        {"menu item C&LOSE", [](Handle f, Handle) { return pick_menu_item(f, 2); }},
    };
    for (const Action& action : actions) {
        SCOPED_TRACE(action.why);
        // Cleared for each round, so that every action has to set the bit itself and can't pass on
        // the one before.
        state(kPortA).flags &= ~DL_PORT_ABORT;
        ASSERT_TRUE(action.act(frame, dialog));
        // The action only queues a message; the bit appears when pump() has delivered it.
        EXPECT_FALSE(aborted(kPortA)) << "not before the message is handled";
        pump();
        EXPECT_TRUE(aborted(kPortA));
        // Cancelling asks the transfer to stop but leaves the window open, so the next action can
        // use the same handles.
        EXPECT_TRUE(is_window(frame));
        EXPECT_EQ(dialog_of(kPortA), dialog);
    }
    // A failed pick returns false, so the true result for id 2 above means the item was found.
    EXPECT_FALSE(pick_menu_item(frame, 3)) << "the menu has no such item";
}

TEST_F(StatisticsWindowTest, CloseBoxDestroysTheWindowSetsTheBitAndClearsTheHandle) {
    ASSERT_EQ(ZelkXferCreateDialog(&a), 0);
    // Fetched before closing, because afterwards the port's handle is 0 and leads to neither
    // window.
    const Handle frame = frame_of(kPortA);
    const Handle dialog = dialog_of(kPortA);
    ASSERT_TRUE(press_close_box(frame));
    pump();
    EXPECT_FALSE(is_window(frame));
    EXPECT_FALSE(is_window(dialog));
    EXPECT_TRUE(aborted(kPortA));
    EXPECT_EQ(dialog_of(kPortA), 0u);

    // The closing has set the bit already; clearing it shows whether the second call sets it
    // again.
    state(kPortA).flags &= ~DL_PORT_ABORT;
    EXPECT_EQ(ZelkXferDestroyDialog(&a), 0);
    EXPECT_FALSE(aborted(kPortA)) << "a later destroy finds no window and does nothing";
}

TEST_F(StatisticsWindowTest, DestroyDialogRemovesBothWindowsAndSetsTheBit) {
    ASSERT_EQ(ZelkXferCreateDialog(&a), 0);
    ASSERT_EQ(ZelkXferCreateDialog(&b), 0);
    const Handle frame = frame_of(kPortA);
    EXPECT_EQ(ZelkXferDestroyDialog(&a), 0);
    // There is no pump() before these checks: destroying takes effect inside the call, while the
    // close box goes through the message queue.
    EXPECT_FALSE(is_window(frame));
    EXPECT_EQ(dialog_of(kPortA), 0u);
    EXPECT_TRUE(aborted(kPortA));
    EXPECT_FALSE(aborted(kPortB)) << "the other port's window is untouched";
    EXPECT_TRUE(is_window(dialog_of(kPortB)));
}

TEST_F(StatisticsWindowTest, ClosingAnOlderWindowOfThePortKeepsTheNewerOnesHandle) {
    ASSERT_EQ(ZelkXferCreateDialog(&a), 0);
    const Handle older = frame_of(kPortA);
    // A second create for the same port succeeds and puts its own dialog in the port state; the
    // older frame stays open but is no longer recorded there.
    ASSERT_EQ(ZelkXferCreateDialog(&a), 0);
    const Handle newer_dialog = dialog_of(kPortA);
    ASSERT_NE(parent_window(newer_dialog), older);
    ASSERT_TRUE(press_close_box(older));
    pump();
    EXPECT_FALSE(is_window(older));
    // A closing window may clear the port's handle only if it is its own. Clearing it regardless
    // would cut the newer window off from updates and from ZelkXferDestroyDialog.
    EXPECT_EQ(dialog_of(kPortA), newer_dialog);
    EXPECT_EQ(ZelkXferDestroyDialog(&a), 0);
    EXPECT_FALSE(is_window(newer_dialog));
}

TEST_F(StatisticsWindowTest, FocusGivenToTheFrameMovesOnToTheDialog) {
    ASSERT_EQ(ZelkXferCreateDialog(&a), 0);
    const Handle dialog = dialog_of(kPortA);
    // Creating the window may have put the focus in the dialog already. Dropping it first makes
    // the next call a real change that the frame has to pass on.
    set_focus(0);
    set_focus(frame_of(kPortA));
    EXPECT_NE(focus(), frame_of(kPortA));
    // The focus may rest on the dialog or on one of its direct children, such as an edit field.
    EXPECT_TRUE(focus() == dialog || parent_window(focus()) == dialog);
}

// The class-registered mark is process-wide, so this runs in a fresh
// process of its own.
TEST_F(StatisticsWindowTest, FailedRegistrationGivesMinusOneBeforeAnyWindowAndIsRetried) {
    // This style starts the test program anew for the child, while the fast style forks and would
    // inherit a mark set by earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports only through its exit code, and 10 to 16 each name the step that failed.
    // Taking the class name first makes registration fail; the create must then return -1, clear
    // the stale handle 1234 and open no window. Once the name is free, the same call must succeed,
    // so a failure may not be remembered as registered.
    EXPECT_EXIT(
        {
            const auto other = [](Handle w, std::uint32_t m, WParam wp, LParam lp) -> LResult {
                return default_window_proc(w, m, wp, lp);
            };
            if (register_class({.procedure = other, .class_name = "ZelkXferWClass"}) == 0) std::_Exit(10);
            state(kPortA).dialog = 1234;
            const std::size_t windows = top_level_windows().size();
            if (ZelkXferCreateDialog(&a) != -1) std::_Exit(11);
            if (state(kPortA).dialog != 0) std::_Exit(12);
            if (top_level_windows().size() != windows) std::_Exit(13);
            if (!unregister_class("ZelkXferWClass")) std::_Exit(14);
            if (ZelkXferCreateDialog(&a) != 0 || dialog_of(kPortA) == 0) std::_Exit(15);
            if (window_class_name(frame_of(kPortA)) != "ZelkXferWClass") std::_Exit(16);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace rurida
