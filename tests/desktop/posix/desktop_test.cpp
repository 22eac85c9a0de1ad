// The headless desktop: classes, window values, destruction order, the
// per-thread queues, dialogs from templates, dialog keys and user actions.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "desktop/desktop.h"

namespace rurida::desktop {
namespace {

// Tests a headless desktop by comparing the messages its procedures receive with the calls and
// posts made. The window and dialog procedures append to one global list, which SetUp empties and
// many tests clear again just before the step they examine. Sent messages reach a procedure at
// once, while posted ones wait until drain() takes them from the calling thread's queue. The list
// has no lock, so a test that starts a second thread joins it before reading the list. Registered
// classes outlive a test, but its windows are destroyed in TearDown.
struct Seen {
    Handle window;
    std::uint32_t message;
    WParam wparam;
    LParam lparam;
    std::uintptr_t value0;  // window value 0 at the time
};
// Shared by both recording procedures, so the order of entries is also the order across different
// windows.
std::vector<Seen> seen;

// Records first and then runs the default processing, so messages sent from inside that processing
// are listed after the one that caused them. Window value 0 is read here because it is gone once
// the window has been destroyed.
LResult recording_proc(Handle window, std::uint32_t message, WParam wparam, LParam lparam) {
    seen.push_back({window, message, wparam, lparam, get_window_value(window, 0)});
    return default_window_proc(window, message, wparam, lparam);
}

// Answers WM_CREATE with -1, which makes create_window give up and return 0.
LResult refusing_proc(Handle window, std::uint32_t message, WParam wparam, LParam lparam) {
    if (message == WM_CREATE) return -1;
    return default_window_proc(window, message, wparam, lparam);
}

// Returns 1 for WM_INITDIALOG, which leaves the initial focus to the dialog code, and 0 for the
// rest, which marks them as not handled. The value field is always 0 here because no test reads it
// for a dialog.
LResult recording_dialog_proc(Handle dialog, std::uint32_t message, WParam wparam, LParam lparam) {
    seen.push_back({dialog, message, wparam, lparam, 0});
    return message == WM_INITDIALOG ? 1 : 0;
}

// Key under which the menu and dialog resources are added; windows and dialogs must be created
// with the same value to find them.
constexpr std::uintptr_t kInstance = 0x5150;

// The numbers 7 and 9 are the command ids that arrive in WM_COMMAND; 8 is left free so that a test
// can pick an item that does not exist.
const MenuItem kFileItems[] = {{"&Open", 7, nullptr, 0}, {"&Quit", 9, nullptr, 0}};
const MenuItem kBar[] = {{"&File", 0, kFileItems, 2}};
const MenuTemplate kMenu = {kBar, 1};

// Positions and sizes are in dialog units, not pixels. The order matters: it becomes the order of
// the child windows and of the Tab key. Only the label lacks WS_TABSTOP, so Tab visits 100, 101
// and IDCANCEL.
const DialogItem kItems[] = {
    {"STATIC", "Label", ID_NONE, SS_LEFT | WS_GROUP | WS_VISIBLE, 2, 15, 48, 8},
    {"EDIT", "", 100, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP | WS_VISIBLE, 52, 15, 97, 12},
    {"EDIT", "", 101, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP | WS_VISIBLE, 52, 36, 46, 12},
    {"BUTTON", "CANCEL", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 60, 131, 40, 14},
};
// WS_CHILD makes a parent necessary, and the absence of WS_VISIBLE leaves the dialog hidden until
// a test shows it. The last number must match the number of entries in kItems.
const DialogTemplate kDialog = {WS_CHILD | DS_SETFONT, 0, 0, 0, 160, 151, "", 8, "MS Sans Serif", kItems, 4};

class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        seen.clear();
        ASSERT_TRUE(add_menu_resource(kInstance, "TestMenu", &kMenu));
        ASSERT_TRUE(add_dialog_resource(kInstance, "TestDialog", &kDialog));
        // The class survives from one test to the next, and registering the same name twice fails,
        // so it is registered only when absent.
        if (!class_info("TestFrame")) {
            ASSERT_NE(register_class({.procedure = recording_proc, .window_bytes = 8, .instance = kInstance,
                                      .menu_name = "TestMenu", .class_name = "TestFrame"}),
                      0u);
        }
    }
    // Some tests have already destroyed their windows; destroy_window just returns false for
    // those. The queue is emptied afterwards so that no message leaks into the next test on this
    // thread.
    void TearDown() override {
        for (Handle h : made) destroy_window(h);
        drain();
    }
    // Passes no menu, so the window takes the one named by its class. The handle is kept for
    // TearDown even if the test destroys the window itself.
    Handle frame(const char* title = "Frame") {
        const Handle h = create_window(0, "TestFrame", title, WS_CAPTION | WS_SYSMENU, CW_USEDEFAULT, 0,
                                       0, 0, 0, nullptr, kInstance, 0);
        made.push_back(h);
        return h;
    }
    // Takes every queued message and handles it as a message loop with a dialog would.
    static void drain(Handle dialog = 0) {
        Message m;
        while (peek_message(m, PM_REMOVE)) {
            // The dialog gets the first chance at each message. One it has used must not be
            // translated or dispatched as well, or the key would act twice.
            if (!is_dialog_message(dialog, m)) {
                translate_message(m);
                dispatch_message(m);
            }
        }
    }
    // Picks one window's messages out of the shared list and keeps their order.
    static std::vector<std::uint32_t> messages_to(Handle h) {
        std::vector<std::uint32_t> out;
        for (const Seen& s : seen) {
            if (s.window == h) out.push_back(s.message);
        }
        return out;
    }
    std::vector<Handle> made;
};

