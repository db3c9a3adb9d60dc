/*
 * Checks that makeFSSpec returns 0 and stores the resolved path for an existing file, and returns
 * nonzero for a missing file, an empty or null path, or a null target.
 */
#include "platform/file_spec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tests/platform/scratch_folder.h"

TEST(FileSpec, FilledOnlyForExistingObjects) {
    ScratchFolder scratch;
    std::ofstream(scratch / "song.mp3") << "x";
    FSSpec spec;
    EXPECT_EQ(makeFSSpec((scratch / "song.mp3").c_str(), &spec), 0);
    char* real = realpath((scratch / "song.mp3").c_str(), nullptr);
    EXPECT_EQ(spec.path, real);
    free(real);
    EXPECT_NE(makeFSSpec((scratch / "missing.mp3").c_str(), &spec), 0);
    EXPECT_NE(makeFSSpec("", &spec), 0);
    EXPECT_NE(makeFSSpec(nullptr, &spec), 0);
    EXPECT_NE(makeFSSpec("/", nullptr), 0);
}
