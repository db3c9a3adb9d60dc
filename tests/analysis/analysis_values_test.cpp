/*
 * Checks how song features become the 16-bit values of an analysis. The first tests pin the table
 * of ids, offsets and scales and the conversion that applies them, down to the last digit and at
 * the limits of the integer types. The next ones set fields of a song by hand and read single
 * features back, including the abort when the stage behind a feature has not run. The last runs
 * the whole computation on files that must fail and looks at the return value, the caller's array
 * and the log.
 */
#include "analysis/song/analysis_values.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "analysis/song/song_obj.h"
#include "analysis/sound_files/sound_file_registration.h"
#include "foundation/log_file.h"

namespace {

// Without a precision, to_chars writes the fewest digits that read back as the same double. It
// adds no terminating zero, so the returned pointer marks the end of the text.
std::string shortest(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// Every offset and scale is the double whose shortest round-trip form is the
// text below: a literal that dropped or rounded a digit names another double.
TEST(AnalysisValues, TableHoldsTheExactDoubles) {
    struct Entry {
        int id;
        const char* offset;
        const char* scale;
    };
    // The order of the rows is part of the test: a row's index is the position of its value in the
    // analysis, and the id names the feature stored there. Position 4, for example, holds feature
    // 0.
    const Entry table[kAnalysisValueCount] = {
        {17, "-11913", "2.75052463695123"},
        {41, "-1643.0394999999999", "25.769934499679717"},
        {20, "-655.745", "49.96911909355009"},
        {19, "-2918.44", "11.227573635229781"},
        {0, "-110.55175", "382.5898108768437"},
        {8, "-41.80955", "783.7204657787515"},
        {25, "-49.9091", "656.5335780448856"},
        {55, "-528.095", "62.0475482630966"},
        {50, "-283.5", "115.58024691358024"},
        {39, "-54.91131", "627.0153346744819"},
        {43, "-145.051", "225.89985591274797"},
        {13, "37.645799999999994", "1196.7057448595745"},
        {10, "-26.44475", "1239.0739182635496"},
        {35, "-22.839850000000002", "1631.444909420876"},
        {9, "-17.5", "1872.4"},
        {51, "-43.5", "753.264367816092"},
        {40, "-9.7939361", "3354.15965494913"},
        {56, "-18.53566", "1223.5102762615782"},
        {5, "-2.52493", "12977.389472183388"},
        {54, "-3.75151", "8734.349635213553"},
        {6, "-3.14045", "10433.855020777279"},
        {7, "-7.72275", "4242.918649444822"},
        {52, "-3.5", "9362.000000000002"},
        {16, "-0.4716449", "71344.26246641211"},
        {28, "-0.3408635", "96129.38903696055"},
        {30, "-0.4139287231184951", "80712.17472436745"},
        {27, "-0.3210585", "102059.28203115633"},
        {38, "-0.44466031486499996", "73689.9581649155"},
        {34, "-0.532917", "67734.98045490158"},
        {42, "-0.3947955", "82997.39991970526"},
        {29, "-0.1909794207741942", "198755.87357903857"},
        {37, "-0.137091", "239016.4197503848"},
        {33, "-0.0059133265", "5656335.2136860285"},
        {45, "-0.487013", "67281.57153915809"},
        {47, "-0.1509435", "217081.22575665728"},
    };
    for (int i = 0; i < kAnalysisValueCount; ++i) {
        EXPECT_EQ(analysisFeatureIds[i], table[i].id) << "position " << i;
        EXPECT_EQ(shortest(analysisOffsets[i]), table[i].offset) << "position " << i;
        EXPECT_EQ(shortest(analysisScales[i]), table[i].scale) << "position " << i;
    }
}

TEST(AnalysisValues, ConversionTruncatesClampsAndRejects) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double feature;
        int position; // -1: offset 0 and scale 1, so the feature is y itself
        int16_t value;
    };
    // Tempo 120 gives (120 - 110.55175) x 382.58981 = 3614.8, cut to 3614. Tempo 60 gives about
    // -19340.6, cut to -19340, where rounding down would give -19341. Values beyond 16 bits are
    // clamped, but only while the truncated number fits 32 bits: 2147483647.5 still clamps to
    // 32767, while 2147483648 is rejected and gives -32768, as NaN and the infinity do.
    const Case cases[] = {
        {"tempo 120", 120.0, 4, 3614},
        {"tempo 60, toward zero", 60.0, 4, -19340},
        {"section variety 0", 0.0, 3, -32767},
        {"band variety 0", 0.0, 2, -32767},
        {"y -0.9", -0.9, -1, 0},
        {"y 32767.9", 32767.9, -1, 32767},
        {"y 32768", 32768.0, -1, 32767},
        {"y -32768.9", -32768.9, -1, -32768},
        {"y -40000", -40000.0, -1, -32768},
        {"y 2147483647.5", 2147483647.5, -1, 32767},
        {"y 2147483648 is outside int32", 2147483648.0, -1, -32768},
        {"y 1e300", 1e300, -1, -32768},
        {"y -1e300", -1e300, -1, -32768},
        {"y infinity", inf, -1, -32768},
        {"y NaN", nan, -1, -32768},
        {"NaN feature", nan, 4, -32768},
    };
    for (const Case& c : cases) {
        const double offset = c.position < 0 ? 0.0 : analysisOffsets[c.position];
        const double scale = c.position < 0 ? 1.0 : analysisScales[c.position];
        // The case name goes into the message because the loop runs all cases through this one
        // line.
        EXPECT_EQ(analysisValueFromFeature(c.feature, offset, scale), c.value) << c.name;
    }
    // The addition comes first: (x + offset) x scale, not x x scale + offset x scale.
    const double x = 0.1, offset = -0.3408635, scale = 96129.38903696055;
    EXPECT_EQ(analysisValueFromFeature(x, offset, scale),
              static_cast<int16_t>(std::trunc((x + offset) * scale)));
}

