// The statistics window of RURIDA32.DLL on the real window system, reached
// only through the DLLs' own calls: the class, menu and dialog from the DLL's
// resources, the fields an update writes (read back with GetDlgItemTextA), a
// screenshot, and each way of cancelling, first as posted messages and then
// as real X input from xdotool, during a blocking transfer.
//
// Host programs (xdotool, import, convert) run through wine's start of Unix
// executables, which gives no process handle to wait on: each script ends by
// creating a file that the test waits for while it keeps its messages moving.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "rurida32.h"
#include "ui/field_cases.h"
#include "zedive32.h"

namespace {

constexpr std::int32_t kPortA = 20;
constexpr std::int32_t kPortB = 21;
constexpr const char* kClass = "ZelkXferWClass";
constexpr BYTE kCan = 0x18;
const std::string kShots = RURIDA_BINARY_DIR "/window-screenshots";

PortState* port_state(std::int32_t port) {
    const DlServices* services = dl_services(port);
    if (services == nullptr || services->find_port == nullptr) return nullptr;
    PortRecord* record = services->find_port(port);
    return record == nullptr ? nullptr : record->state;
}

HWND dialog_of(std::int32_t port) {
    const PortState* s = port_state(port);
    return s == nullptr ? nullptr : reinterpret_cast<HWND>(static_cast<std::uintptr_t>(s->dialog));
}

HWND frame_of(std::int32_t port) { return GetAncestor(dialog_of(port), GA_PARENT); }

bool aborted(std::int32_t port) { return (port_state(port)->flags & DL_PORT_ABORT) != 0; }

// The thread's message loop as a blocking transfer runs it.
void pump() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        const HWND dialog = dialog_of(kPortA);
        if (dialog == nullptr || !IsDialogMessageA(dialog, &m)) {
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
    }
}

std::string text_of(HWND window) {
    char text[256] = "";
    GetWindowTextA(window, text, sizeof text);
    return text;
}

std::string class_of(HWND window) {
    char name[64] = "";
    GetClassNameA(window, name, sizeof name);
    return name;
}

