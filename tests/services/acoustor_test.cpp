// End-to-end runs of the built analysis helper program on generated audio.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "analysis/song/analysis_values.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the helper
// inherits the environment of the test.
extern char** environ;

namespace {

using Bytes = std::vector<unsigned char>;

// Real exit statuses lie between 0 and 255, so the initial -1 matches no expected status, and a
// helper that crashed or never started fails the check.
struct RunResult {
    int status = -1; // exit status, low 8 bits; -1 when it did not exit normally
    std::string errors;
};

// Makes one shell word of any text. Inside single quotes only the quote itself is special, so it
// is written by closing the quotes, adding an escaped quote and opening them again: it's becomes
// 'it'\''s'.
std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

bool exists(const std::string& path) {
    return std::filesystem::exists(path);
}

// A file that cannot be opened gives an empty vector, which the size checks in the tests then
// report.
Bytes readBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

// Values are 16 bits, high byte first, and follow the leading byte of the record, so position 4 is
// read from bytes 9 and 10. Nothing checks the bounds: in a 71-byte record the last valid position
// is 34.
int16_t valueAt(const Bytes& record, int position) {
    return static_cast<int16_t>((record[1 + 2 * position] << 8) | record[2 + 2 * position]);
}

// Reads eight bytes, highest first. The value is built up unsigned, so shifting into the top bit
// is well defined, and turned into a signed one at the end.
int64_t longAt(const Bytes& record, int offset) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | record[offset + i];
    return static_cast<int64_t>(v);
}

