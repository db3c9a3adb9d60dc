/*
 * Registers one service and pumps the daemon's replies on a separate thread. Publishing stores the
 * service reference and a wake pipe, then starts the reader, which polls both the daemon's socket
 * and the pipe. Stopping writes to the pipe, joins the reader and only then frees the reference
 * and descriptors; afterwards the object can publish again.
 */
#include "platform/dns_sd_publisher.h"

#include <dns_sd.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cerrno>

namespace {

// The context is the publisher's own reply function, whose address must stay valid until the
// registration is withdrawn.
void DNSSD_API registered(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType errorCode,
                          const char* name, const char* type, const char* domain, void* context) {
    auto* reply = static_cast<DnsSdPublisher::Reply*>(context);
    if (reply && *reply)
        (*reply)(errorCode, name ? name : "", type ? type : "", domain ? domain : "");
}

} // namespace

DnsSdPublisher::DnsSdPublisher(Reply reply) : reply_(std::move(reply)) {}

DnsSdPublisher::~DnsSdPublisher() {
    stop();
}

int DnsSdPublisher::badParameterCode() {
    return kDNSServiceErr_BadParam;
}

int DnsSdPublisher::publish(const std::string& name, const std::string& type,
                            const std::string& domain, uint16_t port) {
    if (ref_) return kDNSServiceErr_AlreadyRegistered;
    if (type.empty()) return kDNSServiceErr_BadParam;
    int pipeEnds[2];
    // Made before registering, so that a failure here leaves no registration to withdraw.
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return kDNSServiceErr_Unknown;

    DNSServiceRef ref = nullptr;
    DNSServiceErrorType error =
        DNSServiceRegister(&ref, 0, kDNSServiceInterfaceIndexAny, name.c_str(), type.c_str(),
                           domain.empty() ? nullptr : domain.c_str(), nullptr, htons(port), 0,
                           nullptr, registered, &reply_);
    if (error != kDNSServiceErr_NoError || !ref) {
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        return error != kDNSServiceErr_NoError ? error : kDNSServiceErr_Unknown;
    }
    // These members must be set before the thread starts, because the reader uses them without a
    // lock.
    ref_ = ref;
    wakeRead_ = pipeEnds[0];
    wakeWrite_ = pipeEnds[1];
    try {
        reader_ = std::thread(&DnsSdPublisher::readReplies, this);
    } catch (...) {
        // No thread: the registration stands, but its replies go unread.
    }
    return kDNSServiceErr_NoError;
}

void DnsSdPublisher::readReplies() {
    auto ref = static_cast<DNSServiceRef>(ref_);
    int fd = DNSServiceRefSockFD(ref);
    if (fd < 0) return;
    for (;;) {
        pollfd watched[2] = {{fd, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        int n = poll(watched, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Checked before the daemon's socket, so a stop request wins over replies still waiting.
        if (watched[1].revents) return;
        if (watched[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
        if ((watched[0].revents & POLLIN) && DNSServiceProcessResult(ref) != kDNSServiceErr_NoError)
            return;
    }
}

bool DnsSdPublisher::stop() {
    if (!ref_) return false;
    // Not joinable when the thread could not be started; there is then nobody to wake.
    if (reader_.joinable()) {
        char wake = 1;
        while (write(wakeWrite_, &wake, 1) < 0 && errno == EINTR) {
        }
        reader_.join();
    }
    // Comes after the join because the reader may be inside a call using this reference.
    DNSServiceRefDeallocate(static_cast<DNSServiceRef>(ref_));
    ref_ = nullptr;
    close(wakeRead_);
    close(wakeWrite_);
    wakeRead_ = wakeWrite_ = -1;
    return true;
}