RECT rect_in(HWND window, HWND parent) {
    RECT r{};
    GetWindowRect(window, &r);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Starts `script` with the host's /bin/sh; it must use no double quotes.
bool start_host_script(const std::string& script) {
    std::string command = "/bin/sh -c \"" + script + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

// Waits for a file a host script makes at its end, pumping meanwhile.
bool wait_for_file(const std::string& path, DWORD limit_ms) {
    const ULONGLONG end = GetTickCount64() + limit_ms;
    while (GetTickCount64() < end) {
        if (exists(path)) return true;
        pump();
        Sleep(10);
    }
    return exists(path);
}

std::string host_tools_missing() {
    if (std::getenv("DISPLAY") == nullptr) return "no X display";
    for (const char* tool : {RURIDA_XDOTOOL, RURIDA_IMPORT, RURIDA_CONVERT}) {
        if (tool[0] == '\0') return "xdotool, import or convert not found at configure time";
    }
    return "";
}

// Puts the frame on top, at a place of its own near the screen's right
// edge, so that windows of other programs neither cover nor take its input.
void bring_forward(HWND frame) {
    RECT r{};
    GetWindowRect(frame, &r);
    const int x = GetSystemMetrics(SM_CXSCREEN) - (r.right - r.left) - 16;
    const int y = GetSystemMetrics(SM_CYSCREEN) - (r.bottom - r.top) - 16;
    SetWindowPos(frame, HWND_TOPMOST, x, y, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
    SetForegroundWindow(frame);
    RedrawWindow(frame, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    const ULONGLONG end = GetTickCount64() + 300;
    while (GetTickCount64() < end) {
        pump();
        Sleep(10);
    }
}

class StatisticsWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(dl_open_null_modem(kPortA, kPortB, nullptr), DL_OK);
        for (XferControlBlock* block : {&a, &b}) std::memset(block, 0, sizeof *block);
        a.port = kPortA;
        b.port = kPortB;
        std::strcpy(a.file_name, "C:\\IN\\REPORT.TXT");
        dll = GetModuleHandleA("RURIDA32.dll");
        ASSERT_NE(dll, nullptr);
    }
    void TearDown() override {
        ZelkXferDestroyDialog(&a);
        ZelkXferDestroyDialog(&b);
        pump();
        dl_close(kPortA);
        dl_close(kPortB);
    }
    XferControlBlock a{};
    XferControlBlock b{};
    HMODULE dll = nullptr;
};

TEST_F(StatisticsWindow, TwoPortsShowTwoFramesOfTheDllsOneClass) {
    XferControlBlock lost{};
    lost.port = 4711;
    EXPECT_EQ(FileTransferDialog(4711, 1), -1);
    EXPECT_EQ(ZelkXferCreateDialog(&lost), -1);
    ASSERT_EQ(ZelkXferCreateDialog(&a), 0);
    ASSERT_EQ(ZelkXferCreateDialog(&b), 0) << "the class is registered once";
    const HWND fa = frame_of(kPortA);
    const HWND fb = frame_of(kPortB);
    ASSERT_NE(fa, nullptr);
    ASSERT_NE(fb, nullptr);
    EXPECT_EQ(FindWindowA(kClass, "Transfer Statistics <Port 20>"), fa);
    EXPECT_EQ(FindWindowA(kClass, "Transfer Statistics <Port 21>"), fb);

    WNDCLASSEXA c{};
    c.cbSize = sizeof c;
    ASSERT_TRUE(GetClassInfoExA(dll, kClass, &c)) << "a class of the DLL's instance";
    EXPECT_EQ(c.style, 0u);
    EXPECT_EQ(c.cbClsExtra, 0);
    EXPECT_EQ(c.cbWndExtra, 8);
    EXPECT_STREQ(c.lpszMenuName, "ZelkXferMenu");
    EXPECT_EQ(c.hbrBackground, GetStockObject(WHITE_BRUSH));
    EXPECT_EQ(c.hIcon, LoadIconA(nullptr, IDI_APPLICATION));
    EXPECT_EQ(c.hCursor, LoadCursorA(nullptr, IDC_ARROW));

    for (const HWND f : {fa, fb}) {
        const auto style = static_cast<DWORD>(GetWindowLongA(f, GWL_STYLE));
        EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME | WS_CHILD |
                           WS_POPUP | WS_VISIBLE),
                  0x00CA0000u | WS_VISIBLE);
        EXPECT_EQ(GetWindow(f, GW_OWNER), nullptr);
        EXPECT_EQ(reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(f, GWLP_HINSTANCE)), dll);
    }
    EXPECT_EQ(GetWindowLongA(fa, 0), reinterpret_cast<LONG>(&a));
    EXPECT_EQ(GetWindowLongA(fa, 4), reinterpret_cast<LONG>(dialog_of(kPortA)));
    EXPECT_TRUE(IsWindowVisible(dialog_of(kPortA)));

    // The dialog sized the frame: its own size plus a caption and a menu bar.
    RECT frame{}, dialog{};
    GetWindowRect(fa, &frame);
    GetWindowRect(dialog_of(kPortA), &dialog);
    EXPECT_EQ(frame.top, 0);
    EXPECT_EQ(frame.right - frame.left, dialog.right - dialog.left);
    EXPECT_EQ(frame.bottom - frame.top,
              dialog.bottom - dialog.top + GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYMENU));

    const HMENU menu = GetMenu(fa);
    ASSERT_NE(menu, nullptr);
    char item[32] = "";
    ASSERT_EQ(GetMenuItemCount(menu), 1);
    GetMenuStringA(menu, 0, item, sizeof item, MF_BYPOSITION);
    EXPECT_STREQ(item, "&File");
    const HMENU file = GetSubMenu(menu, 0);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(GetMenuItemCount(file), 1);
    EXPECT_EQ(GetMenuItemID(file, 0), 2u);
    GetMenuStringA(file, 0, item, sizeof item, MF_BYPOSITION);
    EXPECT_STREQ(item, "C&LOSE");
}

