// The desktop's messages, styles and commands are the window system's own
// numbers: window code passes them to user32 unchanged. Each name of this
// list is read once as the desktop's constant and once, after <windows.h>
// has made it a macro, as the system's.
#define RURIDA_SHARED_CONSTANTS(X)                                                                       \
    X(WM_CREATE) X(WM_DESTROY) X(WM_SETFOCUS) X(WM_CLOSE) X(WM_QUIT) X(WM_KEYDOWN) X(WM_CHAR)              \
    X(WM_INITDIALOG) X(WM_COMMAND) X(WM_SYSCOMMAND) X(WM_LBUTTONUP) X(WM_USER) X(SC_CLOSE) X(BN_CLICKED)   \
    X(IDOK) X(IDCANCEL) X(VK_TAB) X(VK_RETURN) X(VK_ESCAPE) X(WS_OVERLAPPED) X(WS_TABSTOP) X(WS_GROUP)     \
    X(WS_MINIMIZEBOX) X(WS_SYSMENU) X(WS_BORDER) X(WS_CAPTION) X(WS_VISIBLE) X(WS_CHILD) X(WS_POPUP)       \
    X(SS_LEFT) X(ES_LEFT) X(ES_AUTOHSCROLL) X(ES_READONLY) X(BS_PUSHBUTTON) X(DS_SETFONT) X(CW_USEDEFAULT) \
    X(SW_HIDE) X(SW_SHOW) X(SWP_NOSIZE) X(SWP_NOMOVE) X(SWP_NOZORDER) X(PM_NOREMOVE) X(PM_REMOVE)         \
    X(SM_CYCAPTION) X(SM_CYMENU) X(WHITE_BRUSH)
#define RURIDA_AS_VALUE(name) static_cast<long long>(name),

#include "desktop/types.h"

namespace rurida::desktop {
namespace {
constexpr long long desktop_values[] = {RURIDA_SHARED_CONSTANTS(RURIDA_AS_VALUE)};
}  // namespace
}  // namespace rurida::desktop

#include <windows.h>

namespace rurida::desktop {
namespace {

constexpr long long host_values[] = {RURIDA_SHARED_CONSTANTS(RURIDA_AS_VALUE)};
static_assert(sizeof desktop_values == sizeof host_values);

// The position in the list of the first name whose numbers differ, or -1.
constexpr int first_difference() {
    for (unsigned i = 0; i < sizeof host_values / sizeof host_values[0]; ++i) {
        if (desktop_values[i] != host_values[i]) return static_cast<int>(i);
    }
    return -1;
}
static_assert(first_difference() == -1, "a desktop constant differs from the window system's");

}  // namespace
}  // namespace rurida::desktop
