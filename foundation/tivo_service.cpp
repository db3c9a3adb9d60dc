/*
 * Keeps at most one DNS-SD registration at a time, held in one object that a mutex guards.
 * Publishing withdraws whatever is held, builds a delegate and a publisher, and stores the pair;
 * stopping withdraws and drops it. Errors, whether returned by the publish call or delivered later
 * through the callback, reach the same delegate, which turns them into console lines.
 */
#include "foundation/tivo_service.h"

#include <memory>
#include <mutex>

#include "foundation/platform_layer.h"
#include "platform/dns_sd_publisher.h"
#include "platform/host_name.h"

namespace {

// Members are destroyed in reverse order, so the publisher goes before the delegate that its
// callback points to. Swapping the two would leave that pointer dangling during teardown.
struct PublishedService {
    std::unique_ptr<TiVoService> delegate;
    std::unique_ptr<DnsSdPublisher> publisher;
};

std::mutex gServiceMutex;
std::unique_ptr<PublishedService> publishedService;

constexpr size_t kSuffixLength = 6; // ".local"

} // namespace

void TiVoService::didNotPublish(const std::string& name, const std::string& type,
                                const std::string& domain, int errorCode) {
    std::string line = "An error occurred with service " + name + "." + type + "." + domain +
                       ", error code = " + std::to_string(errorCode);
    logToConsole(line.c_str());
}

void TiVoService::didStop() {
    logToConsole("Stopped service");
}

std::string tivoServiceName(const char* name, const std::string& host) {
    std::string shortHost = host;
    // The strict comparison keeps a host that is just ".local" whole; "den.local" (9 characters)
    // is cut to "den".
    if (host.size() > kSuffixLength &&
        host.compare(host.size() - kSuffixLength, kSuffixLength, ".local") == 0)
        shortHost.resize(host.size() - kSuffixLength);
    return std::string(name ? name : "") + " on " + shortHost;
}

void publishService(int port, const char* type, const char* name) {
    std::lock_guard<std::mutex> lock(gServiceMutex);
    // The earlier service would otherwise stay registered with nobody left
    // to withdraw it.
    if (publishedService) {
        if (publishedService->publisher->stop()) publishedService->delegate->didStop();
        publishedService.reset();
    }
    // This check follows the withdrawal above, so a call with bad arguments still ends the earlier
    // publication.
    if (!type || !*type || port < 0 || port > 65535) {
        logToConsole("An error occurred initializing the NSNetService object.");
        return;
    }
    std::string serviceName = tivoServiceName(name, hostName());
    std::string serviceType = type;

    auto service = std::make_unique<PublishedService>();
    service->delegate = std::make_unique<TiVoService>();
    // The raw pointer outlives the move into publishedService, because moving a unique_ptr leaves
    // the heap object where it is.
    TiVoService* delegate = service->delegate.get();
    service->publisher = std::make_unique<DnsSdPublisher>(
        [delegate](int error, const std::string& n, const std::string& t, const std::string& d) {
            if (error != 0) delegate->didNotPublish(n, t, d, error);
        });
    delegate->netServiceWillPublish();
    int error =
        service->publisher->publish(serviceName, serviceType, "", static_cast<uint16_t>(port));
    if (error != 0) delegate->didNotPublish(serviceName, serviceType, "", error);
    publishedService = std::move(service);
}

void stopService() {
    std::lock_guard<std::mutex> lock(gServiceMutex);
    if (!publishedService) return;
    if (publishedService->publisher->stop()) publishedService->delegate->didStop();
    publishedService.reset();
}

bool isServicePublished() {
    std::lock_guard<std::mutex> lock(gServiceMutex);
    return publishedService != nullptr;
}