// The dialog resource as the DLL holds it: a DLGTEMPLATE (not the extended
// form) and its items, each DWORD-aligned.
struct TemplateItem {
    std::string kind, text;
    DWORD style;
    int id, x, y, w, h;
};
struct DialogResource {
    DWORD style = 0;
    int w = 0, h = 0, points = 0;
    std::string menu, caption, font;
    std::vector<TemplateItem> items;
};

// A name or an ordinal (0xFFFF, then the number).
const WORD* name_or_ordinal(const WORD* p, std::string& text, WORD& ordinal) {
    text.clear();
    ordinal = 0;
    if (*p == 0xFFFF) {
        ordinal = p[1];
        return p + 2;
    }
    for (; *p != 0; ++p) text.push_back(static_cast<char>(*p));
    return p + 1;
}

DialogResource read_dialog_resource(HMODULE module) {
    DialogResource d;
    const HRSRC found = FindResourceA(module, "ZelkXferDialog", RT_DIALOG);
    if (found == nullptr) return d;
    const auto* t = static_cast<const DLGTEMPLATE*>(LockResource(LoadResource(module, found)));
    d.style = t->style;
    d.w = t->cx;
    d.h = t->cy;
    WORD ordinal = 0;
    std::string dialog_class;
    const WORD* p = name_or_ordinal(reinterpret_cast<const WORD*>(t + 1), d.menu, ordinal);
    p = name_or_ordinal(p, dialog_class, ordinal);
    p = name_or_ordinal(p, d.caption, ordinal);
    if (d.style & DS_SETFONT) {
        d.points = *p++;
        p = name_or_ordinal(p, d.font, ordinal);
    }
    for (int i = 0; i < t->cdit; ++i) {
        p = reinterpret_cast<const WORD*>((reinterpret_cast<std::uintptr_t>(p) + 3) & ~std::uintptr_t{3});
        const auto* item = reinterpret_cast<const DLGITEMTEMPLATE*>(p);
        TemplateItem out{"", "", item->style, item->id, item->x, item->y, item->cx, item->cy};
        p = name_or_ordinal(reinterpret_cast<const WORD*>(item + 1), out.kind, ordinal);
        // The predefined classes by their atoms.
        if (ordinal == 0x80) out.kind = "Button";
        if (ordinal == 0x81) out.kind = "Edit";
        if (ordinal == 0x82) out.kind = "Static";
        p = name_or_ordinal(p, out.text, ordinal);
        const WORD extra = *p++;
        p = reinterpret_cast<const WORD*>(reinterpret_cast<const BYTE*>(p) + extra);
        d.items.push_back(out);
    }
    return d;
}

struct Row {
    const char* kind;
    const char* text;
    int id;  // a label's -1 as the template's 16-bit id
    DWORD style;
    int x, y, w, h;
};
constexpr DWORD kLabel = WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT;
constexpr DWORD kField = WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL;
const Row kRows[] = {
    {"Static", "Filename", 0xFFFF, kLabel, 2, 15, 48, 8},      {"Edit", "", 1617, kField, 52, 15, 97, 12},
    {"Static", "Byte Count", 0xFFFF, kLabel, 2, 36, 48, 8},    {"Edit", "", 1618, kField, 52, 36, 46, 12},
    {"Static", "Error Count", 0xFFFF, kLabel, 2, 57, 48, 8},   {"Edit", "", 1619, kField, 52, 57, 30, 12},
    {"Static", "Transfer Rate", 0xFFFF, kLabel, 2, 79, 48, 8}, {"Edit", "", 1620, kField, 52, 79, 48, 12},
    {"Static", "File Size", 0xFFFF, kLabel, 2, 100, 48, 8},    {"Edit", "", 1621, kField, 52, 100, 48, 12},
    {"Button", "CANCEL", 2, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 60, 131, 40, 14},
};

