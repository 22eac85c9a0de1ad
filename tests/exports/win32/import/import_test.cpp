// A program linked against RURIDA32.DLL's import library: the calls it makes
// by their decorated stdcall names reach the DLL's undecorated exports.
#include <windows.h>

#include <gtest/gtest.h>

#include "rurida32.h"

// The import address table's slot of dos_getdir, filled by the loader.
extern "C" void* imported_getdir __asm__("__imp__dos_getdir@4");

namespace {

TEST(ImportLibrary, DecoratedReferencesReachTheDllsExports) {
    // Linked implicitly: the DLL is loaded before main.
    const HMODULE library = GetModuleHandleA("RURIDA32.dll");
    ASSERT_NE(library, nullptr);
    XferControlBlock block{};
    ASSERT_EQ(TransferFiles(XFER_OP_INIT, 5, XFER_SEND, XFER_PROTO_ZMODEM, "out\\*.*", &block), 0);
    EXPECT_EQ(block.state, 40);
    EXPECT_STREQ(block.file_name, "out\\*.*");
    EXPECT_EQ(TransferFiles(XFER_OP_CLOSE, 5, XFER_SEND, XFER_PROTO_ZMODEM, "", &block), 0);
    EXPECT_EQ(SetXferParameters(8, 0), -1);
    char directory[256] = {};
    EXPECT_EQ(dos_getdir(directory), 0);
    EXPECT_EQ(directory[1], ':');
    // The decorated reference was bound to the DLL's undecorated export.
    EXPECT_EQ(imported_getdir, reinterpret_cast<void*>(GetProcAddress(library, "dos_getdir")));
}

}  // namespace