TEST_F(DesktopTest, RegistrationRefusesBadClassesAndDuplicatesAndCanBeRetried) {
    EXPECT_EQ(register_class({.procedure = nullptr, .class_name = "NoProc"}), 0u);
    EXPECT_EQ(register_class({.procedure = recording_proc, .class_name = ""}), 0u);
    EXPECT_EQ(register_class({.procedure = recording_proc, .window_bytes = -4, .class_name = "Neg"}), 0u);
    EXPECT_FALSE(class_info("NoProc") || class_info("Neg"));
    EXPECT_EQ(register_class({.procedure = refusing_proc, .class_name = "TestFrame"}), 0u)
        << "a second class of the same name";
    // The refused duplicate named another procedure; the first registration must still be in
    // force.
    EXPECT_EQ(class_info("TestFrame")->attributes.procedure, &recording_proc);

    const Handle h = frame();
    EXPECT_FALSE(unregister_class("TestFrame")) << "a window still uses it";
    // Predefined control classes cannot be removed.
    EXPECT_FALSE(unregister_class("BUTTON"));
    destroy_window(h);
    // With its last window gone the class can be removed, and the name can then be registered
    // afresh.
    EXPECT_TRUE(unregister_class("TestFrame"));
    EXPECT_NE(register_class({.procedure = recording_proc, .window_bytes = 8, .instance = kInstance,
                              .menu_name = "TestMenu", .class_name = "TestFrame"}),
              0u);
}

// The class asks for 8 extra bytes. Where pointers are 8 bytes wide, two of them at offsets 0 and
// 4 would overlap in plain memory, yet code written for 4-byte pointers uses just these offsets.
// Each offset therefore has to act as a slot of its own that holds a full pointer.
TEST_F(DesktopTest, WindowValuesAtOffsetsZeroAndFourHoldWholePointers) {
    const Handle h = frame();
    int a = 0, b = 0;
    const auto pa = reinterpret_cast<std::uintptr_t>(&a);
    const auto pb = reinterpret_cast<std::uintptr_t>(&b);
    EXPECT_EQ(set_window_value(h, 0, pa), 0u);
    EXPECT_EQ(set_window_value(h, 4, pb), 0u);
    EXPECT_EQ(get_window_value(h, 0), pa);
    EXPECT_EQ(get_window_value(h, 4), pb);
    EXPECT_EQ(set_window_value(h, 4, 0), pb) << "returns the previous value";

    // -4 lies before the extra bytes, 2 is not a multiple of four, and 8 and 12 lie past the 8
    // bytes the class asked for.
    for (std::int32_t bad : {-4, 2, 8, 12}) {
        EXPECT_EQ(set_window_value(h, bad, 1), 0u) << bad;
        EXPECT_EQ(get_window_value(h, bad), 0u) << bad;
    }
    // The rejected writes must not have touched the neighbouring valid slot.
    EXPECT_EQ(get_window_value(h, 0), pa);
    EXPECT_EQ(get_window_value(0x7FFFFFFF, 0), 0u);
}

