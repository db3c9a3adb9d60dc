/*
 * Checks the exact bytes that the logging calls append to a file. The fixture points the global
 * log path at a new temporary folder for each test and fixes the time zone, so stamps can be
 * compared as literal text. Each test then logs and reads the whole file back.
 */
#include "foundation/log_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        // A writable array is needed, since mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/logtest-XXXXXX";
        folder = mkdtemp(pattern);
        path = folder / "log.txt";
        logFilePath = path.wstring();
        loggingEnabled = true;
    }
    void TearDown() override {
        logFilePath.clear();
        loggingEnabled = true;
        std::filesystem::remove_all(folder);
    }
    std::string contents() {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::filesystem::path folder, path;
};

// Time 0 means no stamp, and 86400 is one day after the epoch. Narrow text gets a line break only
// if it contains none, so "next" lands directly behind "break" and ends the line itself.
TEST_F(LogFileTest, WritesEntryForms) {
    logMessage(0, L"plain");
    logMessage(86400, L"stamped");
    logMessageNarrow(0, "with\nbreak");
    logMessageNarrow(0, "next");
    logTrappedException(L"getJob");
    EXPECT_EQ(contents(), "plain\n"
                          "Fri Jan  2 00:00:00 1970\n stamped\n"
                          "with\nbreaknext\n"
                          "Trapped exception in getJob\n");
}

TEST_F(LogFileTest, NarrowStampedTextKeepsItsOwnBreak) {
    logMessageNarrow(86400, "ends\n");
    logMessageNarrow(86400, "bare");
    EXPECT_EQ(contents(), "Fri Jan  2 00:00:00 1970\n ends\nFri Jan  2 00:00:00 1970\n bare\n");
}

TEST_F(LogFileTest, WritesNothingWithoutPathOrWhenDisabled) {
    logFilePath.clear();
    logMessage(0, L"lost");
    EXPECT_FALSE(std::filesystem::exists(path));
    logFilePath = path.wstring();
    loggingEnabled = false;
    logMessage(0, L"lost");
    logMessageNarrow(-1, "lost");
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(LogFileTest, NegativeTimeStampsNow) {
    logMessage(-1, L"now");
    std::string text = contents();
    // A stamp is 24 characters plus a line break, 25 in all; a blank, "now" and the closing break
    // make the other 5.
    ASSERT_EQ(text.size(), 25u + 5u);
    EXPECT_EQ(text.substr(24), "\n now\n");
}

} // namespace
