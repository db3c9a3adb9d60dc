#pragma once
// The machine's host name as the system reports it (gethostname).

#include <string>

// "" when it cannot be read.
std::string hostName();
