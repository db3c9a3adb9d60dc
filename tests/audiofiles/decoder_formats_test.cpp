/*
 * Checks the QuickTime, FLAC and Ogg formats from outside: their names and extensions, the paths
 * they claim, the tag readers they create and the way they hand decoding to an installed function.
 * The formats are single shared instances whose MP3 switch and decode functions belong to the
 * whole process, so MP3Switch and saved function pointers put these back after a change. No sound
 * is decoded here: recordDecode notes its arguments in decodeCall, where the test reads them.
 */
#include <gtest/gtest.h>

#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "analysis/signal/signal_obj.h"
#include "audiofiles/file_format.h"
#include "audiofiles/flac_format.h"
#include "audiofiles/format_registration.h"
#include "audiofiles/ogg_format.h"
#include "audiofiles/quicktime_format.h"
#include "audiofiles/wave_format.h"
#include "library/tags/tag_writer.h"
#include "tests/audiofiles/saved_format_registry.h"

using Tonvale::FileFormat;
using Tonvale::FLACFormat;
using Tonvale::OggFormat;
using Tonvale::QuickTimeFormat;

namespace {

// The extension array ends with a null pointer, which is what stops the loop. Copying into strings
// makes the comparisons look at the text rather than at pointers.
std::vector<std::wstring> extensionList(const FileFormat& format) {
    std::vector<std::wstring> list;
    for (const wchar_t* const* e = format.getExtensions(); *e != nullptr; ++e)
        list.push_back(*e);
    return list;
}

int length(const wchar_t* text) {
    return static_cast<int>(std::wcslen(text));
}

// Puts the MP3 switch back as the test found it.
class MP3Switch {
public:
    // The old setting is read here, so the object must be declared before the test first changes
    // the switch.
    MP3Switch() : was_(QuickTimeFormat::instance().handlesMP3()) {}
    // Running in the destructor restores the switch even when a failed ASSERT returns from the
    // test early.
    ~MP3Switch() { Tonvale::setQuickTimeHandlesMP3(was_); }

private:
    bool was_;
};

struct DecodeCall {
    int calls = 0;
    std::wstring path;
    int maxMs = 0;
};
// A decode function is a plain pointer and carries no state of its own, so the record has to live
// outside it.
DecodeCall decodeCall;

bool recordDecode(SignalObj* signal, const wchar_t* path, int maxMs) {
    ++decodeCall.calls;
    // A null path must not get this far, since a string cannot be assigned from null; the format
    // has to refuse it first.
    decodeCall.path = path;
    decodeCall.maxMs = maxMs;
    return true;
}

} // namespace

TEST(DecoderFormatsTest, DescribeThemselves) {
    MP3Switch restore;
    QuickTimeFormat& movie = QuickTimeFormat::instance();
    // The switch is set explicitly for each half, because its state on entry depends on what ran
    // before. It changes the name as well as the list, where .mp3 is added last.
    Tonvale::setQuickTimeHandlesMP3(false);
    EXPECT_EQ(movie.getName(), L"AAC");
    EXPECT_EQ(extensionList(movie),
              (std::vector<std::wstring>{L".aac", L".m4a", L".m4p", L".mp4"}));
    Tonvale::setQuickTimeHandlesMP3(true);
    EXPECT_EQ(movie.getName(), L"QuickTime");
    EXPECT_EQ(extensionList(movie),
              (std::vector<std::wstring>{L".aac", L".m4a", L".m4p", L".mp4", L".mp3"}));
    EXPECT_EQ(FLACFormat::instance().getName(), L"FLAC");
    EXPECT_EQ(extensionList(FLACFormat::instance()),
              (std::vector<std::wstring>{L".flac", L".fla"}));
    EXPECT_EQ(OggFormat::instance().getName(), L"Ogg Vorbis");
    EXPECT_EQ(extensionList(OggFormat::instance()), (std::vector<std::wstring>{L".ogg"}));

    EXPECT_FALSE(movie.canWriteTagsToCopy(L"a.m4a"));
    EXPECT_FALSE(FLACFormat::instance().canWriteTagsToCopy(L"a.flac"));
    EXPECT_TRUE(OggFormat::instance().canWriteTagsToCopy(L"a.ogg"));
    // MP3 files keep their ID3 tags; every other path gets the MP4 reader.
    std::unique_ptr<Tonvale::TagWriter> id3(movie.createTagWriter(L"/nowhere/a.MP3", true));
    // The caller owns the returned writer. It is used on the next line, so a null one has to end
    // the test here.
    ASSERT_NE(id3, nullptr);
    // The path ends in .MP3, so this also shows that the ending is recognised in capitals.
    EXPECT_EQ(id3->getKind(), Tonvale::ID3TagWriterKind);
    std::unique_ptr<Tonvale::TagWriter> mp4(movie.createTagWriter(L"/nowhere/a.m4a", true));
    ASSERT_NE(mp4, nullptr);
    EXPECT_EQ(mp4->getKind(), Tonvale::MP4TagWriterKind);
    // The file does not exist, and its duration reads as 0 rather than as an error.
    EXPECT_EQ(mp4->getDuration(), 0);
    // With the switch off, an .mp3 path is no longer special and gets the MP4 reader like the
    // others.
    Tonvale::setQuickTimeHandlesMP3(false);
    std::unique_ptr<Tonvale::TagWriter> notID3(movie.createTagWriter(L"/nowhere/a.mp3", false));
    ASSERT_NE(notID3, nullptr);
    EXPECT_EQ(notID3->getKind(), Tonvale::MP4TagWriterKind);
    // FLAC and Ogg readers exist even for a file that cannot be read.
    std::unique_ptr<Tonvale::TagWriter> flac(
        FLACFormat::instance().createTagWriter(L"/nowhere/a.flac", false));
    ASSERT_NE(flac, nullptr);
    EXPECT_EQ(flac->getKind(), Tonvale::FLACTagWriterKind);
    std::unique_ptr<Tonvale::TagWriter> ogg(
        OggFormat::instance().createTagWriter(L"/nowhere/a.ogg", false));
    ASSERT_NE(ogg, nullptr);
    EXPECT_EQ(ogg->getKind(), Tonvale::OggTagWriterKind);
}