TEST_F(DesktopTest, CreationSendsCreateAndTakesTheClassMenuAndARefusedCreateLeavesNothing) {
    const Handle h = frame("Title");
    ASSERT_NE(h, 0u);
    EXPECT_EQ(messages_to(h), std::vector<std::uint32_t>{WM_CREATE});
    EXPECT_EQ(window_menu(h), &kMenu);
    EXPECT_EQ(window_text(h), "Title");
    EXPECT_FALSE(is_visible(h));

    if (!class_info("Refusing")) {
        ASSERT_NE(register_class({.procedure = refusing_proc, .class_name = "Refusing"}), 0u);
    }
    // Compared before and after, so that a half-made window left behind by the refused WM_CREATE
    // would show up as one more.
    const std::size_t before = top_level_windows().size();
    EXPECT_EQ(create_window(0, "Refusing", "", 0, 0, 0, 0, 0, 0, nullptr, kInstance, 0), 0u);
    EXPECT_EQ(top_level_windows().size(), before);
    EXPECT_EQ(create_window(0, "NoSuchClass", "", 0, 0, 0, 0, 0, 0, nullptr, kInstance, 0), 0u);
    EXPECT_EQ(create_window(0, "TestFrame", "", WS_CHILD, 0, 0, 0, 0, 0, nullptr, kInstance, 0), 0u)
        << "a child needs a parent";
}

// The parent hears WM_DESTROY before its descendants, so its handler can still reach its own data.
// The handles become invalid only once the whole call is done.
TEST_F(DesktopTest, DestroySendsDestroyParentFirstWhileTheParentStillHasItsValues) {
    const Handle parent = frame();
    const Handle child = create_window(0, "TestFrame", "", WS_CHILD, 0, 0, 10, 10, parent, nullptr,
                                       kInstance, 0);
    const Handle grandchild = create_window(0, "TestFrame", "", WS_CHILD, 0, 0, 5, 5, child, nullptr,
                                            kInstance, 0);
    ASSERT_NE(grandchild, 0u);
    set_window_value(parent, 0, 42);
    // Drops the three WM_CREATE entries, leaving just the destruction messages to count.
    seen.clear();

    EXPECT_TRUE(destroy_window(parent));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].window, parent);
    EXPECT_EQ(seen[1].window, child);
    EXPECT_EQ(seen[2].window, grandchild);
    for (const Seen& s : seen) EXPECT_EQ(s.message, WM_DESTROY);
    EXPECT_EQ(seen[0].value0, 42u) << "values are readable during WM_DESTROY";
    EXPECT_FALSE(is_window(parent) || is_window(child) || is_window(grandchild));
    EXPECT_FALSE(destroy_window(parent));
}

// The button only posts WM_SYSCOMMAND. When that is dispatched, default processing turns it into
// WM_CLOSE, and the default handling of WM_CLOSE destroys the window, which sends WM_DESTROY.
TEST_F(DesktopTest, CloseBoxGoesThroughDefaultProcessingToDestruction) {
    const Handle h = frame();
    EXPECT_TRUE(press_close_box(h));
    EXPECT_TRUE(is_window(h)) << "nothing happens before the message is dispatched";
    drain();
    EXPECT_EQ(messages_to(h), (std::vector<std::uint32_t>{WM_CREATE, WM_SYSCOMMAND, WM_CLOSE, WM_DESTROY}));
    EXPECT_FALSE(is_window(h));

    const Handle plain = create_window(0, "TestFrame", "", WS_CAPTION, 0, 0, 0, 0, 0, nullptr, kInstance, 0);
    made.push_back(plain);
    EXPECT_FALSE(press_close_box(plain)) << "no system menu, no close box";
}

TEST_F(DesktopTest, EachThreadHasItsOwnQueueAndPostsReachTheWindowsOwner) {
    const Handle h = frame();
    // Starts at a value the queue cannot plausibly have, so that the 1 expected later must come
    // from the thread.
    std::size_t other_queue = 99;
    std::thread poster([&] {
        post_message(h, WM_USER, 1, 0);  // for the window's owner, this thread
        post_message(0, WM_USER, 2, 0);  // for the poster's own queue
        other_queue = queued_messages();
        Message m;
        // Empties the poster's own queue before the thread ends.
        while (peek_message(m, PM_REMOVE)) {
        }
    });
    poster.join();
    EXPECT_EQ(other_queue, 1u);

    post_quit_message(3);
    Message m;
    ASSERT_TRUE(peek_message(m, PM_NOREMOVE));
    // The two are the WM_USER posted by the other thread and the WM_QUIT of this one. The join
    // above guarantees that WM_USER came first.
    EXPECT_EQ(queued_messages(), 2u) << "a peek without PM_REMOVE leaves the message";
    ASSERT_TRUE(peek_message(m, PM_REMOVE));
    EXPECT_EQ(m.window, h);
    EXPECT_EQ(m.message, WM_USER);
    EXPECT_EQ(m.wparam, 1u);
    ASSERT_TRUE(peek_message(m, PM_REMOVE));
    EXPECT_EQ(m.window, 0u);
    EXPECT_EQ(m.message, WM_QUIT);
    // WM_QUIT belongs to no window and carries the exit code in wparam.
    EXPECT_EQ(m.wparam, 3u);
    EXPECT_FALSE(peek_message(m, PM_REMOVE));
    EXPECT_FALSE(post_message(0x7FFFFFF0, WM_USER, 0, 0)) << "unknown window";
}

