/*
 * Judges the port of an address character by character, and hands the value to the range check
 * only once the whole text after the colon has passed as digits.
 */
#include "services/server_address.h"

#include <cctype>
#include <cstring>

bool isConnectablePort(long port) {
    return port >= 1 && port <= 65535;
}

std::string serverAddressProblem(const char* address) {
    const char* colon = address == nullptr ? nullptr : std::strchr(address, ':');
    if (colon == nullptr) return std::string();
    const char* digits = colon + 1;
    if (*digits == '\0') return "the port is not a number";
    long port = 0;
    for (const char* c = digits; *c != '\0'; ++c) {
        if (!std::isdigit(static_cast<unsigned char>(*c))) return "the port is not a number";
        // Held below any overflow; past 65535 the exact value does not matter.
        if (port <= 65535) port = port * 10 + (*c - '0');
    }
    // Both host:0 and host:70000 fail here; for 1234567 the value has stopped growing at 123456.
    if (!isConnectablePort(port)) return "the port is not a number from 1 to 65535";
    return std::string();
}
