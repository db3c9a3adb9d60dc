/*
 * Checks what the formats have in common: claiming a path by its extension, a registry in which
 * the first match wins, and decoding through an installed loader. ProbeFormat and recordingLoader
 * belong to the test, so order and arguments can be checked without a sound file. The registry and
 * the loaders are shared by the whole process, so the tests count only the entries they add and
 * put changed loaders back. The last test needs an empty registry, so it runs each program's
 * registration in a child process that reports through its exit code.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "analysis/signal/signal_obj.h"
#include "analysis/sound_files/decoder_registration.h"
#include "analysis/sound_files/flac_file.h"
#include "analysis/sound_files/ogg_file.h"
#include "analysis/sound_files/quicktime_file.h"
#include "analysis/sound_files/wave_file.h"
#include "audiofiles/aiff_format.h"
#include "audiofiles/file_format.h"
#include "audiofiles/flac_format.h"
#include "audiofiles/format_registration.h"
#include "audiofiles/ogg_format.h"
#include "audiofiles/quicktime_format.h"
#include "audiofiles/wave_format.h"
#include "foundation/platform_layer.h"
#include "library/tags/tag_writer.h"
#include "tests/audiofiles/saved_format_registry.h"

using Tonvale::AIFFFormat;
using Tonvale::FileFormat;
using Tonvale::TagWriter;
using Tonvale::WaveFormat;

namespace {

// A format of the test's own, so the order it is registered in is known
// even when other tests of this program registered WAVE or AIFF already.
class ProbeFormat : public FileFormat {
public:
    // The third entry stays null and ends the list for everything that walks it. Only the pointers
    // are kept, so the texts must outlive the object, as string literals do.
    ProbeFormat(const wchar_t* first, const wchar_t* second)
        : extensions_{first, second, nullptr} {}
    std::wstring getName() const override { return L"Probe"; }
    const wchar_t* const* getExtensions() const override { return extensions_; }
    bool accepts(const wchar_t* path, int length) const override {
        return endsWithAnyExtension(path, length, extensions_);
    }
    Tonvale::TagWriter* createTagWriter(const wchar_t*, bool) const override { return nullptr; }
    // This refusal is what the song.probe1 check of the registry test relies on: a format is
    // found, but it declines.
    bool canWriteTagsToCopy(const wchar_t*) const override { return false; }
    bool decode(SignalObj*, const wchar_t*, int) const override { return false; }

private:
    const wchar_t* extensions_[3];
};

int length(const wchar_t* text) {
    return static_cast<int>(std::wcslen(text));
}

// Walks up to the null entry that ends the array. A list without one would be read past its end.
std::vector<std::wstring> extensionList(const FileFormat& format) {
    std::vector<std::wstring> list;
    for (const wchar_t* const* e = format.getExtensions(); *e != nullptr; ++e)
        list.push_back(*e);
    return list;
}

} // namespace

TEST(FileFormatTest, DescribesWaveAndAIFF) {
    WaveFormat& wave = WaveFormat::instance();
    AIFFFormat& aiff = AIFFFormat::instance();
    EXPECT_EQ(wave.getName(), L"Wave");
    EXPECT_EQ(aiff.getName(), L"AIFF");
    EXPECT_EQ(extensionList(wave), (std::vector<std::wstring>{L".wav", L".wave"}));
    EXPECT_EQ(extensionList(aiff), (std::vector<std::wstring>{L".aif", L".aiff"}));
    EXPECT_TRUE(wave.canWriteTagsToCopy(L"x.wav"));
    EXPECT_TRUE(aiff.canWriteTagsToCopy(L"x.aif"));
    // Both keep their tags in an ID3 chunk; a missing file still gives a
    // reader, one with nothing in it.
    for (FileFormat* format : {static_cast<FileFormat*>(&wave), static_cast<FileFormat*>(&aiff)}) {
        // AIFF gets the same .wav name, so a writer has to come back whether or not the path fits
        // the format.
        TagWriter* writer = format->createTagWriter(L"/nonexistent/x.wav", true);
        ASSERT_NE(writer, nullptr);
        EXPECT_EQ(writer->getTitle(), L"");
        EXPECT_EQ(writer->getDuration(), 0);
        // A writer is handed back to the format that made it. The call after this one shows that
        // null is accepted, so callers need no check of their own.
        format->deleteTagWriter(writer);
        format->deleteTagWriter(nullptr);
    }
}

TEST(FileFormatTest, AcceptsByExtensionWithoutCase) {
    struct Case {
        const wchar_t* path;
        int length; // -1: the whole text
        bool wave;
        bool aiff;
    };
    // Only the end of the counted text matters, so song.wav.mp3 and /dir.wav/file are refused. A
    // length of 5 reduces a.wav.txt to a.wav, which is accepted.
    const Case cases[] = {
        {L"a.wav", -1, true, false},
        {L"A.WAV", -1, true, false},
        {L"/music/Song.Wave", -1, true, false},
        {L"x.aif", -1, false, true},
        {L"X.AIFF", -1, false, true},
        {L".wav", -1, false, false}, // nothing but the extension
        {L".aiff", -1, false, false},
        {L"wav", -1, false, false},
        {L"a.wa", -1, false, false},
        {L"a.aifc", -1, false, false},
        {L"song.wav.mp3", -1, false, false},
        {L"/dir.wav/file", -1, false, false},
        {L"a.wav.txt", 5, true, false}, // only the first five characters count
        {L"a.wav", 1000, true, false},  // a length past the text stops at its end
        {L"a.wav", 0, false, false},
        {L"a.wav", -7, false, false},
    };
    for (const Case& c : cases) {
        // The -1 marker is replaced here and never reaches accepts. The rows with -7 and 1000 go
        // through unchanged and test a negative and an overlong length.
        int n = c.length == -1 ? length(c.path) : c.length;
        EXPECT_EQ(WaveFormat::instance().accepts(c.path, n), c.wave) << c.path << " " << n;
        EXPECT_EQ(AIFFFormat::instance().accepts(c.path, n), c.aiff) << c.path << " " << n;
    }
    EXPECT_FALSE(WaveFormat::instance().accepts(nullptr, 5));
}

TEST(FileFormatTest, RegistryKeepsOrderAndFirstMatchWins) {
    SavedFormatRegistry restoreRegistry;
    // The registry holds plain pointers, so the probes are static and outlive the test. They share
    // one extension, which makes the order of registration visible.
    static ProbeFormat first(L".probe1", L".shared");
    static ProbeFormat second(L".probe2", L".shared");
    const std::vector<FileFormat*>& registry = FileFormat::formatRegistry();

    // Other tests may have registered formats already, so positions are counted from here.
    size_t before = registry.size();
    FileFormat::addFormat(&first);
    FileFormat::addFormat(&second);
    FileFormat::addFormat(&first); // a second entry, never found
    Tonvale::registerWaveFormat();
    Tonvale::registerAIFFFormat();
    // Null must be ignored: the six calls from the first addFormat to this one leave five new
    // entries.
    FileFormat::addFormat(nullptr);

    // Stops the test if the size is wrong, since the range built next starts `before` entries into
    // the registry.
    ASSERT_EQ(registry.size(), before + 5);
    const std::vector<FileFormat*> appended(registry.begin() + before, registry.end());
    EXPECT_EQ(appended, (std::vector<FileFormat*>{&first, &second, &first, &WaveFormat::instance(),
                                                  &AIFFFormat::instance()}));

    struct Case {
        const wchar_t* path;
        FileFormat* expected;
    };
    // Both probes accept x.shared and the first one registered gets it, while x.PROBE2 fits only
    // the second. WAVE and AIFF are single instances, so their rows hold even if an earlier entry
    // of the same format answers.
    const Case cases[] = {
        {L"x.shared", &first},
        {L"x.PROBE2", &second},
        {L"x.probe1", &first},
        {L"Track.WAV", &WaveFormat::instance()},
        {L"track.wave", &WaveFormat::instance()},
        {L"track.Aiff", &AIFFFormat::instance()},
        {L"track.xyz", nullptr},
        {L"track", nullptr},
        {L".wav", nullptr},
        {L"", nullptr},
    };
    for (const Case& c : cases) {
        // The two lookups must agree: one is told the length, the other takes the whole text.
        EXPECT_EQ(FileFormat::findFormat(c.path, length(c.path)), c.expected) << c.path;
        EXPECT_EQ(FileFormat::findFormatForPath(c.path), c.expected) << c.path;
    }
    EXPECT_EQ(FileFormat::findFormatForPath(nullptr), nullptr);
    EXPECT_EQ(FileFormat::findFormat(nullptr, 4), nullptr);

    EXPECT_TRUE(Tonvale::canWriteTagsToCopy(L"song.wav"));
    // This path and the next are refused for different reasons: .probe1 has a format that says no,
    // and .xyz has no format at all.
    EXPECT_FALSE(Tonvale::canWriteTagsToCopy(L"song.probe1"));
    EXPECT_FALSE(Tonvale::canWriteTagsToCopy(L"song.xyz"));
}

namespace {

struct LoaderCall {
    int calls = 0;
    std::string path;
    int maxMs = 0;
    SignalObj* signal = nullptr;
    // The one field that the test sets for the loader; the others are filled in by the call. A
    // fresh record makes the loader succeed.
    bool answer = true;
};
LoaderCall loaderCall;

// Copies the path, so it can be compared after the call has returned. It must not be null, because
// a string cannot be assigned from null.
bool recordingLoader(SignalObj* signal, const char* path, int maxMs) {
    ++loaderCall.calls;
    loaderCall.path = path;
    loaderCall.maxMs = maxMs;
    loaderCall.signal = signal;
    return loaderCall.answer;
}

} // namespace

TEST(FileFormatTest, DecodeGoesThroughTheInstalledLoader) {
    struct Format {
        const FileFormat& format;
        void (*install)(Tonvale::NarrowDecodeFunction);
        Tonvale::NarrowDecodeFunction (*installed)();
    };
    const Format formats[] = {
        {WaveFormat::instance(), &WaveFormat::setDecodeFunction, &WaveFormat::decodeFunction},
        {AIFFFormat::instance(), &AIFFFormat::setDecodeFunction, &AIFFFormat::decodeFunction},
    };
    SignalObj target;
    SignalObj* signal = &target;
    for (const Format& f : formats) {
        const std::wstring name = f.format.getName();
        // Narrowing one character at a time is enough here, because both names are plain ASCII.
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        // Kept so that the last line of the loop can put it back. The checks between do not return
        // on failure, so that line is reached.
        Tonvale::NarrowDecodeFunction saved = f.installed();

        f.install(nullptr);
        // Starts the count again for each format; the checks for 0, 1 and 2 calls below depend on
        // it.
        loaderCall = LoaderCall();
        EXPECT_FALSE(f.format.decode(signal, L"/tmp/a.wav", 600000));
        EXPECT_EQ(loaderCall.calls, 0);

        f.install(&recordingLoader);
        EXPECT_TRUE(f.format.decode(signal, L"/tmp/caf\u00e9 \u266b.wav", 135000));
        EXPECT_EQ(loaderCall.calls, 1);
        // The wide path reaches the loader as UTF-8: U+00E9 becomes the two bytes C3 A9, and
        // U+266B the three bytes E2 99 AB.
        EXPECT_EQ(loaderCall.path, "/tmp/caf\xc3\xa9 \xe2\x99\xab.wav");
        EXPECT_EQ(loaderCall.maxMs, 135000);
        EXPECT_EQ(loaderCall.signal, signal);

        // A loader's failure must come back as the result of decode, and a limit of -1 must reach
        // it unchanged.
        loaderCall.answer = false;
        EXPECT_FALSE(f.format.decode(signal, L"b.wav", -1));
        EXPECT_EQ(loaderCall.maxMs, -1);

        EXPECT_FALSE(f.format.decode(nullptr, L"b.wav", 0));
        EXPECT_FALSE(f.format.decode(signal, nullptr, 0));
        // Two calls have reached the loader since the reset, one that succeeded and one that
        // failed. The two with a null argument were refused before it.
        EXPECT_EQ(loaderCall.calls, 2);

        f.install(saved);
    }
}

namespace {

// Checks made in a child process, where the registry starts empty: each
// failure is one line on standard error, and the child exits 1 after any.
class ChildChecks {
public:
    // A failure is noted and the checks go on, so one run of the child can report several.
    void expect(bool holds, const std::string& what) {
        if (holds) return;
        std::fprintf(stderr, "failed: %s\n", what.c_str());
        failed_ = true;
    }
    // Ends the child itself, so it must be the last statement of each block: a death test whose
    // block runs to its end without exiting counts as failed.
    [[noreturn]] void finish() const { std::exit(failed_ ? 1 : 0); }

private:
    bool failed_ = false;
};

// The loader slots are static members of each class and cannot be reached through FileFormat, so
// the format is recognised by its instance. Whatever matches none of the four is taken for AIFF; a
// further format needs a branch of its own, or it would be judged by AIFF's loader.
bool hasDecoder(const FileFormat* format) {
    if (format == &Tonvale::QuickTimeFormat::instance())
        return Tonvale::QuickTimeFormat::decodeFunction() != nullptr;
    if (format == &Tonvale::FLACFormat::instance())
        return Tonvale::FLACFormat::decodeFunction() != nullptr;
    if (format == &Tonvale::OggFormat::instance())
        return Tonvale::OggFormat::decodeFunction() != nullptr;
    if (format == &WaveFormat::instance()) return WaveFormat::decodeFunction() != nullptr;
    return AIFFFormat::decodeFunction() != nullptr;
}

// The registry a program's registration leaves behind, and whether each of
// its formats can decode.
void expectRegistry(ChildChecks& checks, const std::vector<FileFormat*>& expected, bool decoders) {
    // Compares the whole registry, its length and order included, which works only where it was
    // empty before the registration.
    checks.expect(FileFormat::formatRegistry() == expected, "registry order");
    for (FileFormat* format : expected) {
        const std::wstring name = format->getName();
        checks.expect(hasDecoder(format) == decoders,
                      "decoder of " + std::string(name.begin(), name.end()));
        // Decoding is tried only without decoders. With them installed, the call would go on to a
        // real loader and a file that is not there.
        if (!decoders) {
            SignalObj signal;
            // The refusal must not depend on the path, so the same .wav name serves every format.
            checks.expect(!format->decode(&signal, L"/x/a.wav", 0), "decode without a decoder");
        }
    }
}

} // namespace

TEST(FileFormatTest, EachProgramRegistersItsFormatsInItsOrder) {
    // The threadsafe style starts the test program anew for each child. A plain fork would inherit
    // whatever earlier tests had registered, and the exact comparison of the registry could then
    // fail.
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process, an empty registry
    using Tonvale::FLACFormat;
    using Tonvale::OggFormat;
    using Tonvale::QuickTimeFormat;

    // The analysis helper program: Ogg Vorbis, FLAC, Wave, QuickTime, each
    // with its decoder; MP3 through QuickTime, no AIFF.
    EXPECT_EXIT(
        {
            ChildChecks checks;
            registerHelperFormats();
            expectRegistry(checks,
                           {&OggFormat::instance(), &FLACFormat::instance(),
                            &WaveFormat::instance(), &QuickTimeFormat::instance()},
                           true);
            checks.expect(QuickTimeFormat::decodeFunction() == &decodeQuickTime, "QuickTime");
            checks.expect(FLACFormat::decodeFunction() == &decodeFLAC, "FLAC");
            checks.expect(OggFormat::decodeFunction() == &decodeOgg, "Ogg");
            checks.expect(WaveFormat::decodeFunction() == &loadWaveFile, "Wave");
            checks.expect(AIFFFormat::decodeFunction() == nullptr, "no AIFF decoder");
            FileFormat* mp3 = FileFormat::findFormatForPath(L"/m/Song.MP3");
            checks.expect(mp3 == &QuickTimeFormat::instance(), "MP3 format");
            checks.expect(mp3 != nullptr && mp3->getName() == L"QuickTime", "QuickTime name");
            checks.expect(FileFormat::findFormatForPath(L"/m/song.aif") == nullptr, "no AIFF");
            checks.expect(FileFormat::findFormatForPath(L"/m/song.wave") == &WaveFormat::instance(),
                          "WAVE format");
            checks.expect(QuickTimeFormat::instance().tagHelperFolder() == getResourcesDirectory(),
                          "tag helper folder");
            if (mp3 != nullptr) {
                // The kind is read only after the null test in the same condition, so a missing
                // writer is recorded as a failed check and the child still reaches its exit.
                TagWriter* writer = mp3->createTagWriter(L"/nonexistent/Song.MP3", true);
                checks.expect(writer != nullptr && writer->getKind() == Tonvale::ID3TagWriterKind,
                              "MP3 tags from the ID3 reader");
                // Needs no null test of its own, since deleteTagWriter accepts null.
                mp3->deleteTagWriter(writer);
            }
            checks.finish();
        },
        testing::ExitedWithCode(0), "");

    // The command-line tool: QuickTime (with MP3), Wave, FLAC, Ogg Vorbis,
    // and no decoder at all.
    EXPECT_EXIT(
        {
            ChildChecks checks;
            Tonvale::registerToolFormats(L"/opt/helpers");
            expectRegistry(checks,
                           {&QuickTimeFormat::instance(), &WaveFormat::instance(),
                            &FLACFormat::instance(), &OggFormat::instance()},
                           false);
            checks.expect(FileFormat::findFormatForPath(L"a.mp3") == &QuickTimeFormat::instance(),
                          "MP3 format");
            checks.expect(FileFormat::findFormatForPath(L"a.aiff") == nullptr, "no AIFF");
            checks.expect(QuickTimeFormat::instance().tagHelperFolder() == L"/opt/helpers",
                          "tag helper folder");
            checks.finish();
        },
        testing::ExitedWithCode(0), "");
}