// A call from a foreign thread is turned down rather than handed over: the send returns 0, the
// destroy returns false and the focus call returns 0, with no procedure run.
TEST_F(DesktopTest, ProceduresRunOnlyOnTheOwningThread) {
    const Handle h = frame();
    seen.clear();
    // Starts true, so the false expected below must be the answer of destroy_window.
    bool destroyed = true;
    std::thread other([&] {
        EXPECT_EQ(send_message(h, WM_USER, 0, 0), 0);
        destroyed = destroy_window(h);
        EXPECT_EQ(set_focus(h), 0u);
    });
    other.join();
    EXPECT_FALSE(destroyed);
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(is_window(h));
}

TEST_F(DesktopTest, DialogFromTemplateHasItsControlsInPixelsAndFocusOnTheFirstTabStop) {
    const Handle parent = frame();
    seen.clear();
    const Handle dialog = create_dialog(kInstance, "TestDialog", parent, recording_dialog_proc, 77);
    ASSERT_NE(dialog, 0u);
    EXPECT_EQ(parent_window(dialog), parent);
    // "MS Sans Serif" 8: 6 x 13 pixels per 4 x 8 dialog units.
    const Rect r = window_rect(dialog);
    // Horizontally 160 * 6 / 4 = 240; for the edit field below, 52 * 6 / 4 = 78 and 46 * 6 / 4 =
    // 69.
    EXPECT_EQ(r.width, 240);
    EXPECT_EQ(r.height, 245);  // 151 * 13 / 8 = 245.4
    const Rect edit = window_rect(dialog_item(dialog, 101));
    EXPECT_EQ(edit.x, 78);
    EXPECT_EQ(edit.y, 59);  // 36 * 13 / 8 = 58.5, rounded up
    EXPECT_EQ(edit.width, 69);
    EXPECT_EQ(edit.height, 20);  // 12 * 13 / 8 = 19.5
    EXPECT_EQ(map_dialog_rect(dialog, Rect{0, 0, 160, 151}).height, 245);

    const std::vector<Handle> controls = child_windows(dialog);
    // Children come in template order: index 0 is the label and index 3 the button.
    ASSERT_EQ(controls.size(), 4u);
    EXPECT_EQ(control_id(controls[0]), ID_NONE);
    EXPECT_EQ(window_text(controls[0]), "Label");
    EXPECT_EQ(window_class_name(controls[3]), "BUTTON");
    EXPECT_TRUE(set_dialog_item_text(dialog, 100, "hello"));
    EXPECT_EQ(dialog_item_text(dialog, 100), "hello");
    EXPECT_FALSE(set_dialog_item_text(dialog, 555, "x"));

    // The parent records into the same list, so a count of one also shows that creating the dialog
    // sent the frame's procedure nothing.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, WM_INITDIALOG);
    // WM_INITDIALOG names the control about to get the focus in wparam and the caller's own value,
    // 77, in lparam.
    EXPECT_EQ(seen[0].wparam, dialog_item(dialog, 100));
    EXPECT_EQ(seen[0].lparam, 77);
    EXPECT_EQ(focus(), dialog_item(dialog, 100));
    EXPECT_FALSE(is_visible(dialog)) << "the template has no WS_VISIBLE";

    EXPECT_EQ(create_dialog(kInstance, "NoTemplate", parent, recording_dialog_proc, 0), 0u);
    EXPECT_EQ(create_dialog(kInstance, "TestDialog", 0, recording_dialog_proc, 0), 0u)
        << "a child dialog needs a parent";
    EXPECT_EQ(system_metric(SM_CYCAPTION), 19);
    EXPECT_EQ(system_metric(SM_CYMENU), 19);
}