TEST_F(StatisticsWindow, DialogResourceIsAChildTemplateOfElevenControls) {
    const DialogResource d = read_dialog_resource(dll);
    EXPECT_EQ(d.style & (WS_CHILD | WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT), DWORD{WS_CHILD | DS_SETFONT});
    EXPECT_EQ(d.w, 160);
    EXPECT_EQ(d.h, 151);
    EXPECT_EQ(d.points, 8);
    EXPECT_EQ(d.font, "MS Sans Serif");
    EXPECT_EQ(d.menu, "") << "no menu of its own";
    EXPECT_EQ(d.caption, "");
    ASSERT_EQ(d.items.size(), std::size(kRows));
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
        const Row& row = kRows[i];
        const TemplateItem& item = d.items[i];
        SCOPED_TRACE(row.text[0] ? row.text : std::to_string(row.id));
        EXPECT_EQ(lstrcmpiA(item.kind.c_str(), row.kind), 0) << item.kind;
        EXPECT_EQ(item.text, row.text);
        EXPECT_EQ(item.id, row.id);
        EXPECT_EQ(item.style, row.style);
        EXPECT_EQ(item.x, row.x);
        EXPECT_EQ(item.y, row.y);
        EXPECT_EQ(item.w, row.w);
        EXPECT_EQ(item.h, row.h);
    }
}

TEST_F(StatisticsWindow, DialogShowsItsControlsInsideTheFrame) {
    ASSERT_EQ(ZelkXferCreateDialog(&a), 0);
    const HWND dialog = dialog_of(kPortA);
    EXPECT_EQ(class_of(dialog), "#32770");
    const auto style = static_cast<DWORD>(GetWindowLongA(dialog, GWL_STYLE));
    EXPECT_TRUE(style & WS_CHILD);
    EXPECT_FALSE(style & (WS_POPUP | WS_CAPTION));
    EXPECT_EQ(GetAncestor(dialog, GA_PARENT), frame_of(kPortA));
    LOGFONTA font{};
    ASSERT_NE(GetObjectA(reinterpret_cast<HFONT>(SendMessageA(dialog, WM_GETFONT, 0, 0)), sizeof font, &font), 0);
    EXPECT_STREQ(font.lfFaceName, "MS Sans Serif");
    RECT size{0, 0, 160, 151};
    MapDialogRect(dialog, &size);
    RECT shown{};
    GetWindowRect(dialog, &shown);
    EXPECT_EQ(shown.right - shown.left, size.right);
    EXPECT_EQ(shown.bottom - shown.top, size.bottom);

    std::vector<HWND> controls;
    for (HWND c = GetWindow(dialog, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) controls.push_back(c);
    ASSERT_EQ(controls.size(), std::size(kRows));
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
        const Row& row = kRows[i];
        const HWND c = controls[i];
        SCOPED_TRACE(row.text[0] ? row.text : std::to_string(row.id));
        EXPECT_EQ(lstrcmpiA(class_of(c).c_str(), row.kind), 0) << class_of(c);
        EXPECT_EQ(text_of(c), row.text);
        EXPECT_EQ(GetDlgCtrlID(c), row.id);
        EXPECT_TRUE(IsWindowVisible(c));
        RECT units{row.x, row.y, row.x + row.w, row.y + row.h};
        MapDialogRect(dialog, &units);
        const RECT at = rect_in(c, dialog);
        EXPECT_EQ(at.left, units.left);
        EXPECT_EQ(at.top, units.top);
        EXPECT_EQ(at.right, units.right);
        EXPECT_EQ(at.bottom, units.bottom);
    }
    // Focus given to the frame moves on to the dialog's first field.
    SetFocus(frame_of(kPortA));
    EXPECT_EQ(GetFocus(), GetDlgItem(dialog, 1617));
}

