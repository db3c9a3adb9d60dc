// The tool's outputs never name one of its inputs: a catalog or cache path
// that is a song of the run, or the other output, in any spelling, is refused
// before anything is written, and every file stays as it was.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/tool/run_fixtures.h"
#include "tests/tool/tool_child.h"

TEST(OutputPaths, AnOutputThatIsASongOrTheOtherOutputIsRefusedAndNothingIsWritten) {
    ScratchFolder folder;
    mkdir((folder / "songs").c_str(), 0700);
    const std::string song = folder / "a.wav";
    const std::string found = folder / "songs/b.wav";
    writeWave(song, 800);
    writeWave(found, 801);
    symlink("a.wav", (folder / "link.wav").c_str());
    // A cache made by an earlier run.
    const std::string cache = folder / "lib.tqlib";
    ASSERT_EQ(runBounded({kTestKey, "-host", kNowhere, "-noanalysis", "-tqlib=" + cache, song}, 60)
                  .status,
              0);
    struct Case {
        const char* what;
        std::string exportPath; // as given, from the folder
        std::string cachePath;  // as given, from the folder
        std::string clash;      // the other file the line names
    };
    const Case cases[] = {
        {"a song argument", "-tqxml=" + song, "-tqlib=" + cache, song},
        {"a song through ./", "-tqxml=./a.wav", "-tqlib=" + cache, song},
        {"a song through a link", "-tqxml=link.wav", "-tqlib=" + cache, song},
        {"a song found by -r", "-tqxml=" + found, "-tqlib=" + cache, found},
        {"the cache", "-tqxml=./lib.tqlib", "-tqlib=" + cache, "lib.tqlib"},
        {"the catalog not made yet", "-tqxml=new.xml", "-tqlib=./new.xml", "new.xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string songBytes = readFile(song);
        const std::string foundBytes = readFile(found);
        const std::string cacheBytes = readFile(cache);
        ToolChild::Options options;
        options.cwd = folder.path();
        ToolRun run = runBounded({kTestKey, "-host", kNowhere, "-noanalysis", "-data", "-r",
                                  c.exportPath, c.cachePath, song, folder / "songs"},
                                 60, options);
        ASSERT_NE(run.status, -1) << "the run hung";
        EXPECT_EQ(run.status, 1) << run.err;
        const std::string given = c.exportPath.substr(7);
        EXPECT_TRUE(has(run.err, "orbiscan: the catalog file " + given + " is ")) << run.err;
        EXPECT_TRUE(has(run.err, c.clash + "; nothing was written\n")) << run.err;
        EXPECT_FALSE(has(run.out, "Songs to be scanned")) << run.out;
        EXPECT_EQ(readFile(song), songBytes);
        EXPECT_EQ(readFile(found), foundBytes);
        EXPECT_EQ(readFile(cache), cacheBytes);
        EXPECT_FALSE(exists(folder / "new.xml"));
    }

    // A catalog path that names nothing yet is written.
    ToolRun fine = runBounded({kTestKey, "-host", kNowhere, "-noanalysis", "-data",
                               "-tqxml=" + folder / "catalog.xml", "-tqlib=" + cache, song},
                              60);
    EXPECT_EQ(fine.status, 0) << fine.err;
    EXPECT_TRUE(has(readFile(folder / "catalog.xml"), "<cache")) << fine.err;
}
