// rurida from the command line: usage errors, help, lines that cannot be
// opened, and the loop mode for every protocol on clean and noisy cables,
// with the received files checked here independently of the tool.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/pair.h"
#include "tool/tool_runner.h"

namespace rurida::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One command line the tool must refuse: args holds what follows the program name, message is
// searched for as a substring of stderr, and why only labels a failure.
struct UsageCase {
    const char* why;
    std::vector<std::string> args;
    const char* message;  // must appear on stderr
};

// The devices, hosts and files named here need not exist. A line that cannot be opened ends with
// status 1, as the missing device test below shows, so a row that expects 64 passes only if its
// arguments are refused before anything is opened.
const UsageCase kUsageCases[] = {
    {"no subcommand", {}, "no subcommand"},
    {"unknown subcommand", {"fetch"}, "unknown subcommand 'fetch'"},
    {"unknown option", {"send", "--speed", "9600", "f"}, "unknown option '--speed'"},
    {"unknown protocol", {"send", "-p", "kermit", "f"}, "unknown protocol 'kermit'"},
    {"option without its value", {"receive", "--line"}, "--line needs a value"},
    {"send without files", {"send"}, "no FILE"},
    {"two files with a single-file protocol", {"send", "-p", "xmodem-1k", "a", "b"}, "sends a single file"},
    {"xmodem receive without a file name", {"receive", "-p", "xmodem"}, "does not carry a file name"},
    {"two receive paths", {"receive", "a", "b"}, "more than one PATH"},
    {"two lines", {"send", "--line", "/dev/ttyS0", "--tcp", "h:1", "f"}, "only one of --stdio"},
    {"baud without a device", {"receive", "--baud", "9600"}, "--baud applies to a serial device"},
    {"bad baud", {"receive", "--line", "/dev/x", "--baud", "fast"}, "--baud needs a speed"},
    {"bad flow", {"receive", "--line", "/dev/x", "--flow", "dtr"}, "--flow is none, rtscts or xonxoff"},
    {"bad parity", {"receive", "--line", "/dev/x", "--parity", "mark"}, "--parity is none, even or odd"},
    {"tcp without a port", {"send", "--tcp", "localhost", "f"}, "--tcp needs HOST:PORT"},
    {"listen port out of range", {"receive", "--listen", "70000"}, "--listen needs [ADDRESS:]PORT"},
    {"two existing-file policies", {"receive", "--resume", "--overwrite"}, "only one of --unique"},
    {"receive option on send", {"send", "--overwrite", "f"}, "--overwrite does not apply to send"},
    {"dot names on send", {"send", "--allow-dot-names", "f"}, "--allow-dot-names does not apply to send"},
    {"dot names in loop, whose sender passes them over", {"loop", "--allow-dot-names"},
     "--allow-dot-names does not apply to loop"},
    {"line option in loop", {"loop", "--line", "/dev/x"}, "--line does not apply to loop"},
    {"loop with only a destination", {"loop", "dest"}, "give SOURCE... and a DESTDIR"},
    {"bad bit error rate", {"loop", "--ber", "lots"}, "--ber needs a bit error rate"},
    {"retries of zero", {"receive", "--retries", "0"}, "--retries needs a whole number"},
    {"flag with a value", {"receive", "--quiet=yes"}, "--quiet takes no value"},
    {"send window not a number", {"send", "--send-window", "1M", "f"}, "--send-window needs a number of bytes"},
    {"negative send window", {"send", "--send-window", "-1", "f"}, "--send-window needs a number of bytes"},
    {"send window on receive", {"receive", "--send-window", "0"}, "--send-window does not apply to receive"},
    {"term without a line or command", {"term"}, "give --line DEVICE, --tcp HOST:PORT or -- COMMAND"},
    {"term with a line and a command", {"term", "--tcp", "h:1", "--", "sh"}, "only one of --line, --tcp and -- COMMAND"},
    {"term with a command not after --", {"term", "ssh", "host"}, "comes after '--'"},
    {"term with nothing after --", {"term", "--"}, "no COMMAND after '--'"},
    {"term with a prefix that is no control key", {"term", "--prefix", "x", "--", "sh"}, "--prefix needs a control key"},
    {"protocol on term, which asks for it", {"term", "-p", "ymodem", "--", "sh"}, "-p does not apply to term"},
    {"listen on term", {"term", "--listen", "4000"}, "--listen does not apply to term"},
};

