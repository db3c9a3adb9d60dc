#pragma once
// One service registration with the local DNS-SD daemon. The daemon's replies
// are read on a thread of the publisher's own and handed to its reply
// function there; without a daemon, publish fails at once with its code.

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

class DnsSdPublisher {
public:
    // errorCode 0: registered under that name, type and domain; else the
    // daemon's error code for the registration.
    using Reply = std::function<void(int errorCode, const std::string& name,
                                     const std::string& type, const std::string& domain)>;

    // The reply function runs on the publisher's thread; it must not call
    // stop or destroy the publisher.
    explicit DnsSdPublisher(Reply reply);
    ~DnsSdPublisher();
    DnsSdPublisher(const DnsSdPublisher&) = delete;
    DnsSdPublisher& operator=(const DnsSdPublisher&) = delete;

    // Registers the service (an empty domain: the default ones). 0 when the
    // registration was handed to the daemon, else the DNS-SD error code;
    // a publisher publishes once until stopped.
    int publish(const std::string& name, const std::string& type, const std::string& domain,
                uint16_t port);
    // Withdraws the registration and ends the reading thread; false when
    // nothing was registered.
    bool stop();
    bool isRunning() const { return ref_ != nullptr; }

    // The DNS-SD error code for a bad argument.
    static int badParameterCode();

private:
    void readReplies();

    Reply reply_;
    void* ref_ = nullptr; // the DNS-SD service reference
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::thread reader_;
};