// The class-registered mark is process-wide: this runs in a process of its
// own. A class of that name already in the DLL's module makes the
// registration fail; once it is gone, the next window registers it.
TEST_F(StatisticsWindow, FailedRegistrationGivesMinusOneBeforeAnyWindowAndIsRetried) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            WNDCLASSA other{};
            other.lpfnWndProc = DefWindowProcA;
            other.hInstance = dll;
            other.lpszClassName = kClass;
            if (RegisterClassA(&other) == 0) std::_Exit(10);
            port_state(kPortA)->dialog = 1234;
            if (ZelkXferCreateDialog(&a) != -1) std::_Exit(11);
            if (port_state(kPortA)->dialog != 0) std::_Exit(12);
            if (FindWindowA(kClass, "Transfer Statistics <Port 20>") != nullptr) std::_Exit(13);
            if (!UnregisterClassA(kClass, dll)) std::_Exit(14);
            if (ZelkXferCreateDialog(&a) != 0 || dialog_of(kPortA) == nullptr) std::_Exit(15);
            if (class_of(frame_of(kPortA)) != kClass) std::_Exit(16);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(StatisticsWindow, UpdateWritesTheBlockIntoTheFields) {
    EXPECT_EQ(ZelkXferUpdateDialog(&a), 0) << "no window: nothing to do";
    ASSERT_EQ(ZelkXferCreateDialog(&a), 0);
    const HWND dialog = dialog_of(kPortA);
    const auto field = [dialog](int id) {
        char text[64] = "";
        GetDlgItemTextA(dialog, id, text, sizeof text);
        return std::string(text);
    };
    for (const uitest::FieldCase& c : uitest::kFieldCases) {
        SCOPED_TRACE(c.why);
        uitest::load(a, c);
        ASSERT_EQ(ZelkXferUpdateDialog(&a), 0);
        uitest::expect_fields(c, field, "C:\\IN\\REPORT.TXT");
    }
}

// A screenshot of the whole screen with the window on it, kept under the
// build tree; its pixels must show the window drawn, with text in a field.
TEST_F(StatisticsWindow, ScreenshotShowsTheDrawnWindowWithItsFields) {
    const std::string missing = host_tools_missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    ASSERT_EQ(ZelkXferCreateDialog(&a), 0);
    a.state = 45;
    a.search.found_size = 70000;
    a.byte_count = 34816;
    a.elapsed_ticks = 55;
    a.error_count = 2;
    ASSERT_EQ(ZelkXferUpdateDialog(&a), 0);
    const HWND frame = frame_of(kPortA);
    bring_forward(frame);

    CreateDirectoryA(kShots.c_str(), nullptr);
    const std::string png = kShots + "/statistics-window.png";
    const std::string ppm = kShots + "/statistics-window.ppm";
    const std::string done = kShots + "/statistics-window.done";
    DeleteFileA(done.c_str());
    ASSERT_TRUE(start_host_script(std::string(RURIDA_IMPORT) + " -window root " + png + " && " + RURIDA_CONVERT +
                                  " " + png + " " + ppm + " && touch " + done));
    ASSERT_TRUE(wait_for_file(done, 20000)) << "import and convert did not finish";

    std::ifstream in(ppm, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, depth = 0;
    in >> magic >> width >> height >> depth;
    in.get();
    ASSERT_EQ(magic, "P6");
    ASSERT_EQ(depth, 255);
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 3);
    in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
    ASSERT_TRUE(in) << "a whole image";
    const auto pixel = [&](int x, int y) {
        const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
        return (pixels[at] << 16) | (pixels[at + 1] << 8) | pixels[at + 2];
    };

    RECT f{};
    GetWindowRect(frame, &f);
    ASSERT_GE(f.left, 0);
    ASSERT_LE(f.right, width);
    ASSERT_LE(f.bottom, height);
    std::set<int> colours;
    for (int y = f.top; y < f.bottom; ++y) {
        for (int x = f.left; x < f.right; ++x) colours.insert(pixel(x, y));
    }
    EXPECT_GE(colours.size(), 4u) << "caption, face, field and text colours";

    // The file name field: a light ground with dark text on it.
    RECT name{};
    GetWindowRect(GetDlgItem(dialog_of(kPortA), 1617), &name);
    int dark = 0, light = 0;
    for (int y = name.top + 3; y < name.bottom - 3; ++y) {
        for (int x = name.left + 3; x < name.right - 3; ++x) {
            const int p = pixel(x, y);
            const int sum = ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF);
            if (sum < 200) ++dark;
            if (sum > 600) ++light;
        }
    }
    EXPECT_GT(dark, 20) << "the name's letters";
    EXPECT_GT(light, dark) << "on the field's ground";
}

