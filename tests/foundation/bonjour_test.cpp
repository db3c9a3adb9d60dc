/*
 * Exercises the service name, the publishing and the stopping of a DNS-SD service. The service is
 * state shared by the process: publishing sets it, a second publishing replaces it, and stopping
 * clears it. Errors and stops are reported on stderr, so the tests capture that stream around the
 * calls and compare its text.
 */
#include "foundation/tivo_service.h"

#include <gtest/gtest.h>

#include "platform/host_name.h"

// The ".local" ending is dropped when something stands before it and the case matches. "a.local"
// has seven characters and leaves "a".
TEST(Bonjour, ServiceNameJoinsNameAndShortHost) {
    struct Case {
        const char* name;
        std::string host;
        std::string expected;
    } cases[] = {
        {"Music", "studio.local", "Music on studio"},
        {"Music", "studio", "Music on studio"},
        {"Music", ".local", "Music on .local"}, // exactly six characters: used whole
        {"Music", "a.local", "Music on a"},
        {"Music", "studio.LOCAL", "Music on studio.LOCAL"},
        {"Music", "studio.local.lan", "Music on studio.local.lan"},
        {"My Music", "", "My Music on "},
        {nullptr, "studio.local", " on studio"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tivoServiceName(c.name, c.host), c.expected) << c.host;
}

TEST(Bonjour, StopWithoutServiceDoesNothing) {
    testing::internal::CaptureStderr();
    stopService();
    stopService();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(isServicePublished());
}

TEST(Bonjour, ServiceThatCannotBeMadeIsReported) {
    struct Case {
        int port;
        const char* type;
    } cases[] = {
        {8080, nullptr}, {8080, ""}, {-1, "_tivo-music._tcp"}, {65536, "_tivo-music._tcp"}};
    // The ports lie just outside the 16-bit range on either side, and the types are null or empty.
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        publishService(c.port, c.type, "Music");
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "An error occurred initializing the NSNetService object.\n")
            << c.port;
        EXPECT_FALSE(isServicePublished());
    }
}

// Without a DNS-SD daemon (as on the build machines) the publication fails
// with one console line; with one it is published and then stopped.
TEST(Bonjour, PublicationFailsCleanlyOrStops) {
    testing::internal::CaptureStderr();
    publishService(4591, "_tivo-music._tcp", "Music");
    publishService(4592, "_tivo-music._tcp", "Music"); // replaces the first
    // Holds right after publishing even where no daemon answers: the flag tells that a service was
    // made, not that its registration succeeded.
    EXPECT_TRUE(isServicePublished());
    stopService();
    std::string console = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(isServicePublished());

    // The text stops at the minus sign, so whichever negative code the system gives will match.
    std::string failure = "An error occurred with service " + tivoServiceName("Music", hostName()) +
                          "._tivo-music._tcp., error code = -";
    size_t failures = 0;
    for (size_t at = console.find(failure); at != std::string::npos;
         at = console.find(failure, at + 1))
        ++failures;
    size_t stops = 0;
    for (size_t at = console.find("Stopped service\n"); at != std::string::npos;
         at = console.find("Stopped service\n", at + 1))
        ++stops;
    // No stop line means that both publications failed. Otherwise the replacement stopped the
    // first service and stopService the second, which makes two.
    if (stops == 0)
        EXPECT_EQ(failures, 2u) << console;
    else
        EXPECT_EQ(stops, 2u) << console;
}