TEST(AnalysisValues, FeaturesOfTheSignalAndTheEnvelope) {
    SongObj song("");
    song.stereo = true;
    song.channelDifference = 321;
    EXPECT_EQ(analysisFeature(song, 17), 321.0);
    song.stereo = false;
    // The channel difference is still 321 here; the cleared stereo flag alone makes the feature 0.
    EXPECT_EQ(analysisFeature(song, 17), 0.0);

    // Features of a stage that is not marked as done stop the program, so the flag comes before
    // the envelope is read.
    song.RMSDone = true;
    song.envelope.maximum = 0.3f;
    song.envelope.median = 0.1f;
    song.envelope.spread = 0.07f;
    // Quotients in single precision, widened.
    EXPECT_EQ(analysisFeature(song, 30), static_cast<double>(0.1f / 0.3f));
    EXPECT_EQ(analysisFeature(song, 29), static_cast<double>(0.07f / 0.3f));
    // A maximum of zero must give 0; the bare quotient would be infinite.
    song.envelope.maximum = 0.0f;
    EXPECT_EQ(analysisFeature(song, 30), 0.0);
    EXPECT_EQ(analysisFeature(song, 29), 0.0);
}

TEST(AnalysisValuesDeathTest, UnfinishedStageStopsTheProgram) {
    struct Case {
        int id;
        const char* flag;
    };
    // One feature id for each stage flag; the message has to name exactly that flag.
    const Case cases[] = {
        {0, "BeatDone"},           {7, "RMSTempoDone"},  {10, "RMSDone"},    {13, "BassDone"},
        {16, "SaturationDone"},    {19, "VarietyDone"},  {25, "RepeatDone"}, {28, "ChordsDone"},
        {33, "FFTStatDone"},       {39, "TrackingDone"}, {45, "StylesDone"}, {50, "GlidesDone"},
        {55, "ConstantPitchDone"},
    };
    for (const Case& c : cases) {
        // A fresh song has no stage done, so the first check on the way to the feature is the one
        // that fails.
        SongObj song("");
        const std::string pattern =
            std::string("analysis:[0-9]+: failed assertion `songObj->") + c.flag + "'";
        // The statement runs in a child process, so the abort ends only the child and the loop
        // continues. The pattern leaves the line number open, so moving code does not break the
        // test.
        EXPECT_DEATH(analysisFeature(song, c.id), pattern) << c.id;
    }
    SongObj song("");
    // Id 3 is not in the table above. It belongs to no stage, so the failed assertion is a plain
    // false.
    EXPECT_DEATH(analysisFeature(song, 3), "analysis:[0-9]+: failed assertion `false'");
}

