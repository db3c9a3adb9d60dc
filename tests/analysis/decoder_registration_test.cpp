/*
 * Registers the helper program's four audio formats and checks their order, then encodes one short
 * track into five files and decodes each through the format found for its path. The registry is
 * shared by the whole process, so everything is measured against its size before the call. The
 * outside encoders must be installed, or making a fixture fails the test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/signal/signal_obj.h"
#include "analysis/sound_files/decoder_registration.h"
#include "audiofiles/file_format.h"
#include "audiofiles/flac_format.h"
#include "audiofiles/ogg_format.h"
#include "audiofiles/quicktime_format.h"
#include "audiofiles/wave_format.h"
#include "foundation/platform_layer.h"
#include "tests/analysis/decoding_fixtures.h"

using namespace decoding_fixtures;
using Tonvale::FileFormat;

TEST(DecoderRegistrationTest, HelperProgramRegistersItsDecodersInOrder) {
    // Held by reference, so the size read after registration includes the new entries.
    const std::vector<FileFormat*>& registry = FileFormat::formatRegistry();
    const size_t before = registry.size();
    registerHelperFormats();
    // This must stop the test on failure, because the positions after `before` are used below.
    ASSERT_EQ(registry.size(), before + 4);
    const std::vector<FileFormat*> added(registry.begin() + before, registry.end());
    EXPECT_EQ(added, (std::vector<FileFormat*>{
                         &Tonvale::OggFormat::instance(), &Tonvale::FLACFormat::instance(),
                         &Tonvale::WaveFormat::instance(), &Tonvale::QuickTimeFormat::instance()}));
    EXPECT_EQ(Tonvale::QuickTimeFormat::instance().getName(), L"QuickTime");
    EXPECT_EQ(Tonvale::QuickTimeFormat::instance().tagHelperFolder(), getResourcesDirectory());

    struct Case {
        const char* name;
        const char* recipe;
        FileFormat* format;
    };
    // The upper-case MP3 name checks that the lookup ignores the case of the extension.
    const Case cases[] = {
        {"registered.ogg", "oggenc -Q -o {out} {in}", &Tonvale::OggFormat::instance()},
        {"registered.flac", "flac --silent -f -o {out} {in}", &Tonvale::FLACFormat::instance()},
        {"registered.wav", "sox -D {in} {out}", &Tonvale::WaveFormat::instance()},
        {"REGISTERED.MP3", "lame --silent -b 128 {in} {out}",
         &Tonvale::QuickTimeFormat::instance()},
        {"registered.m4a", "ffmpeg -v error -y -i {in} -c:a aac {out}",
         &Tonvale::QuickTimeFormat::instance()},
    };
    Fixtures& fixtures = Fixtures::get();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = fixtures.make(c.name, c.recipe);
        // An empty path means the encoder command failed.
        ASSERT_FALSE(path.empty());
        const std::wstring wide = utf8Decode(path);
        FileFormat* format = FileFormat::findFormatForPath(wide.c_str());
        ASSERT_EQ(format, c.format);
        SignalObj signal;
        ASSERT_TRUE(format->decode(&signal, wide.c_str(), 500));
        // The limit of 500 ms at 44100 Hz allows exactly 22050 frames, for the lossy formats too.
        EXPECT_EQ(signal.frames, kTrackRate / 2);
        EXPECT_TRUE(signal.stereo);
    }
    // The helper program has no AIFF format.
    for (FileFormat* format : added)
        EXPECT_FALSE(format->accepts(L"song.aif", 8));
}