// --- cancelling during a blocking transfer ----------------------------------

// An XMODEM sender whose receiver never asks waits for it well past any of
// these tests, so only the user's cancel can end the call early.
struct Cancelling {
    const char* why;
    bool destroys;  // the window is gone at once, not only at the call's end
    void (*post)(HWND frame, HWND dialog);            // as posted messages
    std::string (*xdotool)(HWND frame, HWND dialog);  // as real input: a host script
};

POINT centre(const RECT& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// Shell functions for the input scripts. X input goes to whatever X window
// is under the pointer (or has the focus) when the server takes the event,
// whatever the window system inside wine believes, so each click first waits
// until the X window under the pointer is one of those meant: `on` takes
// their places and sizes (x y width height, one after another) and waits for
// one of them there, which holds once the frame is mapped, moved and raised
// with nothing over it; `off` waits for any other window there (a popup that
// opened). Each gives up after 10 s with a line in the log.
std::string input_functions() {
    const std::string x = RURIDA_XDOTOOL;
    return "under() { eval $(" + x + " getmouselocation --shell 2>/dev/null) && eval $(" + x +
           " getwindowgeometry --shell $WINDOW 2>/dev/null); }; "
           "meant() { while [ $# -ge 4 ]; do "
           "if [ $X -eq $1 ] && [ $Y -eq $2 ] && [ $WIDTH -eq $3 ] && [ $HEIGHT -eq $4 ]; then return 0; fi; "
           "shift 4; done; return 1; }; "
           "on() { n=0; until under && meant $@; do n=$((n + 1)); if [ $n -gt 200 ]; then "
           "echo not under the pointer: $WINDOW $X $Y $WIDTH $HEIGHT; return 1; fi; sleep 0.05; done; }; "
           "off() { n=0; until under && ! meant $@; do n=$((n + 1)); if [ $n -gt 200 ]; then "
           "echo still under the pointer: $WINDOW $X $Y $WIDTH $HEIGHT; return 1; fi; sleep 0.05; done; }; ";
}

// The places of the frame and of each of its windows that `p` is in, for
// `on` and `off`: wine gives some child windows X windows of their own, and
// the pointer reports the deepest.
std::string places_at(HWND frame, POINT p) {
    std::string places;
    for (HWND w = frame; w != nullptr;) {
        RECT r{};
        GetWindowRect(w, &r);
        for (const LONG v : {r.left, r.top, r.right - r.left, r.bottom - r.top}) places += " " + std::to_string(v);
        POINT inside = p;
        ScreenToClient(w, &inside);
        const HWND child = ChildWindowFromPointEx(w, inside, CWP_SKIPINVISIBLE);
        w = child == w ? nullptr : child;
    }
    return places;
}

std::string move_to(POINT p) {
    return std::string(RURIDA_XDOTOOL) + " mousemove --sync " + std::to_string(p.x) + " " + std::to_string(p.y);
}

// Moves the pointer to `p` and waits there until the frame is under it.
std::string point_on_frame(HWND frame, POINT p) { return move_to(p) + " && on" + places_at(frame, p); }

std::string click_on_frame(HWND frame, POINT p) {
    return point_on_frame(frame, p) + " && " + RURIDA_XDOTOOL + " click 1";
}

// The close box: the caption point nearest the right edge that the frame
// itself calls its close button.
POINT close_box(HWND frame) {
    RECT r{};
    GetWindowRect(frame, &r);
    const int y = r.top + GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION) / 2;
    for (int x = r.right - 1; x > r.left; --x) {
        if (SendMessageA(frame, WM_NCHITTEST, 0, MAKELPARAM(x, y)) == HTCLOSE) return {x - 4, y};
    }
    return {-1, -1};
}