TEST(DecoderFormatsTest, ClaimPathsByTheirEndings) {
    MP3Switch restore;
    struct Case {
        const wchar_t* path;
        int length;    // -1: the whole text
        bool movie;    // MP3 switch off
        bool movieMP3; // MP3 switch on
        bool flac;
        bool ogg;
    };
    // Something must stand before the extension, so .m4a alone is refused. FLAC also accepts .flac
    // followed by '#', in capitals or not: track.flac#3 and x.FLAc# pass, while track.flac3,
    // track.fla# and track.flc# fail. The '#' may sit in a folder name, as in /music.flac#1/track,
    // but with .ogg at the end the path belongs to Ogg alone.
    const Case cases[] = {
        {L"a.m4a", -1, true, true, false, false},
        {L"A.MP4", -1, true, true, false, false},
        {L"x.aac", -1, true, true, false, false},
        {L"x.M4P", -1, true, true, false, false},
        {L"song.MP3", -1, false, true, false, false},
        {L".mp3", -1, false, false, false, false},
        {L".m4a", -1, false, false, false, false},
        {L"a.ogg", -1, false, false, false, true},
        {L".ogg", -1, false, false, false, false},
        {L"x.Flac", -1, false, false, true, false},
        {L"x.fla", -1, false, false, true, false},
        {L".fla", -1, false, false, false, false},
        {L"track.flac#3", -1, false, false, true, false},
        {L"x.FLAc#", -1, false, false, true, false},
        {L"track.flac3", -1, false, false, false, false},
        {L"track.flac#", 3, false, false, true, false}, // the '#' rule reads the whole path
        {L"/music.flac#1/track", -1, false, false, true, false},
        {L"/music.flac#1/track.ogg", -1, false, false, false, true},
        {L"track.fla#", -1, false, false, false, false},
        {L"track.flc#", -1, false, false, false, false},
        {L"a.ogg.txt", 5, false, false, false, true},
        {L"a.m4a", 0, false, false, false, false},
        {L"", -1, false, false, false, false},
    };
    for (const Case& c : cases) {
        // The -1 is only this table's marker and is replaced before the call. A row with its own
        // length offers just that many characters: a.ogg.txt cut at 5 is a.ogg.
        const int n = c.length == -1 ? length(c.path) : c.length;
        // The previous row left the switch on, so it has to be turned off again for each path.
        Tonvale::setQuickTimeHandlesMP3(false);
        EXPECT_EQ(QuickTimeFormat::instance().accepts(c.path, n), c.movie) << c.path;
        Tonvale::setQuickTimeHandlesMP3(true);
        EXPECT_EQ(QuickTimeFormat::instance().accepts(c.path, n), c.movieMP3) << c.path;
        EXPECT_EQ(FLACFormat::instance().accepts(c.path, n), c.flac) << c.path;
        EXPECT_EQ(OggFormat::instance().accepts(c.path, n), c.ogg) << c.path;
    }
    // A null path must be refused even with a positive length, before any character is read.
    EXPECT_FALSE(FLACFormat::instance().accepts(nullptr, 5));
    EXPECT_FALSE(QuickTimeFormat::instance().accepts(nullptr, 5));
}

