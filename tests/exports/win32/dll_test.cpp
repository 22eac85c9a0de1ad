// RURIDA32.DLL as an application loads it: every call of its definition by
// its undecorated name and by its ordinal, nothing under a decorated name or
// an ordinal it does not have, and the calls take the Windows API calling
// convention.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "exports/def_entries.h"
#include "rurida32.h"

namespace {

using exports_test::DefEntry;

std::vector<DefEntry> def_entries() {
    return exports_test::def_entries(RURIDA_SOURCE_DIR "/src/exports/rurida32.def");
}

// GetProcAddress's answer as the function type it really has.
template <typename Function>
Function proc(HMODULE library, LPCSTR name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

class Dll : public ::testing::Test {
protected:
    // The DLL sits beside the test program, where the loader looks first.
    void SetUp() override { ASSERT_NE(library_ = LoadLibraryA("RURIDA32.dll"), nullptr) << GetLastError(); }
    void TearDown() override { FreeLibrary(library_); }
    HMODULE library_ = nullptr;
};

TEST_F(Dll, EveryCallIsFoundByNameAndByItsOrdinalAndNothingElse) {
    const auto entries = def_entries();
    ASSERT_EQ(entries.size(), 33u);
    for (const DefEntry& e : entries) {
        const FARPROC by_name = GetProcAddress(library_, e.name.c_str());
        EXPECT_NE(by_name, nullptr) << e.name;
        EXPECT_EQ(GetProcAddress(library_, MAKEINTRESOURCEA(e.ordinal)), by_name) << e.name << " @" << e.ordinal;
        EXPECT_EQ(GetProcAddress(library_, e.decorated.c_str()), nullptr) << e.decorated;
        EXPECT_EQ(GetProcAddress(library_, ("_" + e.decorated).c_str()), nullptr) << e.decorated;
    }
    EXPECT_EQ(GetProcAddress(library_, MAKEINTRESOURCEA(1)), nullptr);
    EXPECT_EQ(GetProcAddress(library_, MAKEINTRESOURCEA(35)), nullptr);
    EXPECT_EQ(GetProcAddress(library_, "DllMain"), nullptr);
}

// A call that cleaned the stack the other way would leave the stack pointer
// off by its argument bytes after every call: a thousand calls through
// stdcall pointers in a row would not come back.
TEST_F(Dll, CallsThroughStdcallPointersInitialiseStepAndCloseABlock) {
    using TransferFn = int32_t(__stdcall*)(int32_t, int32_t, uint32_t, int32_t, const char*, XferControlBlock*);
    using SetFn = int32_t(__stdcall*)(uint32_t, int32_t);
    using DateFn = void(__stdcall*)(int32_t*, int32_t*, int32_t*, int32_t*);
    const auto transfer = proc<TransferFn>(library_, MAKEINTRESOURCEA(6));
    const auto set = proc<SetFn>(library_, "SetXferParameters");
    const auto date = proc<DateFn>(library_, "dos_getdate");
    ASSERT_NE(transfer, nullptr);
    ASSERT_NE(set, nullptr);
    ASSERT_NE(date, nullptr);
    for (int i = 0; i < 1000; ++i) {
        XferControlBlock block{};
        ASSERT_EQ(transfer(XFER_OP_INIT, 3, XFER_RECEIVE, XFER_PROTO_YMODEM, "in\\", &block), 0);
        ASSERT_NE(block.buffer, nullptr);
        ASSERT_EQ(block.status, XFER_RUNNING);
        ASSERT_EQ(block.state, 0);
        ASSERT_EQ(transfer(XFER_OP_CLOSE, 3, XFER_RECEIVE, XFER_PROTO_YMODEM, "", &block), 0);
        ASSERT_EQ(block.buffer, nullptr);
        ASSERT_EQ(set(9, 1), -1);
    }
    int32_t year = 0, month = 0, day = 0, weekday = -1;
    date(&year, &month, &day, &weekday);
    SYSTEMTIME now{};
    GetLocalTime(&now);
    EXPECT_EQ(year, now.wYear);
    EXPECT_EQ(month, now.wMonth);
    EXPECT_GE(weekday, 0);
    EXPECT_LE(weekday, 6);
}

}  // namespace