const Cancelling kCancels[] = {
    {"CANCEL", false, [](HWND, HWND d) { PostMessageA(GetDlgItem(d, 2), BM_CLICK, 0, 0); },
     [](HWND f, HWND d) {
         RECT r{};
         GetWindowRect(GetDlgItem(d, 2), &r);
         return click_on_frame(f, centre(r));
     }},
    {"Escape in a field", false, [](HWND, HWND d) { PostMessageA(GetDlgItem(d, 1617), WM_KEYDOWN, VK_ESCAPE, 1); },
     [](HWND f, HWND d) {
         RECT r{};
         GetWindowRect(GetDlgItem(d, 1617), &r);
         // The key goes where the click put the focus: wine takes the two
         // X events in their order.
         return click_on_frame(f, centre(r)) + " && " + RURIDA_XDOTOOL + " key Escape";
     }},
    {"menu item C&LOSE", false, [](HWND f, HWND) { PostMessageA(f, WM_COMMAND, 2, 0); },
     [](HWND f, HWND) {
         RECT r{};
         GetMenuItemRect(f, GetMenu(f), 0, &r);
         // The popup opens under "&File"; its one item is its first line.
         // The pointer waits over that line until the popup covers the
         // frame there: a click before would land on the frame and shut the
         // menu.
         const POINT item{r.left + 16, r.bottom + GetSystemMetrics(SM_CYMENU) / 2 + 2};
         return click_on_frame(f, centre(r)) + " && " + move_to(item) + " && off" + places_at(f, item) + " && " +
                RURIDA_XDOTOOL + " click 1";
     }},
    {"close box", true, [](HWND f, HWND) { PostMessageA(f, WM_SYSCOMMAND, SC_CLOSE, 0); },
     [](HWND f, HWND) { return click_on_frame(f, close_box(f)); }},
};

struct CancelRun {
    const Cancelling* how = nullptr;
    bool real_input = false;
    std::string done;  // made by the input script at its end
    std::string log;   // what the input script said
    int reports = 0;
    bool acted = false;
    bool window_seen = false;
    bool timed_out = false;
    DWORD thread = 0;
    HWND frame = nullptr;
    HANDLE finished = nullptr;  // stops the watchdog
};
CancelRun* run = nullptr;

std::int32_t RURIDA32_CALL act_at_first_report(std::int32_t, const char*, std::int32_t, std::int32_t, std::int32_t,
                                              std::int32_t, XferControlBlock*) {
    ++run->reports;
    const HWND dialog = dialog_of(kPortA);
    if (run->acted || dialog == nullptr) return 0;
    run->window_seen = true;
    run->acted = true;
    const HWND frame = GetAncestor(dialog, GA_PARENT);
    run->frame = frame;
    if (!run->real_input) {
        run->how->post(frame, dialog);
        return 0;
    }
    bring_forward(frame);
    start_host_script("{ " + input_functions() + run->how->xdotool(frame, dialog) + "; } > " + run->log +
                      " 2>&1; touch " + run->done);
    return 0;
}

class Cancel : public StatisticsWindow, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        StatisticsWindow::SetUp();
        const HANDLE file = CreateFileA(kFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        const std::string data(4096, 'x');
        DWORD written = 0;
        WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
        CloseHandle(file);
    }
    void TearDown() override {
        DeleteFileA(kFile);
        StatisticsWindow::TearDown();
    }
    // What reached the far end of the line.
    static std::string line_bytes() {
        std::string bytes;
        char c = 0;
        while (dl_read(kPortB, 1, &c) == DL_OK) bytes.push_back(c);
        return bytes;
    }
    static constexpr const char* kFile = "window-cancel.bin";
};