TEST(DecoderFormatsTest, DecodeThroughTheInstalledFunction) {
    struct Slot {
        FileFormat* format;
        // Each class keeps its own decode function behind static accessors, so pointers to those
        // let one loop cover all three.
        Tonvale::DecodeFunction (*get)();
        void (*set)(Tonvale::DecodeFunction);
        const wchar_t* path;
    };
    const Slot slots[] = {
        {&QuickTimeFormat::instance(), &QuickTimeFormat::decodeFunction,
         &QuickTimeFormat::setDecodeFunction, L"/m\u00fcsic/a.m4a"},
        {&FLACFormat::instance(), &FLACFormat::decodeFunction, &FLACFormat::setDecodeFunction,
         L"/m\u00fcsic/a.flac"},
        {&OggFormat::instance(), &OggFormat::decodeFunction, &OggFormat::setDecodeFunction,
         L"/m\u00fcsic/a.ogg"},
    };
    for (const Slot& slot : slots) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(slot.path)));
        // Saved before the first change and put back at the end of the loop body. The checks
        // between are EXPECTs, which carry on after a failure, so the restoring line is still
        // reached.
        const Tonvale::DecodeFunction installed = slot.get();
        SignalObj signal;
        slot.set(nullptr);
        EXPECT_FALSE(slot.format->decode(&signal, slot.path, 100));
        // With no function installed, the refusal must also leave the signal without data.
        EXPECT_EQ(signal.data, nullptr);

        slot.set(&recordDecode);
        // Cleared for each format, so that the count of 1 below belongs to this one alone.
        decodeCall = DecodeCall();
        EXPECT_TRUE(slot.format->decode(&signal, slot.path, 135000));
        EXPECT_EQ(decodeCall.calls, 1);
        // The wide path goes through unchanged.
        EXPECT_EQ(decodeCall.path, slot.path);
        EXPECT_EQ(decodeCall.maxMs, 135000);
        // The count staying at 1 proves that the null path was refused before the installed
        // function ran.
        EXPECT_FALSE(slot.format->decode(&signal, nullptr, 0));
        EXPECT_EQ(decodeCall.calls, 1);
        slot.set(installed);
    }
}

TEST(DecoderFormatsTest, ToolRegistersItsFormatsInOrderWithoutDecoders) {
    SavedFormatRegistry restoreRegistry;
    const std::vector<FileFormat*>& registry = FileFormat::formatRegistry();
    // The registry may already hold entries from other tests, so only the growth is checked. The
    // reference above follows the additions.
    const size_t before = registry.size();
    Tonvale::registerToolFormats(L"/opt/helpers");
    // The iterator arithmetic below needs at least `before` entries, so a wrong size ends the
    // test.
    ASSERT_EQ(registry.size(), before + 4);
    const std::vector<FileFormat*> added(registry.begin() + before, registry.end());
    EXPECT_EQ(added, (std::vector<FileFormat*>{&QuickTimeFormat::instance(),
                                               &Tonvale::WaveFormat::instance(),
                                               &FLACFormat::instance(), &OggFormat::instance()}));
    // Registration itself turns the MP3 switch on, which is why song.mp3 can find QuickTime below.
    EXPECT_TRUE(QuickTimeFormat::instance().handlesMP3());
    EXPECT_EQ(QuickTimeFormat::instance().tagHelperFolder(), L"/opt/helpers");
    EXPECT_EQ(FileFormat::findFormatForPath(L"/x/song.mp3"), &QuickTimeFormat::instance());
    EXPECT_EQ(FileFormat::findFormatForPath(L"/x/song.flac#2"), &FLACFormat::instance());
    EXPECT_EQ(FileFormat::findFormatForPath(L"/x/song.ogg"), &OggFormat::instance());
    // The free function gets only a path, so its answer depends on the registered format: Ogg
    // allows it and QuickTime does not.
    EXPECT_TRUE(Tonvale::canWriteTagsToCopy(L"/x/song.ogg"));
    EXPECT_FALSE(Tonvale::canWriteTagsToCopy(L"/x/song.m4a"));
    // A format registered with no decoder installed refuses to decode.
    const Tonvale::DecodeFunction installed = FLACFormat::decodeFunction();
    // Cleared explicitly, so the result does not depend on whether something installed a decoder
    // earlier.
    FLACFormat::setDecodeFunction(nullptr);
    SignalObj signal;
    EXPECT_FALSE(
        FileFormat::findFormatForPath(L"/x/song.flac")->decode(&signal, L"/x/song.flac", 0));
    FLACFormat::setDecodeFunction(installed);
}