// Each row runs the tool as a process of its own. Both the status and the text are checked,
// because 64 alone would also come from a different usage error than the one the row means.
TEST(CommandLine, UsageErrorsExit64AndNameTheProblem) {
    REQUIRE_TOOL();
    for (const UsageCase& c : kUsageCases) {
        const ToolRun r = run_tool(c.args, 10s);
        EXPECT_EQ(r.code(), 64) << c.why << ": " << describe(r.exit) << " " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.why << ": stderr was: " << r.err;
    }
}

// Help is expected on stdout and with status 0, unlike the usage errors above, so its text is
// caught in a file through a shell. The words looked for are a sample that must stay in the help,
// not its full wording.
TEST(CommandLine, HelpOfEachSubcommandNamesItsOptionsAndExitStatuses) {
    REQUIRE_TOOL();
    const struct {
        std::vector<std::string> args;
        std::vector<const char*> mentions;
    } cases[] = {
        {{"--help"}, {"send", "receive", "loop", "zmodem", "ymodem", "64"}},
        {{"send", "--help"}, {"--line", "--tcp", "--listen", "--fd", "--window", "--send-window", "boot loaders", "ssh"}},
        {{"receive", "--help"},
         {"--unique", "--resume", "--overwrite", "--skip-existing", "kept", "replaced", "deleted", "--allow-dot-names",
          "255 bytes", "stand-in", "skipped", "\\e", "\\xNN"}},
        {{"loop", "--help"}, {"--rate", "--latency", "--ber", "--drop", "--seed", "verifies"}},
        {{"term", "--help"},
         {"Ctrl-T", "--prefix", "--no-autostart", "--download-dir", "sz", "rz", "ssh", "break", "Ctrl-C", "--resume"}},
    };
    // A fresh directory for each case keeps the text of one subcommand from being taken for that
    // of the next.
    for (const auto& c : cases) {
        ScratchDir dir("tool-help");
        const std::string out = dir.file("help.txt");
        Command cmd = tool_command(c.args);
        // With sh -c, the first word after the script becomes $0 and the rest "$@". The tool's own
        // argv follows the three inserted words, so $0 is the tool and "$@" its arguments, passed
        // on unsplit; only stdout is redirected.
        cmd.argv.insert(cmd.argv.begin(), {"sh", "-c", "\"$0\" \"$@\" > " + out});
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        Process p(cmd, null);
        ::close(null);
        const Exit e = p.wait_for(10s);
        EXPECT_TRUE(e.ok()) << describe(e);
        // Read only after the process has ended, when the file holds the whole output.
        const std::string text = read_file(out);
        for (const char* m : c.mentions) EXPECT_NE(text.find(m), std::string::npos) << c.args[0] << " help lacks " << m;
    }
}