// A guard against a cancel that never comes: it ends the call with a quit
// message, and the test fails on its mark.
DWORD WINAPI watchdog(void* context) {
    CancelRun& r = *static_cast<CancelRun*>(context);
    if (WaitForSingleObject(r.finished, 20000) == WAIT_TIMEOUT) {
        r.timed_out = true;
        PostThreadMessageA(r.thread, WM_QUIT, 0, 0);
    }
    return 0;
}

TEST_P(Cancel, EachWayEndsTheBlockingCallWithFiveAndTheLineHearsIt) {
    const bool real_input = GetParam();
    if (real_input) {
        const std::string missing = host_tools_missing();
        if (!missing.empty()) GTEST_SKIP() << missing;
    }
    CreateDirectoryA(kShots.c_str(), nullptr);
    for (const Cancelling& how : kCancels) {
        SCOPED_TRACE(how.why);
        CancelRun r;
        r.how = &how;
        r.real_input = real_input;
        r.done = kShots + "/xdotool.done";
        r.log = kShots + "/xdotool.log";
        r.thread = GetCurrentThreadId();
        DeleteFileA(r.done.c_str());
        DeleteFileA(r.log.c_str());
        run = &r;
        ASSERT_EQ(FileTransferDialog(kPortA, 1), 0);
        r.finished = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        const HANDLE guard = CreateThread(nullptr, 0, watchdog, &r, 0, nullptr);
        const std::int32_t result = zelkxfer_sfiles(kPortA, XFER_SEND, XFER_PROTO_XMODEM_CRC, kFile, act_at_first_report);
        SetEvent(r.finished);
        WaitForSingleObject(guard, INFINITE);
        CloseHandle(guard);
        CloseHandle(r.finished);
        if (real_input) wait_for_file(r.done, 5000);
        EXPECT_FALSE(r.timed_out) << "the cancel never arrived; the input script said: " << file_text(r.log);
        EXPECT_TRUE(r.window_seen);
        EXPECT_EQ(result, XFER_CANCELLED);
        const std::string line = line_bytes();
        EXPECT_NE(line.find(std::string(10, static_cast<char>(kCan))), std::string::npos) << "ten CAN bytes";
        EXPECT_FALSE(IsWindow(r.frame)) << "the call destroyed its window";
        EXPECT_EQ(port_state(kPortA)->dialog, 0u);
        EXPECT_EQ(port_state(kPortA)->flags & DL_PORT_ABORT, 0u) << "cleared at the call's end";
        run = nullptr;
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        }
    }
}

// Without a blocking call: each way sets the abort bit; only the close box
// takes the window down, and its handle with it.
TEST_F(StatisticsWindow, EachWaySetsTheAbortBitAndOnlyTheCloseBoxDestroys) {
    for (const Cancelling& how : kCancels) {
        SCOPED_TRACE(how.why);
        ASSERT_EQ(ZelkXferCreateDialog(&a), 0);
        const HWND frame = frame_of(kPortA);
        port_state(kPortA)->flags &= ~DL_PORT_ABORT;
        how.post(frame, dialog_of(kPortA));
        EXPECT_FALSE(aborted(kPortA)) << "not before the message is handled";
        pump();
        EXPECT_TRUE(aborted(kPortA));
        EXPECT_EQ(IsWindow(frame) != FALSE, !how.destroys);
        EXPECT_EQ(dialog_of(kPortA) == nullptr, how.destroys);
        port_state(kPortA)->flags &= ~DL_PORT_ABORT;
        ASSERT_EQ(ZelkXferDestroyDialog(&a), 0);
        EXPECT_EQ(aborted(kPortA), !how.destroys) << "a destroy after the close box finds nothing to do";
        pump();
    }
}

INSTANTIATE_TEST_SUITE_P(Input, Cancel, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "RealXInputFromXdotool" : "PostedMessages";
                         });

}  // namespace
