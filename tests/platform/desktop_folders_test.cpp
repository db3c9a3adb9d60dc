/*
 * Compares the folder and host name lookups with what the system itself reports: the link
 * /proc/self/exe, gethostname, and HOME and XDG_DATA_HOME set to chosen values for the length of a
 * scope.
 */
#include "platform/desktop_folders.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/host_name.h"
#include "tests/platform/scratch_folder.h"

TEST(DesktopFolders, BundleIsTheProgramsOwnFolder) {
    char self[4096];
    // readlink adds no terminating zero, so the string below is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    std::string program(self, n);
    EXPECT_EQ(executableFolder(), program.substr(0, program.find_last_of('/')));
    EXPECT_EQ(bundleFolder(), executableFolder());
    EXPECT_EQ(resourcesFolder(), executableFolder() + "/Contents/Resources");
}

TEST(DesktopFolders, HomeAndDataHomeFollowTheEnvironment) {
    struct Case {
        const char* home;
        const char* dataHome;
        std::string expectedHome;
        std::string expectedDataHome;
    } cases[] = {
        {"/home/ana", nullptr, "/home/ana", "/home/ana/.local/share"},
        {"/home/ana", "/data/ana", "/home/ana", "/data/ana"},
        {"/home/ana", "relative/ignored", "/home/ana", "/home/ana/.local/share"},
        {"/home/ana", "", "/home/ana", "/home/ana/.local/share"},
        {"/", nullptr, "/", "/.local/share"},
    };
    for (const auto& c : cases) {
        ScopedEnv home("HOME", c.home);
        // Only an absolute XDG_DATA_HOME counts. Unset, empty or relative, it gives way to
        // .local/share under the home folder, and a home of "/" must not lead to a double slash.
        ScopedEnv dataHome("XDG_DATA_HOME", c.dataHome);
        EXPECT_EQ(homeFolder(), c.expectedHome) << c.home;
        EXPECT_EQ(dataHomeFolder(), c.expectedDataHome) << (c.dataHome ? c.dataHome : "(unset)");
    }
}

TEST(DesktopFolders, HomeWithoutEnvironmentComesFromThePasswordDatabase) {
    ScopedEnv home("HOME", nullptr);
    std::string folder = homeFolder();
    EXPECT_FALSE(folder.empty());
    EXPECT_EQ(folder[0], '/');
}

TEST(DesktopFolders, HostNameIsTheSystemsName) {
    char name[256] = {};
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    EXPECT_EQ(hostName(), name);
}
