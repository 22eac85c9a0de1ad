// The blocking calls against a YMODEM peer in a second thread: progress
// reports, messages, cancels and the statistics window around the loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop/desktop.h"
#include "driver/peer.h"
#include "link/port.h"
#include "support/pair.h"

namespace rurida::test {
namespace {

using namespace desktop;
namespace fs = std::filesystem;

// Runs blocking file transfers on this thread against a YMODEM peer that serves the other port of
// a pair. During a call, the transfer loop invokes a callback that stores each progress report in
// the current test's recorder, and that recorder may also cancel or act as the user. Afterwards
// the tests compare both ends' results, the reports, the files, the message queue and the port's
// flags. Callbacks reach the recorder through a global pointer, which the fixture sets before each
// test and clears after it.
constexpr std::int32_t kPort = 30;
constexpr std::int32_t kPeerPort = 31;
constexpr std::int32_t kYmodem = XFER_PROTO_YMODEM;
// 640 bytes a tick: the elapsed ticks of a file grow while it moves.
constexpr const char* kPacedLine = "rate=11520";

// One callback invocation, copied at that moment, since the name and the control block go on
// changing during the transfer. Both block fields are -1 when there was no block to read, as with
// the plain callback.
struct Report {
    std::int32_t name_changed;
    std::string display_name;
    std::int32_t byte_count, block_number, error_count, rate;
    std::int32_t elapsed_ticks, start_offset;
    bool window_shown;
};

// Callbacks are plain functions: they record into the test that runs.
struct Recorder {
    std::vector<Report> reports;
    // Counted from 0 over the current contents of reports; -1 matches no report, so nothing is
    // cancelled.
    int cancel_at = -1;                           // report number whose answer is nonzero
    void (*on_report)(std::size_t index) = nullptr;  // acts as the user or the application
};
// Must point to a live Recorder whenever a transfer with a callback runs; record() does not check
// it.
Recorder* recorder = nullptr;

// Common body of both callbacks. It stores the report first, then lets on_report act, and answers
// last, so an action already finds its own report in the list. A nonzero answer asks the transfer
// to stop.
std::int32_t record(std::int32_t name_changed, const char* display_name, std::int32_t byte_count,
                    std::int32_t block_number, std::int32_t error_count, std::int32_t rate,
                    const XferControlBlock* block) {
    // Looked up on each report, because the statistics window may come or go during the call.
    const PortState* state = link::port_state(kPort);
    recorder->reports.push_back({name_changed, display_name, byte_count, block_number, error_count, rate,
                                 block != nullptr ? block->elapsed_ticks : -1,
                                 block != nullptr ? block->start_offset : -1,
                                 state != nullptr && state->dialog != 0});
    const std::size_t index = recorder->reports.size() - 1;
    if (recorder->on_report != nullptr) recorder->on_report(index);
    return static_cast<int>(index) == recorder->cancel_at ? 1 : 0;
}

std::int32_t RURIDA32_CALL plain_callback(std::int32_t name_changed, const char* display_name, std::int32_t byte_count,
                                         std::int32_t block_number, std::int32_t error_count, std::int32_t rate) {
    return record(name_changed, display_name, byte_count, block_number, error_count, rate, nullptr);
}

std::int32_t RURIDA32_CALL extended_callback(std::int32_t name_changed, const char* display_name,
                                            std::int32_t byte_count, std::int32_t block_number,
                                            std::int32_t error_count, std::int32_t rate,
                                            XferControlBlock* block) {
    return record(name_changed, display_name, byte_count, block_number, error_count, rate, block);
}

// An application window of the calling thread that records what reaches it,
// except the notice a real desktop sends every window of an application
// whose activation changes (when the statistics frame is shown or goes).
constexpr std::uint32_t WM_ACTIVATEAPP_NOTICE = 0x001C;
// Filled by app_proc when a message is dispatched, so it tells dispatched messages from those the
// transfer loop consumed.
std::vector<Message> app_messages;
LResult app_proc(Handle window, std::uint32_t message, WParam wparam, LParam lparam) {
    if (message != WM_ACTIVATEAPP_NOTICE) app_messages.push_back(Message{window, message, wparam, lparam});
    return default_window_proc(window, message, wparam, lparam);
}

class DriverTest : public ::testing::Test {
protected:
    // The in and out directories keep received files apart from their sources. The two files
    // differ in size and in pattern seed, so mixed-up contents would be noticed.
    void SetUp() override {
        recorder = &rec;
        app_messages.clear();
        fs::create_directories(dir.file("in/"));
        fs::create_directories(dir.file("out/"));
        first = pattern_bytes(5000, 1);
        second = pattern_bytes(3000, 2);
        write_file(dir.file("out/first.bin"), first);
        write_file(dir.file("out/second.bin"), second);
    }
    // Leftover messages are taken without being dispatched, so a forgotten WM_QUIT cannot cancel
    // the next test's transfer.
    void TearDown() override {
        if (app_window != 0) destroy_window(app_window);
        Message m;
        while (peek_message(m, PM_REMOVE)) {
        }
        recorder = nullptr;
    }
    Handle make_app_window() {
        if (!class_info("DriverTestApp")) {
            // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
            // value.
            EXPECT_NE(register_class({.procedure = app_proc, .class_name = "DriverTestApp"}), 0u);
        }
        app_window = create_window(0, "DriverTestApp", "app", WS_CAPTION, 0, 0, 10, 10, 0, nullptr, 0, 0);
        // Drops the messages that creating the window caused, so tests count only what they post.
        app_messages.clear();
        return app_window;
    }
    static std::uint32_t port_flags() { return link::port_state(kPort)->flags; }
    // Tests compare this count before and after a call instead of expecting zero.
    static std::size_t statistics_frames() {
        std::size_t n = 0;
        for (Handle h : top_level_windows()) n += window_class_name(h) == "ZelkXferWClass";
        return n;
    }