// Gives each test its own temporary folder and puts the global log settings back afterwards.
class AnalysisFiles : public ::testing::Test {
protected:
    // Runs once before the first test of the suite; the wave decoding is registered for the
    // process, not per test.
    static void SetUpTestSuite() { registerWaveDecoding(); }

    void SetUp() override {
        const char* base = getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && *base ? base : "/tmp") + "/valuesXXXXXX";
        // mkdtemp replaces the six X in place, so it needs the string's own writable buffer. The
        // folder name is kept only after this has succeeded.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        // The log settings are globals; left set, later tests would log into a folder that no
        // longer exists.
        logExceptions = false;
        logFilePath.clear();
        std::error_code ignored;
        // With an error code the removal does not throw, so a failed cleanup cannot fail the test.
        std::filesystem::remove_all(folder_, ignored);
    }

    std::string folder_;
};

TEST_F(AnalysisFiles, FailuresLeaveTheValuesAndReportFalse) {
    const std::string silent = folder_ + "/silent.wav";
    const std::string notAudio = folder_ + "/text.wav";
    // Two seconds of mono silence at 22050 Hz. The -D switches dithering off, which could
    // otherwise put faint noise into the samples. The test needs sox on the path.
    ASSERT_EQ(std::system(("sox -D -R -r 22050 -n -b 16 -c 1 " + silent + " trim 0 2").c_str()), 0);
    std::ofstream(notAudio) << "not audio at all\n";
    logFilePath = std::filesystem::path(folder_ + "/log.txt").wstring();
    logExceptions = true;

    struct Case {
        std::string path;
        const char* logged; // nullptr: no analysis exception (the loader may log its own)
    };
    // The first three cases fail without an analysis exception; the silent file is the one that
    // must log it.
    const Case cases[] = {
        {folder_ + "/song.xyz", nullptr},
        {notAudio, nullptr},
        {folder_ + "/missing.wav", nullptr},
        {silent, "Exception generating analysis (1)"},
    };
    for (const Case& c : cases) {
        // Each case starts without a log, so a line from the case before cannot be taken for its
        // own.
        std::filesystem::remove(folder_ + "/log.txt");
        // 77 is a marker: if it is still in every place afterwards, the failed run wrote nothing
        // into the caller's array.
        std::vector<int16_t> values(kAnalysisValueCount, 77);
        const std::wstring wide = std::filesystem::path(c.path).wstring();
        EXPECT_FALSE(computeAnalysis(wide.c_str(), values.data())) << c.path;
        EXPECT_EQ(values, std::vector<int16_t>(kAnalysisValueCount, 77)) << c.path;
        // When nothing was logged the file does not exist and the text stays empty, which the
        // search below accepts.
        std::ifstream log(folder_ + "/log.txt");
        const std::string text{std::istreambuf_iterator<char>(log), {}};
        // The silent file's line must be the entire log, while the other cases only rule out the
        // analysis message.
        if (c.logged != nullptr)
            EXPECT_EQ(text, std::string(c.logged) + "\n") << c.path;
        else
            EXPECT_EQ(text.find("Exception generating analysis"), std::string::npos) << c.path;
    }
}

} // namespace
