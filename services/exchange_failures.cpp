/*
 * Builds the text for a failed exchange; the address is part of the label given to
 * noticeFirstFailure, so one kind of failure at two addresses counts as two kinds.
 */
#include "services/exchange_failures.h"

#include "foundation/failure_notices.h"
#include "foundation/platform_layer.h"
#include "services/service_settings.h"

std::string serverAddressText() {
    if (useHTTP) return toNarrowString(serverHTTPHost) + ":" + std::to_string(serverHTTPPort);
    return serverHost + ":" + std::to_string(serverPort);
}

void noticeServerFailure(const std::string& kind, const std::string& detail) {
    const std::string label = "identification server " + serverAddressText() + ": " + kind;
    noticeFirstFailure(label, "orbiscan: " + label + (detail.empty() ? "" : " (" + detail + ")"));
}
