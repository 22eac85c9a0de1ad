// The shared libraries export exactly the names of their module definitions.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "exports/def_entries.h"
#include "rurida32.h"

namespace {

using exports_test::def_entries;
using exports_test::DefEntry;

// Being a set, the result ignores file order and duplicates. A definition that cannot be opened
// yields an empty set, so the tests check the contents before comparing.
std::set<std::string> def_names(const std::string& path) {
    std::set<std::string> names;
    for (const auto& e : def_entries(path)) names.insert(e.name);
    return names;
}

// Defined symbols of the dynamic symbol table, as nm reads them.
std::set<std::string> exported_names(const std::string& library) {
    std::set<std::string> names;
    const std::string command = "nm -D --defined-only '" + library + "'";
    FILE* pipe = popen(command.c_str(), "r");
    // An empty result cannot pass as a match, because both callers have first checked that they
    // expect names.
    if (pipe == nullptr) return names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        char type = 0;
        char name[400];
        unsigned long long address = 0;
        // A line counts only if address, type letter and name all parse, so one without an address
        // is dropped.
        if (std::sscanf(line, "%llx %c %399s", &address, &type, name) == 3) {
            std::string symbol(name);
            // Cuts off a symbol version: "dl_read@@V1" would become "dl_read". Without an '@',
            // find returns npos and the whole name stays.
            symbol = symbol.substr(0, symbol.find('@'));
            names.insert(symbol);
        }
    }
    pclose(pipe);
    return names;
}

TEST(Exports, TransferLibraryExportsExactlyItsDefinition) {
    const auto expected = def_names(RURIDA_SOURCE_DIR "/src/exports/rurida32.def");
    ASSERT_EQ(expected.size(), 33u);
    EXPECT_EQ(exported_names(RURIDA_LIBRARY_PATH), expected);
}

// The build joins the common definition and the host's own.
TEST(Exports, DataLinkLibraryExportsExactlyItsDefinition) {
    const auto expected = def_names(RURIDA_BINARY_DIR "/zedive32.def");
    // Two known names stand in for a count here; they show that the joined definition was really
    // read.
    ASSERT_TRUE(expected.count("dl_open_fd") != 0 && expected.count("dl_read") != 0);
    EXPECT_EQ(exported_names(RURIDA_DATALINK_PATH), expected);
}

// The transfer library imports the eight services by these numbers.
TEST(Exports, DataLinkServicesHaveTheirOrdinals) {
    const std::vector<DefEntry> services = {
        {"dl_purge", 6},        {"dl_read", 8},         {"dl_status", 9},      {"dl_write", 14},
        {"dl_services", 23},    {"dl_timer_running", 24}, {"dl_timer_start", 25}, {"dl_timer_elapsed", 26},
    };
    const auto entries = def_entries(RURIDA_SOURCE_DIR "/datalink/zedive32.def");
    for (const DefEntry& service : services) {
        // Stays 0 when the name is not listed, and as no service has ordinal 0, a missing entry
        // fails the comparison below.
        int found = 0;
        for (const DefEntry& e : entries) {
            if (e.name == service.name) found = e.ordinal;
        }
        EXPECT_EQ(found, service.ordinal) << service.name;
    }
}

TEST(Exports, OrdinalsFollowTheirTable) {
    // The empty string sorts before every dos_ name, so the first comparison passes. The strict
    // less-than also rejects a repeated name.
    std::string previous_dos;
    int expected_ordinal = 2;
    for (const auto& e : def_entries(RURIDA_SOURCE_DIR "/src/exports/rurida32.def")) {
        EXPECT_EQ(e.ordinal, expected_ordinal) << e.name;
        ++expected_ordinal;
        const std::string& name = e.name;
        if (name.rfind("dos_", 0) == 0) {
            EXPECT_LT(previous_dos, name) << "dos_ calls are numbered in alphabetical order";
            previous_dos = name;
        }
    }
    // Counting starts at 2, so 33 entries with ordinals 2 to 34 leave 35. An empty list would
    // leave 2 and fail here.
    EXPECT_EQ(expected_ordinal, 35);
}

// The shared library loads on its own and its entry points work through dlsym.
TEST(Exports, SharedLibraryLoadsAndInitialisesABlock) {
    // RTLD_NOW resolves the library's function references at once, so a missing dependency fails
    // here and not at a later call.
    void* library = dlopen(RURIDA_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using TransferFn = int32_t (*)(int32_t, int32_t, uint32_t, int32_t, const char*, XferControlBlock*);
    auto transfer = reinterpret_cast<TransferFn>(dlsym(library, "TransferFiles"));
    ASSERT_NE(transfer, nullptr);
    XferControlBlock block{};
    EXPECT_EQ(transfer(XFER_OP_INIT, 3, XFER_RECEIVE, XFER_PROTO_YMODEM, "in/", &block), 0);
    EXPECT_NE(block.buffer, nullptr);
    EXPECT_EQ(block.status, XFER_RUNNING);
    EXPECT_EQ(transfer(XFER_OP_CLOSE, 3, XFER_RECEIVE, XFER_PROTO_YMODEM, "", &block), 0);
    EXPECT_EQ(block.buffer, nullptr);
    // Unloading comes last, because the pointer from dlsym is not valid after it.
    dlclose(library);
}

}  // namespace
