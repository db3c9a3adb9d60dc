/*
 * Runs serverAddressProblem over a table of addresses and compares the message it returns, where
 * an empty one means the address passes.
 */
#include "services/server_address.h"

#include <gtest/gtest.h>

namespace {

TEST(ServerAddress, OnlyAPortFromOneTo65535Passes) {
    // Digits outside the range and text that is not a number get different messages. Twenty nines
    // exceed even 64 bits but still count as out of range, while 00080 passes as 80.
    const struct {
        const char* address;
        std::string problem;
    } cases[] = {
        {"id.example", ""},
        {"127.0.0.1:1", ""},
        {"127.0.0.1:8000", ""},
        {"127.0.0.1:65535", ""},
        {"127.0.0.1:00080", ""},
        {"127.0.0.1:0", "the port is not a number from 1 to 65535"},
        {"127.0.0.1:65536", "the port is not a number from 1 to 65535"},
        {"127.0.0.1:99999", "the port is not a number from 1 to 65535"},
        {"127.0.0.1:99999999999999999999", "the port is not a number from 1 to 65535"},
        {"127.0.0.1:", "the port is not a number"},
        {"127.0.0.1:x", "the port is not a number"},
        {"127.0.0.1:80x", "the port is not a number"},
        {"127.0.0.1:-5", "the port is not a number"},
        {"127.0.0.1: 80", "the port is not a number"},
        {"127.0.0.1:80:81", "the port is not a number"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(serverAddressProblem(c.address), c.problem) << c.address;
    // Null passes like an address without a port.
    EXPECT_EQ(serverAddressProblem(nullptr), "");
}

} // namespace
