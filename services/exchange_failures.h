#pragma once
// The words for a failed exchange with the identification server: the first
// failure of each kind in a run names the server's address and the reason;
// later ones of that kind are counted (foundation/failure_notices.h).

#include <string>

// The server an exchange goes to, as "host:port".
std::string serverAddressText();
// kind: what failed, the same text for every failure that is alike ("the
// connection was refused"); detail: what only this one adds, or empty.
void noticeServerFailure(const std::string& kind, const std::string& detail = std::string());