    ScratchDir dir{"driver"};
    std::string first, second;
    Recorder rec;
    Handle app_window = 0;
};

TEST_F(DriverTest, UnknownPortGivesFiveWithoutReportOrWindow) {
    const std::size_t windows = top_level_windows().size();
    // A marker for this thread's queue: if the refused calls had run their message loop, it would
    // be gone.
    post_message(0, WM_USER, 0, 0);
    EXPECT_EQ(zelkxfer_sfiles(4711, XFER_RECEIVE, kYmodem, dir.file("in/").c_str(), extended_callback),
              XFER_CANCELLED);
    EXPECT_EQ(zelkxfer_files(4711, XFER_SEND, kYmodem, dir.file("out/*").c_str(), plain_callback),
              XFER_CANCELLED);
    EXPECT_TRUE(rec.reports.empty());
    EXPECT_EQ(top_level_windows().size(), windows);
    EXPECT_EQ(queued_messages(), 1u) << "no message was taken";
}

// Receives two files and checks every report against the one before it. The paced line makes the
// tick count grow, which the rate check needs.
TEST_F(DriverTest, ReceivedBatchIsReportedFileByFileWithDisplayNamesAndRates) {
    Peer peer(kPort, kPeerPort, XFER_SEND, kYmodem, dir.file("out/*.bin"), kPacedLine);
    EXPECT_EQ(zelkxfer_sfiles(kPort, XFER_RECEIVE, kYmodem, dir.file("in/").c_str(), extended_callback),
              XFER_COMPLETE);
    EXPECT_EQ(peer.finish(), XFER_COMPLETE);

    ASSERT_FALSE(rec.reports.empty());
    // The first step leaves the directory as the name: it differs from the
    // empty previous copy by its first byte, "/" (previous minus current).
    EXPECT_EQ(rec.reports[0].name_changed, -'/');
    EXPECT_EQ(rec.reports[0].display_name, "");

    std::vector<std::string> names;
    bool truncation_seen = false;
    for (std::size_t i = 0; i < rec.reports.size(); ++i) {
        const Report& r = rec.reports[i];
        SCOPED_TRACE("report " + std::to_string(i) + " of " + r.display_name);
        if (r.name_changed != 0) {
            names.push_back(r.display_name);
        } else {
            // The very first report always has a changed name, so there is a previous one to
            // compare with.
            ASSERT_GT(i, 0u);
            EXPECT_EQ(r.display_name, rec.reports[i - 1].display_name);
            // A finished file's counters are reset by the engine; they must
            // not be reported against it.
            EXPECT_GE(r.byte_count, rec.reports[i - 1].byte_count);
        }
        // Within the first tick the elapsed time is 0; it counts as 1 to avoid dividing by zero.
        const std::int64_t ticks = r.elapsed_ticks != 0 ? r.elapsed_ticks : 1;
        const std::int64_t moved = static_cast<std::int64_t>(r.byte_count) - r.start_offset;
        // The division truncates before the multiplication by 18. With 1024 bytes in 3 ticks, 1024
        // / 3 = 341 and 341 * 18 = 6138, while multiplying first would give 6144.
        EXPECT_EQ(r.rate, moved / ticks * 18);
        if (moved * 18 / ticks != moved / ticks * 18) truncation_seen = true;
    }
    // The empty name from the directory step, then one name for each file.
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "");
    std::sort(names.begin() + 1, names.end());  // in the order the directory lists them
    EXPECT_EQ(names[1], "first.bin");
    EXPECT_EQ(names[2], "second.bin");
    EXPECT_TRUE(truncation_seen) << "some report must tell per-tick truncation from a plain ratio";
    // Compared inside EXPECT_TRUE, so a mismatch does not print the whole contents.
    EXPECT_TRUE(read_file(dir.file("in/first.bin")) == first);
    EXPECT_TRUE(read_file(dir.file("in/second.bin")) == second);
}

TEST_F(DriverTest, SendingReportsThePatternsLastComponentAndNullCallbacksStillRunToTheEnd) {
    {
        // The inner blocks end the first peer's life before the second one is built on the same
        // two ports.
        Peer peer(kPort, kPeerPort, XFER_RECEIVE, kYmodem, dir.file("in/"));
        EXPECT_EQ(zelkxfer_files(kPort, XFER_SEND, kYmodem, dir.file("out/first.bin").c_str(), plain_callback),
                  XFER_COMPLETE);
        EXPECT_EQ(peer.finish(), XFER_COMPLETE);
        ASSERT_FALSE(rec.reports.empty());
        // The change flag compares the full path, which starts with "/", while the display name is
        // only its last component.
        EXPECT_EQ(rec.reports[0].name_changed, -'/');
        EXPECT_EQ(rec.reports[0].display_name, "first.bin");
        // The exhausted search then empties the name: that is reported too.
        const auto last = std::find_if(rec.reports.rbegin(), rec.reports.rend(),
                                       [](const Report& r) { return r.display_name == "first.bin"; });
        ASSERT_NE(last, rec.reports.rend());
        EXPECT_EQ(last->byte_count, 5000);
    }
    // Removed so that the check at the end can pass only if the second transfer writes the file
    // again.
    fs::remove(dir.file("in/first.bin"));
    {
        Peer peer(kPort, kPeerPort, XFER_RECEIVE, kYmodem, dir.file("in/"));
        EXPECT_EQ(zelkxfer_sfiles(kPort, XFER_SEND, kYmodem, dir.file("out/*.bin").c_str(), nullptr),
                  XFER_COMPLETE);
        EXPECT_EQ(peer.finish(), XFER_COMPLETE);
    }
    EXPECT_TRUE(read_file(dir.file("in/first.bin")) == first);
    EXPECT_TRUE(read_file(dir.file("in/second.bin")) == second);
}

// The very first answer cancels. Exactly one report shows that the callback is not asked again,
// and the peer's own result shows that the cancel crossed the line.
TEST_F(DriverTest, NonzeroCallbackAnswerCancelsAtOnceAndThePeerHearsIt) {
    rec.cancel_at = 0;
    Peer peer(kPort, kPeerPort, XFER_RECEIVE, kYmodem, dir.file("in/"));
    EXPECT_EQ(zelkxfer_sfiles(kPort, XFER_SEND, kYmodem, dir.file("out/*.bin").c_str(), extended_callback),
              XFER_CANCELLED);
    EXPECT_EQ(rec.reports.size(), 1u);
    EXPECT_EQ(peer.finish(), XFER_CANCELLED);
    EXPECT_EQ(port_flags() & DL_PORT_ABORT, 0u);
}

// On a paced line the next block is on its way when a later report is
// answered: the peer must still hear the cancel, which a block receiver can
// only see between blocks.
TEST_F(DriverTest, ACancelWhileABlockIsOnTheLineStillCancelsThePeer) {
    // Several report numbers, so that the cancel falls at different points of the block exchange.
    for (const int at : {1, 2, 3, 5, 8}) {
        SCOPED_TRACE(at);
        // Report numbers come from the size of this list, so without clearing it cancel_at would
        // miss in later rounds.
        rec.reports.clear();
        rec.cancel_at = at;
        Peer peer(kPort, kPeerPort, XFER_RECEIVE, kYmodem, dir.file("in/"), kPacedLine);
        EXPECT_EQ(zelkxfer_sfiles(kPort, XFER_SEND, kYmodem, dir.file("out/*.bin").c_str(), extended_callback),
                  XFER_CANCELLED);
        EXPECT_EQ(peer.finish(), XFER_CANCELLED);
        // Removes whatever the cancelled round left behind, so each round receives into an empty
        // directory.
        fs::remove_all(dir.file("in/"));
        fs::create_directories(dir.file("in/"));
    }
}

// The message is queued before the call starts and the callback is null, so only the message can
// be the cause of the cancel.
TEST_F(DriverTest, QuitAndTheWholeCancelCommandCancelAndAreConsumed) {
    struct Case {
        const char* why;
        bool quit;
    };
    for (const Case c : {Case{"WM_QUIT", true}, Case{"WM_COMMAND wParam 2 for a window", false}}) {
        SCOPED_TRACE(c.why);
        const Handle app = make_app_window();
        if (c.quit) {
            post_quit_message(0);
        } else {
            post_message(app, WM_COMMAND, 2, 0);
        }
        Peer peer(kPort, kPeerPort, XFER_RECEIVE, kYmodem, dir.file("in/"));
        EXPECT_EQ(zelkxfer_files(kPort, XFER_SEND, kYmodem, dir.file("out/*.bin").c_str(), nullptr),
                  XFER_CANCELLED);
        EXPECT_EQ(peer.finish(), XFER_CANCELLED);
        EXPECT_EQ(queued_messages(), 0u) << "consumed, not posted again";
        EXPECT_TRUE(app_messages.empty()) << "not dispatched";
        destroy_window(app);
        // Already destroyed; zero tells TearDown that there is nothing left to destroy.
        app_window = 0;
        fs::remove_all(dir.file("in/"));
        fs::create_directories(dir.file("in/"));
    }
}

TEST_F(DriverTest, OtherMessagesAreDispatchedAndTheTransferGoesOn) {
    const Handle app = make_app_window();
    // The loop compares the whole wparam with 2. Here the low word is 2 but the high word is 1, so
    // the message goes to the window like any other.
    post_message(app, WM_COMMAND, 0x10002, 0);  // id 2 with a notification: not the cancel command
    post_message(app, WM_USER, 7, 0);
    Peer peer(kPort, kPeerPort, XFER_SEND, kYmodem, dir.file("out/*.bin"));
    EXPECT_EQ(zelkxfer_files(kPort, XFER_RECEIVE, kYmodem, dir.file("in/").c_str(), nullptr), XFER_COMPLETE);
    EXPECT_EQ(peer.finish(), XFER_COMPLETE);
    ASSERT_EQ(app_messages.size(), 2u);
    EXPECT_EQ(app_messages[0].message, WM_COMMAND);
    EXPECT_EQ(app_messages[0].wparam, 0x10002u);
    EXPECT_EQ(app_messages[1].message, WM_USER);
}

TEST_F(DriverTest, WindowIsShownWhileRunningAndGoneWithTheAbortBitClearAfter) {
    Peer peer(kPort, kPeerPort, XFER_SEND, kYmodem, dir.file("out/*.bin"), kPacedLine);
    ASSERT_EQ(FileTransferDialog(kPort, 1), 0);
    // With the window shown the application's own windows still get their messages.
    const Handle app = make_app_window();
    post_message(app, WM_USER, 1, 0);
    // Taken before the call, when the window is only switched on for the port and not yet expected
    // on screen.
    const std::size_t frames = statistics_frames();
    EXPECT_EQ(zelkxfer_sfiles(kPort, XFER_RECEIVE, kYmodem, dir.file("in/").c_str(), extended_callback),
              XFER_COMPLETE);
    EXPECT_EQ(peer.finish(), XFER_COMPLETE);
    ASSERT_FALSE(rec.reports.empty());
    for (const Report& r : rec.reports) EXPECT_TRUE(r.window_shown);
    EXPECT_EQ(statistics_frames(), frames);
    EXPECT_EQ(link::port_state(kPort)->dialog, 0u);
    EXPECT_EQ(port_flags() & DL_PORT_ABORT, 0u) << "destroying the window set it; the call clears it";
    // The setting outlives the call, unlike the window itself.
    EXPECT_NE(port_flags() & DL_PORT_WINDOW, 0u);
    ASSERT_EQ(app_messages.size(), 1u);
    EXPECT_EQ(app_messages[0].wparam, 1u);
}

// The first report switches the window off while the transfer is running. Destroying it must not
// count as a user cancel, so the call still has to complete and leave the abort bit clear.
TEST_F(DriverTest, WindowSwitchedOffDuringTheCallIsNotLeftPointingAtTheBlock) {
    Peer peer(kPort, kPeerPort, XFER_SEND, kYmodem, dir.file("out/*.bin"));
    ASSERT_EQ(FileTransferDialog(kPort, 1), 0);
    const std::size_t frames = statistics_frames();
    rec.on_report = [](std::size_t index) {
        if (index == 0) FileTransferDialog(kPort, 0);
    };
    EXPECT_EQ(zelkxfer_sfiles(kPort, XFER_RECEIVE, kYmodem, dir.file("in/").c_str(), extended_callback),
              XFER_COMPLETE);
    EXPECT_EQ(peer.finish(), XFER_COMPLETE);
    EXPECT_EQ(statistics_frames(), frames);
    EXPECT_EQ(port_flags() & DL_PORT_ABORT, 0u);
}

// The user cancels through the window at the first report; the message is
// handled by the loop a step later.
struct UserCancel {
    const char* why;
    // Returns whether the desktop accepted the action. It gets both handles because the button
    // belongs to the dialog, while the close box and the menu belong to the frame.
    bool (*act)(Handle frame, Handle dialog);
};
// Four different routes to the same cancel; the button and the menu item both have id 2.
const UserCancel kUserCancels[] = {
    {"CANCEL button", [](Handle, Handle d) { return press_button(dialog_item(d, 2)); }},
    {"Escape", [](Handle f, Handle) { return type_key(focus_of_owner(f), VK_ESCAPE); }},
    {"close box", [](Handle f, Handle) { return press_close_box(f); }},
    {"menu item C&LOSE", [](Handle f, Handle) { return pick_menu_item(f, 2); }},
};
// The case being run. on_report is a plain function pointer, so its lambda cannot capture the loop
// variable and reads this instead.
const UserCancel* user_cancel = nullptr;

TEST_F(DriverTest, UserCancelThroughTheWindowEndsWithFiveAndCancelsThePeer) {
    const std::size_t frames = statistics_frames();
    for (const UserCancel& c : kUserCancels) {
        SCOPED_TRACE(c.why);
        user_cancel = &c;
        rec.reports.clear();
        rec.on_report = [](std::size_t index) {
            // Acts once only; later reports, if there were any, would find the window already
            // cancelled.
            if (index != 0) return;
            // The dialog is a child of the statistics frame, so its parent is the frame that the
            // actions need.
            const Handle dialog = link::port_state(kPort)->dialog;
            ASSERT_NE(dialog, 0u);
            ASSERT_TRUE(user_cancel->act(parent_window(dialog), dialog));
        };
        Peer peer(kPort, kPeerPort, XFER_RECEIVE, kYmodem, dir.file("in/"), kPacedLine);
        ASSERT_EQ(FileTransferDialog(kPort, 1), 0);
        EXPECT_EQ(zelkxfer_sfiles(kPort, XFER_SEND, kYmodem, dir.file("out/*.bin").c_str(), extended_callback),
                  XFER_CANCELLED);
        EXPECT_EQ(peer.finish(), XFER_CANCELLED);
        EXPECT_EQ(rec.reports.size(), 1u) << "cancelled after the step that took the action's message";
        EXPECT_EQ(port_flags() & DL_PORT_ABORT, 0u);
        EXPECT_EQ(statistics_frames(), frames);
        // Must be zero again before the next round, whose first report looks the dialog up anew.
        EXPECT_EQ(link::port_state(kPort)->dialog, 0u);
        fs::remove_all(dir.file("in/"));
        fs::create_directories(dir.file("in/"));
    }
}

}  // namespace
}  // namespace rurida::test
