#pragma once
// A server address as a user gives it ("host" or "host:port"), checked before
// it is stored: setServerAddress takes whatever number follows the colon.

#include <string>

// A port a connection can go to: 1 to 65535.
bool isConnectablePort(long port);
// Why the port after the address's first colon is none, or empty when the
// address has no colon or a good port.
std::string serverAddressProblem(const char* address);
