#pragma once
// Publication of the TiVo service on the local network over DNS-SD. Offered to
// a host application; failures are reported on the console, never to the
// caller.

#include <string>

// Receives the publication's events and reports them on the console.
class TiVoService {
public:
    void netServiceWillPublish() {}
    void didNotPublish(const std::string& name, const std::string& type, const std::string& domain,
                       int errorCode);
    void didStop();
};

// "<name> on <host>", the host without a final ".local" when it is longer
// than those six characters. A null name counts as "".
std::string tivoServiceName(const char* name, const std::string& host);

// Publishes (replacing, and first stopping, what an earlier call published).
void publishService(int port, const char* type, const char* name);
// Stops and forgets the published service; nothing when there is none.
void stopService();
// Whether a service object is held (also after a failed publication).
bool isServicePublished();