// The version is the one the build's project() declares.
TEST(CommandLine, VersionIsTheProjects) {
    REQUIRE_TOOL();
    const std::string cmake = read_file(RURIDA_SOURCE_DIR "/CMakeLists.txt");
    // The inner find starts the search at project(, so a VERSION earlier in the file is passed
    // over. If project( is absent, the search starts at npos and gives npos too, so the one
    // assertion below catches both cases.
    const std::size_t at = cmake.find(" VERSION ", cmake.find("project("));
    ASSERT_NE(at, std::string::npos);
    // " VERSION " is 9 characters long, so the number begins at at + 9 and runs to the next space.
    // In "project(x VERSION 1.2.3 LANGUAGES CXX)" at is 9, the number starts at 18 and the space
    // is at 23, which gives the 5 characters of 1.2.3. A space must therefore follow the version
    // in CMakeLists.txt.
    const std::string version = cmake.substr(at + 9, cmake.find(' ', at + 9) - (at + 9));
    ASSERT_FALSE(version.empty());
    for (const char* option : {"--version", "-V"}) {
        ScratchDir dir("tool-version");
        const std::string out = dir.file("version.txt");
        Command cmd = tool_command({option});
        cmd.argv.insert(cmd.argv.begin(), {"sh", "-c", "\"$0\" \"$@\" > " + out});
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        Process p(cmd, null);
        ::close(null);
        const Exit e = p.wait_for(10s);
        EXPECT_TRUE(e.ok()) << option << ": " << describe(e);
        // Compared whole, so any extra line or word on stdout fails the test.
        EXPECT_EQ(read_file(out), "rurida " + version + "\n") << option;
    }
    const ToolRun extra = run_tool({"--version", "send"}, 10s);
    EXPECT_EQ(extra.code(), 64) << extra.err;
}

