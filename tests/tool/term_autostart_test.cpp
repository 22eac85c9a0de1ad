// The ZMODEM autostart detector of rurida term: the opening headers of sz
// and rz wherever the reads split them, the text around them kept for the
// screen, and look-alikes that start nothing.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/rurida/term_autostart.cpp"

namespace rurida::test {
namespace {

using tool::Autostart;
using tool::AutostartDetector;

// sz's and rz's first headers as they put them on the line, after the
// sender's "rz\r".
const std::string kZrqinit = std::string("**\x18") + "B00000000000000\r\x8a\x11";
const std::string kZrinit = std::string("**\x18") + "B0100000023be50\r\x8a\x11";

struct Seen {
    std::string shown;
    Autostart found = Autostart::none;
    std::string after;  // input bytes the detector did not take
};

// Feeds `input` in reads cut at `cuts`, then (nothing more arriving)
// releases what is held.
Seen feed(const std::string& input, const std::vector<std::size_t>& cuts) {
    AutostartDetector d;
    Seen s;
    std::size_t from = 0;
    std::vector<std::size_t> ends = cuts;
    ends.push_back(input.size());
    for (const std::size_t end : ends) {
        if (end < from) continue;
        const auto* data = reinterpret_cast<const std::uint8_t*>(input.data()) + from;
        const AutostartDetector::Result r = d.feed(data, end - from);
        s.shown += r.shown;
        if (r.found != Autostart::none) {
            s.found = r.found;
            s.after = input.substr(from + r.used);
            return s;
        }
        from = end;
    }
    s.shown += d.release();
    return s;
}

TEST(TermAutostart, HeadersAreFoundAtEverySplitWithTheTextBeforeThemShown) {
    const struct {
        const char* why;
        std::string before;
        std::string header;
        Autostart found;
    } cases[] = {
        {"sz on a shell", "$ sz notes.txt\r\nrz\r", kZrqinit, Autostart::remote_sends},
        {"rz on a shell", "$ rz\r\nrz waiting to receive.", kZrinit, Autostart::remote_receives},
        {"a star just before the header", "price: 5*", kZrinit, Autostart::remote_receives},
        {"the header first of all", "", kZrqinit, Autostart::remote_sends},
    };
    for (const auto& c : cases) {
        const std::string input = c.before + c.header + "more";
        // One cut anywhere, two cuts anywhere, and one byte a read.
        std::vector<std::vector<std::size_t>> splits = {{}};
        for (std::size_t i = 1; i < input.size(); ++i) {
            splits.push_back({i});
            for (std::size_t j = i + 1; j < input.size(); ++j) splits.push_back({i, j});
        }
        std::vector<std::size_t> bytewise;
        for (std::size_t i = 1; i < input.size(); ++i) bytewise.push_back(i);
        splits.push_back(bytewise);
        for (const auto& cuts : splits) {
            const Seen s = feed(input, cuts);
            std::string at;
            for (std::size_t cut : cuts) {
                at += ' ';
                at += std::to_string(cut);
            }
            EXPECT_EQ(s.found, c.found) << c.why << ", cut at" << at;
            EXPECT_EQ(s.shown, c.before) << c.why << ", cut at" << at;
            // The header's type has been read; the rest of it follows.
            EXPECT_EQ(s.after, c.header.substr(6) + "more") << c.why << ", cut at" << at;
        }
    }
}

TEST(TermAutostart, LookAlikesStartNothingAndReachTheScreenWhole) {
    const std::string look_alikes[] = {
        "**B01 typed in an editor",               // no ZDLE
        "**B00",                                  // no ZDLE, the sender's type
        std::string("**\x18") + "B02 another header type",
        std::string("**\x18") + "A0 a binary header",
        std::string("*\x18") + "B01 one star",
        std::string("**\x18") + "B1 no leading zero",
        std::string("* *\x18") + "B00 a space between the stars",
        "***",                                    // held back, then released
        std::string("**\x18") + "B0",             // a header cut short by the end of the output
    };
    for (const std::string& text : look_alikes) {
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            const Seen s = feed(text, {cut});
            EXPECT_EQ(s.found, Autostart::none) << "'" << text << "' cut at " << cut;
            EXPECT_EQ(s.shown, text) << "'" << text << "' cut at " << cut;
        }
    }
}

TEST(TermAutostart, HoldsOnlyWhatMayBeginAHeader) {
    AutostartDetector d;
    const std::string text = "ls -l\r\n";
    const AutostartDetector::Result r = d.feed(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    EXPECT_EQ(r.shown, text);
    EXPECT_FALSE(d.holding());
    const std::string stars = "a**";
    const AutostartDetector::Result s = d.feed(reinterpret_cast<const std::uint8_t*>(stars.data()), stars.size());
    EXPECT_EQ(s.shown, "a");
    EXPECT_TRUE(d.holding());
    EXPECT_EQ(d.release(), "**");
    EXPECT_FALSE(d.holding());
}

}  // namespace
}  // namespace rurida::test