// One folder of fixtures for the whole suite; fixtures are made on first use.
class Acoustor : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const char* base = getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && *base ? base : "/tmp") + "/acoustorXXXXXX";
        // mkdtemp replaces the six X's in the string itself, so pattern holds the real name only
        // after this call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    static void TearDownTestSuite() {
        // With an error_code, remove_all reports a failure there instead of throwing out of the
        // teardown.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    // Only outputs go after each test; fixtures stay for the later ones. Removing a path that was
    // never written is no error, so tests that expect no output can register one too.
    void TearDown() override {
        for (const std::string& path : outputs_)
            std::filesystem::remove(path);
    }

    static std::string path(const std::string& name) { return folder_ + "/" + name; }

    // A fresh output path in the fixture folder, removed after the test.
    std::string output(const std::string& name) {
        // The prefix keeps an output apart from a fixture of the same name, as in
        // output("tone327680.wav"). The old file has to go because the helper does not shorten an
        // existing one, and a leftover could pass for a new record.
        const std::string file = path("out-" + name);
        std::filesystem::remove(file);
        outputs_.push_back(file);
        return file;
    }

    static void sox(const std::string& arguments) {
        // -R makes sox seed its random numbers the same way each time, so even the white noise of
        // the drums repeats. -D turns dither off.
        const std::string command = "sox -D -R -q " + arguments;
        // ASSERT returns from this function only. The caller carries on and may hand out a path
        // without a file, but the test is already marked as failed.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // Generated with sox (no dither), so every run makes the same samples.
    static std::string fixture(const std::string& name) {
        // The name is both the key to the recipe and the file name, and an existing file is taken
        // as finished. Recipes may call back into this function: band.mp3 needs band.wav, which
        // needs drums120.wav.
        const std::string file = path(name);
        if (exists(file)) return file;
        const std::string out = shellQuote(file);
        const std::string mono44 = "-r 44100 -n -b 16 -c 1 ";
        if (name == "tone20.wav") {
            sox(mono44 + out + " synth 20 sine 440 vol 0.5");
        } else if (name == "tone5.wav") {
            sox(mono44 + out + " synth 5 sine 440 vol 0.5");
        } else if (name == "tone327680.wav") {
            // The suffix s counts samples, not seconds. At 44100 per second, 327680 samples last
            // about 7.43 s; this file and the next one, a sample shorter, lie on the two sides of
            // the fingerprint's lower limit.
            sox(mono44 + out + " synth 327680s sine 440 vol 0.5");
        } else if (name == "tone327679.wav") {
            sox(mono44 + out + " synth 327679s sine 440 vol 0.5");
        } else if (name == "padded.wav") {
            // 1 s of silence, 5 s of tone, 1 s of silence.
            sox(mono44 + out + " synth 5 sine 440 vol 0.5 pad 1 1");
        } else if (name == "stereo.wav") {
            sox("-r 44100 -n -b 16 -c 2 " + out + " synth 12 sine 440 sine 660 vol 0.5");
        } else if (name == "silent.wav") {
            sox(mono44 + out + " trim 0 3");
        } else if (name == "silent180.wav") {
            sox("-r 8000 -n -b 16 -c 2 " + out + " trim 0 180");
        } else if (name == "song.xyz") {
            std::ofstream(file) << "no format claims this extension\n";
        } else if (name == "text.wav") {
            std::ofstream text(file);
            for (int i = 0; i < 100; ++i)
                text << "this is a text file that only pretends to be audio\n";
        } else if (name == "truncated.wav") {
            // The header still promises 20 s, but 30000 bytes at 88200 bytes per second hold only
            // about 0.34 s of sound.
            const Bytes whole = readBytes(fixture("tone20.wav"));
            std::ofstream(file, std::ios::binary)
                .write(reinterpret_cast<const char*>(whole.data()), 30000);
        } else if (name == "lying.wav") {
            // The data chunk claims far more bytes than the file holds.
            Bytes bytes = readBytes(fixture("tone20.wav"));
            // The search starts after the 12 bytes of RIFF, size and WAVE. The condition i + 8 <=
            // size keeps both the chunk name and its four size bytes inside the file.
            for (size_t i = 12; i + 8 <= bytes.size(); ++i) {
                if (bytes[i] == 'd' && bytes[i + 1] == 'a' && bytes[i + 2] == 't' &&
                    bytes[i + 3] == 'a') {
                    // The size is stored lowest byte first, so these bytes read as 0x7FFFFFF0, or
                    // 2147483632, while the tone has 1764000 bytes of samples.
                    bytes[i + 4] = 0xF0, bytes[i + 5] = 0xFF, bytes[i + 6] = 0xFF,
                              bytes[i + 7] = 0x7F;
                    break;
                }
            }
            std::ofstream(file, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        } else if (name == "drums120.wav") {
            // A 120 BPM bar: kick on 1 and 3, snare on 2 and 4, hi-hat on
            // every eighth; 20 bars make 40 s.
            const std::string r = "-r 44100 -n -b 16 -c 1 ";
            const std::string kick = shellQuote(path("kick.wav"));
            const std::string snare = shellQuote(path("snare.wav"));
            const std::string hat = shellQuote(path("hat.wav"));
            const std::string beats = shellQuote(path("beats.wav"));
            const std::string hats = shellQuote(path("hats.wav"));
            const std::string bar = shellQuote(path("bar.wav"));
            // Each sound is padded to the length of its note. At 120 BPM a beat lasts 0.5 s: 0.12
            // + 0.38 for the kick and 0.1 + 0.4 for the snare. An eighth lasts 0.25 s: 0.03 + 0.22
            // for the hi-hat.
            sox(r + kick + " synth 0.12 sine 80:40 fade q 0.002 0.12 0.1 pad 0 0.38");
            sox(r + snare + " synth 0.1 whitenoise vol 0.6 fade q 0.001 0.1 0.09 pad 0 0.4");
            sox(r + hat + " synth 0.03 whitenoise vol 0.15 fade q 0.001 0.03 0.02 pad 0 0.22");
            // Several inputs without -m are joined end to end: four beats of 0.5 s make 2 s, as do
            // the eight hi-hats below, so the two layers line up when they are mixed.
            sox(kick + " " + snare + " " + kick + " " + snare + " " + beats);
            std::string eight;
            for (int i = 0; i < 8; ++i)
                eight += hat + " ";
            sox(eight + hats);
            sox("-m " + beats + " " + hats + " " + bar);
            // repeat 19 plays the bar once and then 19 times more: 20 bars of 2 s.
            sox(bar + " " + out + " repeat 19");
        } else if (name == "speech.wav") {
            const std::string command =
                "espeak-ng -w " + out +
                " 'The quick brown fox jumps over the lazy dog. This sentence is spoken to "
                "test the analysis of a voice without any beat at all.'";
            // ASSERT needs a function that returns nothing, and this one returns a string, so a
            // failed command is recorded with EXPECT.
            EXPECT_EQ(std::system(command.c_str()), 0) << command;
        } else if (name == "long140.wav" || name == "long140-middle.wav") {
            // 10 s, 120 s and 10 s of different tones; the middle is the
            // loudest, so its prepared samples are the same alone or in the
            // whole.
            const std::string head = shellQuote(path("head.wav"));
            const std::string first = shellQuote(path("first.wav"));
            const std::string second = shellQuote(path("second.wav"));
            const std::string tail = shellQuote(path("tail.wav"));
            sox(mono44 + head + " synth 10 sine 300 vol 0.3");
            sox(mono44 + first + " synth 30 sine 440 vol 0.6");
            sox(mono44 + second + " synth 90 sine 330 vol 0.6");
            sox(mono44 + tail + " synth 10 sine 1000 vol 0.3");
            // Both files are made from the same parts whichever was asked for, so the request for
            // the other one finds it ready.
            sox(first + " " + second + " " + shellQuote(path("long140-middle.wav")));
            sox(head + " " + first + " " + second + " " + tail + " " +
                shellQuote(path("long140.wav")));
        } else if (name == "band.wav") {
            // The drum loop over a 440 Hz tone, in stereo: a track with a
            // beat and a key note for every format.
            const std::string tone = shellQuote(path("tone40.wav"));
            // The tone lasts as long as the 20 bars of drums, so it sounds to the very end of the
            // mix.
            sox(mono44 + tone + " synth 40 sine 440 vol 0.3");
            sox("-m " + shellQuote(fixture("drums120.wav")) + " " + tone + " -c 2 " + out);
        } else if (name.rfind("band.", 0) == 0 || name.rfind("band-", 0) == 0) {
            // Each format is encoded from the same band.wav, so records that differ do so because
            // of the encoding and decoding, not the music.
            const std::string wav = shellQuote(fixture("band.wav"));
            std::string command;
            if (name == "band.mp3")
                command = "lame --quiet -b 128 " + wav + " " + out;
            else if (name == "band-vbr.mp3")
                command = "lame --quiet -V 2 " + wav + " " + out;
            else if (name == "band.m4a")
                command = "ffmpeg -loglevel error -y -i " + wav + " -c:a aac -b:a 160k " + out;
            else if (name == "band.flac")
                command = "flac --silent -f -o " + out + " " + wav;
            else if (name == "band.ogg")
                command = "oggenc --quiet -o " + out + " " + wav;
            else
                ADD_FAILURE() << "no fixture " << name;
            EXPECT_EQ(std::system(command.c_str()), 0) << command;
        } else {
            ADD_FAILURE() << "no fixture " << name;
        }
        return file;
    }

    // Starts the helper, waits for it to end and returns its exit status with all it wrote to
    // stderr. No shell is involved, so arguments arrive exactly as given, empty ones included.
    static RunResult run(const std::vector<std::string>& arguments) {
        const std::string errors = path("stderr.txt");
        std::vector<char*> argv;
        std::string program = ACOUSTOR_PATH;
        argv.push_back(program.data());
        // argv wants pointers to writable characters, so the arguments are copied. The vector is
        // complete before the first pointer is taken and does not grow afterwards, which keeps the
        // pointers valid until the spawn.
        std::vector<std::string> copies(arguments);
        for (std::string& a : copies)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // A file cannot fill up and block the child as an unread pipe could. O_TRUNC clears the
        // messages of the run before, since all runs share this file.
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        pid_t child = -1;
        RunResult result;
        // posix_spawn returns the error number itself, so anything but 0 is a failure. There is
        // then no child to wait for, and the status stays -1.
        if (posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            ADD_FAILURE() << "cannot start " << program;
            return result;
        }
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        // A signal can interrupt the wait before the child has ended; only then is it repeated.
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        // A child killed by a signal has no exit status and leaves the -1 in place.
        if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
        std::ifstream text(errors);
        result.errors.assign(std::istreambuf_iterator<char>(text), {});
        return result;
    }

private:
    static std::string folder_;
    std::vector<std::string> outputs_;
};

std::string Acoustor::folder_;

TEST_F(Acoustor, WrongCallsPrintUsageAndExit64) {
    const std::string audio = fixture("tone5.wav");
    const std::string out = output("usage");
    // In turn: no arguments, too few, a verb in the wrong case, a verb that merely begins with fp,
    // an empty verb and one argument too many. Those with a real audio file show that it is the
    // call that is refused, not the input.
    const std::vector<std::vector<std::string>> calls = {
        {},
        {"analyze", "a.mp3"},
        {"Analyze", audio, out},
        {"fpx", audio, out},
        {"", audio, out},
        {"fp", audio, out, "extra"},
    };
    for (const auto& call : calls) {
        const RunResult result = run(call);
        EXPECT_EQ(result.status, 64) << call.size();
        EXPECT_NE(result.errors.find("usage: acoustor"), std::string::npos);
        EXPECT_FALSE(exists(out));
    }
}

TEST_F(Acoustor, FingerprintRecord) {
    const std::string out = output("fp");
    const RunResult first = run({"fp", fixture("tone20.wav"), out});
    ASSERT_EQ(first.status, 0) << first.errors;
    const Bytes record = readBytes(out);
    ASSERT_EQ(record.size(), 565u);
    EXPECT_EQ(record[0], 1);
    // 440 Hz lies four octaves above 27.5 Hz, and 4 × 12 semitones make 48.
    EXPECT_EQ(record[561], 48) << "440 Hz is note 48";
    // The last four bytes, 561 to 564, must run from high to low; equal neighbours are allowed.
    // The loop stops at 563 because it looks one byte ahead.
    for (int k = 561; k < 564; ++k)
        EXPECT_GE(record[k], record[k + 1]);

    // Without this the second run could write nothing and the old record would still compare
    // equal.
    std::filesystem::remove(out);
    ASSERT_EQ(run({"fp", fixture("tone20.wav"), out}).status, 0);
    EXPECT_EQ(readBytes(out), record) << "the same file gives the same record";
}

TEST_F(Acoustor, FingerprintNeedsFortyFrames) {
    struct Case {
        const char* fixture;
        int status;
    };
    const Case cases[] = {{"tone327680.wav", 0}, {"tone327679.wav", 10}, {"tone5.wav", 10}};
    for (const Case& c : cases) {
        const std::string out = output(c.fixture);
        EXPECT_EQ(run({"fp", fixture(c.fixture), out}).status, c.status) << c.fixture;
        // An output file must be there exactly when the run succeeded, so a refused sound may not
        // leave an empty one behind.
        EXPECT_EQ(exists(out), c.status == 0) << c.fixture;
        if (c.status == 0) {
            EXPECT_EQ(readBytes(out).size(), 565u);
        }
    }
}

TEST_F(Acoustor, OutputIsNotTruncated) {
    const std::string out = output("longer");
    // The record covers the first 565 of these 600 bytes, and the remaining 35 must keep their
    // 0xAA.
    std::ofstream(out, std::ios::binary) << std::string(600, '\xAA');
    ASSERT_EQ(run({"fp", fixture("tone20.wav"), out}).status, 0);
    const Bytes bytes = readBytes(out);
    ASSERT_EQ(bytes.size(), 600u);
    EXPECT_EQ(bytes[0], 1);
    for (size_t i = 565; i < bytes.size(); ++i)
        EXPECT_EQ(bytes[i], 0xAA) << i;
}

TEST_F(Acoustor, BadInputFailsWithoutARecord) {
    // Exit statuses keep their low 8 bits: 1001 arrives as 233, 1003 as 235.
    struct Case {
        const char* fixture;
        const char* verb;
        int status;
    };
    // A silent file decodes but leaves no frame to fingerprint: 10, as too
    // short a sound does, not the 1001 of a file that does not decode.
    const Case cases[] = {
        {"silent.wav", "analyze", 1}, {"silent.wav", "fp", 10},        {"silent180.wav", "fp", 10},
        {"song.xyz", "analyze", 1},   {"song.xyz", "fp", 233},         {"text.wav", "analyze", 1},
        {"text.wav", "fp", 233},      {"truncated.wav", "analyze", 1}, {"truncated.wav", "fp", 233},
        {"lying.wav", "analyze", 1},  {"lying.wav", "fp", 233},
    };
    for (const Case& c : cases) {
        // Verb and fixture together name the output, so the two runs on one file do not share a
        // path.
        const std::string out = output(std::string(c.verb) + "-" + c.fixture);
        EXPECT_EQ(run({c.verb, fixture(c.fixture), out}).status, c.status)
            << c.verb << " " << c.fixture;
        EXPECT_FALSE(exists(out)) << c.verb << " " << c.fixture;
    }
    // This file is never made. A missing input gives the same status as one that does not decode.
    const std::string missing = path("missing.wav");
    EXPECT_EQ(run({"fp", missing, output("missing")}).status, 233);
    // Here the input is good and only the folder of the output is missing, so the status comes
    // from the writing: 1003 & 255 is 235 for fp, while validate returns 3.
    EXPECT_EQ(run({"fp", fixture("tone20.wav"), path("no/such/folder/out")}).status, 235);
    EXPECT_EQ(run({"validate", fixture("tone5.wav"), path("no/such/folder/out")}).status, 3);
}

TEST_F(Acoustor, ValidateRecord) {
    // Lengths are in milliseconds, before and after silence is trimmed from the ends: padded.wav
    // has 1 + 5 + 1 s, so 7000 before and about 5000 after. Its upper bound leaves 12 ms for
    // silence that the trimming may keep.
    struct Case {
        const char* fixture;
        int64_t before;
        int64_t afterLow, afterHigh;
    };
    const Case cases[] = {
        {"padded.wav", 7000, 5000, 5012},
        {"tone20.wav", 20000, 20000, 20000},
        {"silent.wav", 3000, 0, 0},
        // Prepared without a mix, a two-channel signal keeps its rate and the
        // trimmed count of interleaved values.
        {"stereo.wav", 12000, 12000, 12000},
        {"song.xyz", 0, 0, 0},
        {"text.wav", 0, 0, 0},
        {"lying.wav", 0, 0, 0},
    };
    for (const Case& c : cases) {
        const std::string out = output(std::string("validate-") + c.fixture);
        // validate succeeds even on files that do not decode; they show up as two zero lengths
        // instead of an error status.
        ASSERT_EQ(run({"validate", fixture(c.fixture), out}).status, 0) << c.fixture;
        const Bytes record = readBytes(out);
        // One leading byte and two eight-byte lengths, at offsets 1 and 9.
        ASSERT_EQ(record.size(), 17u) << c.fixture;
        EXPECT_EQ(record[0], 1);
        EXPECT_EQ(longAt(record, 1), c.before) << c.fixture;
        EXPECT_GE(longAt(record, 9), c.afterLow) << c.fixture;
        EXPECT_LE(longAt(record, 9), c.afterHigh) << c.fixture;
    }
}

TEST_F(Acoustor, AnalysisOfADrumLoop) {
    const std::string out = output("drums");
    const RunResult result = run({"analyze", fixture("drums120.wav"), out});
    ASSERT_EQ(result.status, 0) << result.errors;
    const Bytes record = readBytes(out);
    ASSERT_EQ(record.size(), 71u);
    EXPECT_EQ(record[0], 1);
    // The tempo value (position 4) of a tempo within 2% of 120.
    const int16_t low = analysisValueFromFeature(120 * 0.98, analysisOffsets[4], analysisScales[4]);
    // The bounds, 117.6 and 122.4, are turned into stored values, so the comparison is between
    // 16-bit numbers as they stand in the record. Low stays below high only while the scale is
    // positive.
    const int16_t high =
        analysisValueFromFeature(120 * 1.02, analysisOffsets[4], analysisScales[4]);
    EXPECT_GE(valueAt(record, 4), low);
    EXPECT_LE(valueAt(record, 4), high);
    // A mono source has no channel difference.
    EXPECT_EQ(valueAt(record, 0),
              analysisValueFromFeature(0, analysisOffsets[0], analysisScales[0]));
}

TEST_F(Acoustor, AnalysisOfSpeechWithoutABeat) {
    const std::string out = output("speech");
    const RunResult result = run({"analyze", fixture("speech.wav"), out});
    ASSERT_EQ(result.status, 0) << result.errors;
    const Bytes record = readBytes(out);
    // 71 bytes are one leading byte and 35 values, so positions 33 and 34 below are the last two.
    // A score of zero need not be stored as 0, since an offset is added before scaling; the
    // expected value is therefore computed.
    ASSERT_EQ(record.size(), 71u);
    // The tracker falls back for speech: no drum style is scored.
    for (int position : {33, 34})
        EXPECT_EQ(valueAt(record, position),
                  analysisValueFromFeature(0, analysisOffsets[position], analysisScales[position]))
            << position;
}

TEST_F(Acoustor, EveryFormatOfOneTrack) {
    // These two records of the WAVE file are the reference for all formats and have to exist
    // before the loop.
    const std::string wavFp = output("band.wav.fp");
    const std::string wavAn = output("band.wav.an");
    ASSERT_EQ(run({"fp", fixture("band.wav"), wavFp}).status, 0);
    ASSERT_EQ(run({"analyze", fixture("band.wav"), wavAn}).status, 0);
    // Every decoder hears the tempo the WAVE file gives, within 2%.
    const auto tempoOf = [](const Bytes& record) {
        // Undoes the conversion to a stored value: dividing by the scale and subtracting the
        // offset gives the tempo back in BPM.
        return valueAt(record, 4) / analysisScales[4] - analysisOffsets[4];
    };
    const double tempo = tempoOf(readBytes(wavAn));

    struct Case {
        const char* file;
        bool lossless;
    };
    // band.wav is run again as a case of its own, which checks that a second run repeats the
    // reference records byte for byte.
    const Case cases[] = {{"band.wav", true},      {"band.flac", true}, {"band.mp3", false},
                          {"band-vbr.mp3", false}, {"band.m4a", false}, {"band.ogg", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string audio = fixture(c.file);
        // The endings .fp2 and .an2 matter for band.wav: with .fp and .an, output() would delete
        // the reference records that the lossless cases are compared with.
        const std::string fp = output(std::string(c.file) + ".fp2");
        const std::string an = output(std::string(c.file) + ".an2");
        const RunResult fpRun = run({"fp", audio, fp});
        ASSERT_EQ(fpRun.status, 0) << fpRun.errors;
        const RunResult anRun = run({"analyze", audio, an});
        ASSERT_EQ(anRun.status, 0) << anRun.errors;
        const Bytes fpRecord = readBytes(fp);
        const Bytes anRecord = readBytes(an);
        ASSERT_EQ(fpRecord.size(), 565u);
        ASSERT_EQ(anRecord.size(), 71u);
        EXPECT_EQ(fpRecord[561], 48) << "440 Hz is note 48";
        // Lossy formats change the samples, so their records are not compared as bytes; only the
        // tempo and the first key note have to agree.
        EXPECT_NEAR(tempoOf(anRecord), tempo, tempo * 0.02);
        if (c.lossless) {
            // Lossless decoding gives the very samples of the WAVE file.
            EXPECT_EQ(fpRecord, readBytes(wavFp));
            EXPECT_EQ(anRecord, readBytes(wavAn));
        }

        const std::string validated = output(std::string(c.file) + ".validate");
        ASSERT_EQ(run({"validate", audio, validated}).status, 0);
        const Bytes durations = readBytes(validated);
        ASSERT_EQ(durations.size(), 17u);
        // Encoders add priming and padding; no decoder loses audio.
        EXPECT_GE(longAt(durations, 1), 40000);
        EXPECT_LE(longAt(durations, 1), 40200);
    }
}

// The slower test: a file longer than 130 s.
TEST_F(Acoustor, LongFileUsesTenToOneHundredThirtySeconds) {
    // long140.wav is 10 + 30 + 90 + 10 s long, so seconds 10 to 130 are exactly the two parts that
    // make up long140-middle.wav. Equal records show that the 300 Hz head and the 1000 Hz tail
    // leave no trace in the fingerprint.
    const std::string whole = output("long");
    const std::string middle = output("middle");
    ASSERT_EQ(run({"fp", fixture("long140.wav"), whole}).status, 0);
    ASSERT_EQ(run({"fp", fixture("long140-middle.wav"), middle}).status, 0);
    const Bytes a = readBytes(whole);
    ASSERT_EQ(a.size(), 565u);
    EXPECT_EQ(a, readBytes(middle));
    EXPECT_EQ(a[561], 48) << "the key notes come from 10-40 s: 440 Hz";
}

} // namespace