// Two ways for a line to fail: the path does not exist, or it opens but is no terminal. Both end
// with 1, not 64, since the command line itself is well formed.
TEST(CommandLine, MissingDeviceIsALineFailureThatNamesDeviceAndReason) {
    REQUIRE_TOOL();
    const ToolRun r = run_tool({"receive", "-p", "ymodem", "--line", "/dev/rurida-no-such-tty", "/tmp"}, 10s);
    EXPECT_EQ(r.code(), 1) << r.err;
    EXPECT_NE(r.err.find("/dev/rurida-no-such-tty"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;

    const ToolRun not_tty = run_tool({"receive", "--line", "/dev/null"}, 10s);
    EXPECT_EQ(not_tty.code(), 1) << not_tty.err;
    EXPECT_NE(not_tty.err.find("/dev/null is not a serial device"), std::string::npos) << not_tty.err;
}

// One good file goes out together with six that must be refused. The sender reports the refusals
// with status 2, while the receiver, which sees a normal batch of one file, ends with 0.
TEST(CommandLine, FilesThatCannotBeSentAreNamedAndTheRestIsSent) {
    REQUIRE_TOOL();
    ScratchDir dir("tool-unsendable");
    fs::create_directories(dir.file("sub"));
    fs::create_directories(dir.file("dst"));
    write_file(dir.file(".hidden"), "x");
    write_file(dir.file("good.bin"), pattern_bytes(3000, 4));
    // 64 characters is one more than the longest name the expected message allows, so this tests
    // the limit itself.
    write_file(dir.file(std::string(64, 'n')), "long name");
    fs::create_directories(dir.file("other"));
    write_file(dir.file("other/good.bin"), "same base name");
    // Sparse: 2^31 bytes take no room on disk.
    { std::ofstream big(dir.file("huge.bin"), std::ios::binary); }
    // 2^31 is 2147483648 bytes, exactly 2 GiB and so the smallest size the message covers; one
    // byte less would still fit a signed 32-bit number. The file has to exist before resize_file
    // can extend it.
    fs::resize_file(dir.file("huge.bin"), std::uintmax_t{1} << 31);
    const struct {
        std::string path;
        const char* reason;
    } bad[] = {
        {dir.file("missing.bin"), "No such file or directory"},
        {dir.file("sub"), "is a directory"},
        {dir.file(".hidden"), "has a name beginning with '.'"},
        {dir.file(std::string(64, 'n')), "has a name longer than 63 characters"},
        {dir.file("huge.bin"), "is 2 GiB or larger"},
        {dir.file("other/good.bin"), "another file of the same name, good.bin, is already in the batch"},
    };
    // good.bin must come before other/good.bin: the file met second is the one refused as a
    // duplicate name.
    std::vector<std::string> send_args = {"send", dir.file("good.bin")};
    for (const auto& b : bad) send_args.push_back(b.path);
    const auto r = run_joined(tool_command(send_args), tool_command({"receive", dir.file("dst")}), 30s);
    EXPECT_TRUE(r.first.exited && r.first.code == 2) << describe(r.first) << r.first_stderr;
    EXPECT_TRUE(r.second.ok()) << describe(r.second) << r.second_stderr;
    for (const auto& b : bad) {
        // Path and reason are matched as one string, so a reason reported against the wrong file
        // does not count.
        EXPECT_NE(r.first_stderr.find(b.path + ": " + b.reason), std::string::npos) << b.reason << "\n" << r.first_stderr;
    }
    EXPECT_EQ(read_file(dir.file("dst/good.bin")), read_file(dir.file("good.bin")));
    // Counts every entry in the destination, hidden ones too: neither a refused file nor a
    // leftover of the transfer may be there.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("dst")), fs::directory_iterator()), 1);

    // Nothing sendable at all: nothing is started.
    const ToolRun none = run_tool({"send", dir.file("missing.bin")}, 10s);
    // The status is the same 2 as when only some files are refused; the message tells the two
    // apart.
    EXPECT_EQ(none.code(), 2) << none.err;
    EXPECT_NE(none.err.find("nothing to send"), std::string::npos) << none.err;
}

// --- loop mode ---------------------------------------------------------------

// Received content equals the source; single-file protocols may add the
// padding of one last block.
::testing::AssertionResult same_content(const std::string& source, const std::string& received, bool padded) {
    const std::string a = read_file(source);
    const std::string b = read_file(received);
    // Tested apart from the content, so that a missing file is reported as missing whatever
    // read_file gave for it. This matters most for an empty source, which has no bytes to differ.
    if (!fs::exists(received)) return ::testing::AssertionFailure() << received << " is missing";
    if (b.compare(0, a.size(), a) != 0 || b.size() < a.size())
        return ::testing::AssertionFailure() << received << " differs from " << source << " (" << b.size() << " vs "
                                             << a.size() << " bytes)";
    if (b.size() == a.size()) return ::testing::AssertionSuccess();
    // Here the received file is longer than the source. The extra bytes pass only for a padded
    // protocol, up to 1024 of them, all equal, and either 0x1A or 0. For example, 1025 bytes sent
    // in 128-byte blocks arrive as 9 blocks or 1152 bytes, 127 of them padding.
    if (!padded || b.size() - a.size() > 1024 || b.find_first_not_of(b[a.size()], a.size()) != std::string::npos ||
        (b[a.size()] != 0x1A && b[a.size()] != 0))
        return ::testing::AssertionFailure() << received << " has " << b.size() - a.size() << " bytes past the source";
    return ::testing::AssertionSuccess();
}

// A protocol to run the loop tests with. When batch is false the received file may carry padding;
// when it is true the sizes must match exactly.
struct LoopCase {
    const char* protocol;
    bool batch;
};
const LoopCase kLoopCases[] = {
    {"xmodem", false},   {"xmodem-crc", false}, {"xmodem-1k", false}, {"xmodem-1k-g", false},
    {"ymodem", true},    {"ymodem-g", true},    {"zmodem", true},
};

// Holds no state; it only lets each TEST_P below run once for each row of kLoopCases.
class Loop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(Loop, CleanCableDeliversEveryFileIdentical) {
    REQUIRE_TOOL();
    const LoopCase& c = GetParam();
    ScratchDir dir(std::string("tool-loop-") + c.protocol);
    fs::create_directories(dir.file("src"));
    // An empty file, one a single byte longer than a 1024-byte block, and one of many blocks that
    // does not end on a block boundary: 40000 is 39 blocks of 1024 and 64 bytes.
    const std::vector<std::pair<std::string, std::size_t>> files = {{"empty.bin", 0}, {"edge.bin", 1025}, {"data.bin", 40000}};
    std::vector<std::string> args = {"loop", "-p", c.protocol, "--timeout", "2"};
    for (const auto& [name, size] : files) {
        write_file(dir.file("src/" + name), pattern_bytes(size, static_cast<std::uint32_t>(size + 1)));
        args.push_back(dir.file("src/" + name));
    }
    // The last operand is the destination. Only src was created above, so the tool has to make dst
    // itself.
    args.push_back(dir.file("dst"));
    const ToolRun r = run_tool(args, 60s);
    ASSERT_EQ(r.code(), 0) << describe(r.exit) << "\n" << r.err;
    for (const auto& [name, size] : files) {
        EXPECT_TRUE(same_content(dir.file("src/" + name), dir.file("dst/" + name), !c.batch)) << r.err;
    }
    // The tool's own verdict is checked as well as the files. All three count for single-file
    // protocols too, although send refuses two files with one of those.
    EXPECT_NE(r.err.find("verified: 3 identical"), std::string::npos) << r.err;
    // Each file's report says what the sender sent; none calls a delivered file short.
    for (const auto& [name, size] : files) {
        EXPECT_NE(r.err.find("send " + name + "  " + std::to_string(size) + " bytes"), std::string::npos)
            << name << "\n" << r.err;
    }
    EXPECT_EQ(r.err.find("incomplete"), std::string::npos) << r.err;
}

// 60000 bytes are 480000 bits, so a rate of 3e-5 flips about 14 of them in the file data alone.
// The run may succeed or give up, but status 0 with a damaged file is a failure.
TEST_P(Loop, BitErrorsEndInIdenticalFilesOrAFailureNeverInDamage) {
    REQUIRE_TOOL();
    const LoopCase& c = GetParam();
    ScratchDir dir(std::string("tool-noisy-") + c.protocol);
    fs::create_directories(dir.file("src"));
    write_file(dir.file("src/noisy.bin"), pattern_bytes(60000, 3));
    // Fixed so that a failing run can be repeated, and printed with the failures for that purpose.
    const std::string seed = "11";
    const ToolRun r = run_tool({"loop", "-p", c.protocol, "--ber", "3e-5", "--seed", seed, "--timeout", "1",
                                dir.file("src/noisy.bin"), dir.file("dst")},
                               90s);
    ASSERT_TRUE(r.exit.exited) << describe(r.exit) << " seed " << seed << "\n" << r.err;
    // The cable did flip bits: the case is not a clean run in disguise.
    EXPECT_EQ(r.err.find(" 0 bits flipped"), std::string::npos) << r.err;
    if (r.code() == 0) {
        EXPECT_TRUE(same_content(dir.file("src/noisy.bin"), dir.file("dst/noisy.bin"), !c.batch)) << r.err;
    } else {
        // Only these failure statuses are accepted, so a usage error (64) or a file that could not
        // be sent (2) cannot pass for the effect of noise.
        EXPECT_TRUE(r.code() == 1 || r.code() == 3 || r.code() == 5) << "seed " << seed << ": " << describe(r.exit)
                                                                     << "\n" << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryProtocol, Loop, ::testing::ValuesIn(kLoopCases),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so xmodem-1k-g becomes xmodem_1k_g. The names must still
                             // differ from each other after the change.
                             std::string n = info.param.protocol;
                             for (char& ch : n) if (ch == '-') ch = '_';
                             return n;
                         });

TEST(LoopSample, WithoutOperandsItSendsItsOwnSampleSetAndRemovesIt) {
    REQUIRE_TOOL();
    ScratchDir tmp("tool-sample");
    Command cmd = tool_command({"loop"});
    // Points the tool's temporary files at a directory that holds nothing else, so that the check
    // for emptiness at the end shows whether the tool removed them.
    cmd.env.push_back("TMPDIR=" + tmp.path());
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    Process p(cmd, null);
    ::close(null);
    const Exit e = p.wait_for(60s);
    const std::string err = p.stderr_text();
    ASSERT_TRUE(e.ok()) << describe(e) << "\n" << err;
    EXPECT_NE(err.find("verified: 5 identical"), std::string::npos) << err;
    EXPECT_TRUE(fs::is_empty(tmp.path())) << "the sample set and the working directories are removed";
}

}  // namespace
}  // namespace rurida::test
