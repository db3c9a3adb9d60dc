/*
 * Checks removableMountsIn with hand-written mountinfo text and an imitation of the kernel's
 * device folders, so the result does not depend on the disks of the machine. addDisk builds those
 * folders and the links by device number in a ScratchFolder, whose path is then passed in as the
 * root. volumeSizes and removableMounts run on the real system, so for them the tests expect only
 * what holds on any machine.
 */
#include "platform/volumes.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/platform/scratch_folder.h"

namespace {

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Makes each parent in turn: for /a/b it makes /a at i = 2 and /a/b at i = 4. Starting at 1 skips
// the leading slash. Results of mkdir are ignored, so folders that exist already do no harm and
// two disks can share a root.
void makeFolders(const std::string& path) {
    for (size_t i = 1; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0700);
}

// A disk under <root>/devices with an optional partition, linked from
// <root>/dev/block/<number> as the kernel does.
void addDisk(const std::string& root, const std::string& disk, const std::string& diskNumber,
             const char* removable, const std::string& partition = "",
             const std::string& partitionNumber = "") {
    std::string folder = root + "/devices/block/" + disk;
    makeFolders(folder);
    writeFile(folder + "/removable", removable);
    makeFolders(root + "/dev/block");
    symlink(folder.c_str(), (root + "/dev/block/" + diskNumber).c_str());
    if (!partition.empty()) {
        makeFolders(folder + "/" + partition);
        // The partition folder gets no removable file, so the flag can only be found in the disk
        // folder above it.
        writeFile(folder + "/" + partition + "/partition", "1\n");
        symlink((folder + "/" + partition).c_str(),
                (root + "/dev/block/" + partitionNumber).c_str());
    }
}

} // namespace

TEST(Volumes, FindsRemovableMountsInMountInfo) {
    ScratchFolder sys;
    addDisk(sys.path(), "sda", "8:0", "0\n", "sda1", "8:1");
    addDisk(sys.path(), "sdb", "8:16", "1\n", "sdb1", "8:17");
    addDisk(sys.path(), "sr0", "11:0", "1\n");
    // Only two lines may yield a mount: 8:17, a partition whose disk is removable, and 11:0, a
    // whole disk. 8:1 lies on a fixed disk, 0:5 and 8:99 have no link under dev/block, and ../../x
    // is no device number. The results keep the order of the text.
    std::string mountinfo = "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
                            "40 22 8:17 / /media/ana/USB\\040Stick rw - vfat /dev/sdb1 rw\n"
                            "41 22 11:0 / /media/ana/CD rw - iso9660 /dev/sr0 ro\n"
                            "42 22 0:5 / /proc rw - proc proc rw\n"
                            "43 22 8:99 / /media/gone rw - vfat /dev/sdb9 rw\n"
                            "44 22 ../../x / /media/odd rw - vfat /dev/odd rw\n"
                            "truncated line\n"
                            "\n";
    std::vector<std::string> expected = {"/media/ana/USB Stick", "/media/ana/CD"};
    EXPECT_EQ(removableMountsIn(mountinfo, sys.path()), expected);
    EXPECT_TRUE(removableMountsIn("", sys.path()).empty());
}

TEST(Volumes, DecodesEscapedMountPoints) {
    ScratchFolder sys;
    addDisk(sys.path(), "sdc", "8:32", "1\n");
    // An escape is a backslash with three octal digits: \040 is 32, a space. \04 is a digit short,
    // \09x holds a 9, which is not octal, and the last backslash has nothing after it, so these
    // three must come through unchanged.
    struct Case {
        std::string field;
        std::string mountPoint;
    } cases[] = {
        {"/m/a\\040b", "/m/a b"},
        {"/m/tab\\011x", "/m/tab\tx"},
        {"/m/back\\134slash", "/m/back\\slash"},
        {"/m/short\\04", "/m/short\\04"},
        {"/m/notoctal\\09x", "/m/notoctal\\09x"},
        {"/m/end\\", "/m/end\\"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> expected = {c.mountPoint};
        EXPECT_EQ(removableMountsIn("1 1 8:32 / " + c.field + " rw - vfat x rw\n", sys.path()),
                  expected)
            << c.field;
    }
}

TEST(Volumes, SizesOfAMissingPathAreZero) {
    ScratchFolder scratch;
    // Starting from 7 shows that the zeros below are written by the failing call.
    uint64_t total = 7, available = 7;
    EXPECT_FALSE(volumeSizes(scratch / "missing", total, available));
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(available, 0u);
    EXPECT_FALSE(volumeSizes("", total, available));

    ASSERT_TRUE(volumeSizes(scratch.path(), total, available));
    EXPECT_GT(total, 0u);
    EXPECT_LE(available, total);
}

TEST(Volumes, RemovableMountsOfThisSystemAreMountPoints) {
    // Without a removable disk the loop has no rounds and the test passes.
    for (const auto& mount : removableMounts())
        EXPECT_EQ(mount[0], '/') << mount;
}