TEST_F(DesktopTest, DialogMessagesTurnEscapeIntoCancelAndTabIntoTheNextControl) {
    const Handle parent = frame();
    const Handle dialog = create_dialog(kInstance, "TestDialog", parent, recording_dialog_proc, 0);
    show_window(parent, SW_SHOW);
    show_window(dialog, SW_SHOW);
    seen.clear();

    const Handle first = dialog_item(dialog, 100);
    EXPECT_TRUE(is_dialog_message(dialog, Message{first, WM_KEYDOWN, VK_ESCAPE, 0}));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, WM_COMMAND);
    // Escape is reported just as a click on the cancel button would be: id in the low word,
    // notification in the high word, and the button's handle in lparam.
    EXPECT_EQ(seen[0].wparam, make_wparam(IDCANCEL, BN_CLICKED));
    EXPECT_EQ(seen[0].lparam, static_cast<LParam>(dialog_item(dialog, IDCANCEL)));

    set_focus(first);
    EXPECT_TRUE(is_dialog_message(dialog, Message{first, WM_KEYDOWN, VK_TAB, 0}));
    EXPECT_EQ(focus(), dialog_item(dialog, 101));
    // From 101 the first Tab reaches the cancel button and the second returns to 100. The focus is
    // asked for anew each time, since the key must go to the control that has it now.
    is_dialog_message(dialog, Message{focus(), WM_KEYDOWN, VK_TAB, 0});
    is_dialog_message(dialog, Message{focus(), WM_KEYDOWN, VK_TAB, 0});
    EXPECT_EQ(focus(), first) << "Tab wraps past the last tab stop; labels are skipped";

    seen.clear();
    EXPECT_FALSE(is_dialog_message(dialog, Message{parent, WM_KEYDOWN, VK_ESCAPE, 0}))
        << "the frame is not part of the dialog";
    EXPECT_FALSE(is_dialog_message(dialog, Message{0, WM_QUIT, 0, 0}));
    EXPECT_TRUE(seen.empty());
}

TEST_F(DesktopTest, UserActionsArriveAsTheirCommands) {
    const Handle parent = frame();
    const Handle dialog = create_dialog(kInstance, "TestDialog", parent, recording_dialog_proc, 0);
    const Handle cancel = dialog_item(dialog, IDCANCEL);
    EXPECT_FALSE(press_button(cancel)) << "not visible yet";
    EXPECT_FALSE(press_button(dialog_item(dialog, 100))) << "an edit field is no button";
    show_window(parent, SW_SHOW);
    show_window(dialog, SW_SHOW);
    EXPECT_EQ(focus(), parent) << "a frame that appears takes the focus";
    seen.clear();

    // Pressed from another thread, as a presenter would.
    std::thread presenter([&] {
        EXPECT_TRUE(press_button(cancel));
        // Item 9 is in the template's submenu; 8 is not in the menu at all and so posts nothing.
        EXPECT_TRUE(pick_menu_item(parent, 9));
        EXPECT_FALSE(pick_menu_item(parent, 8));
        // Queues only the key. It becomes a cancel command later, when drain() passes it to
        // is_dialog_message.
        EXPECT_TRUE(type_key(dialog_item(dialog, 101), VK_ESCAPE));
    });
    presenter.join();
    // All three actions were merely queued for the owning thread, so no procedure has run yet.
    EXPECT_TRUE(seen.empty());
    drain(dialog);

    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].window, dialog);
    EXPECT_EQ(seen[0].message, WM_COMMAND);
    EXPECT_EQ(seen[0].wparam, make_wparam(IDCANCEL, BN_CLICKED));
    EXPECT_EQ(seen[0].lparam, static_cast<LParam>(cancel));
    EXPECT_EQ(seen[1].window, parent);
    EXPECT_EQ(seen[1].message, WM_COMMAND);
    // A menu command has a zero high word and a zero lparam, unlike the button's command, which
    // carries its handle.
    EXPECT_EQ(seen[1].wparam, 9u);
    EXPECT_EQ(seen[1].lparam, 0);
    EXPECT_EQ(seen[2].window, dialog);
    EXPECT_EQ(seen[2].wparam, make_wparam(IDCANCEL, BN_CLICKED));
}

// Tests only that the counter rises, not by how much, so one change may count as several steps.
TEST_F(DesktopTest, RevisionGrowsWithWhatAPresenterShows) {
    const Handle h = frame();
    std::uint64_t r = revision();
    set_window_text(h, "new");
    EXPECT_GT(revision(), r);
    r = revision();
    show_window(h, SW_SHOW);
    EXPECT_GT(revision(), r);
    r = revision();
    static_cast<void>(get_window_value(h, 0));
    static_cast<void>(window_text(h));
    EXPECT_EQ(revision(), r) << "reading changes nothing";
}

}  // namespace
}  // namespace rurida::desktop
