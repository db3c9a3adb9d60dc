#pragma once

#include <cstdint>
#include <exception>
#include <string>

// The analysis library's exception, thrown by value. Code 1 means the signal
// holds silence only; every other failure carries -1.
class KivexError : public std::exception {
public:
    static constexpr int32_t kSilenceOnly = 1;
    static constexpr int32_t kGeneric = -1;

    KivexError(std::string message, int32_t code = kGeneric)
        : message_(std::move(message)), code_(code) {}

    const std::string& message() const { return message_; }
    int32_t code() const { return code_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
    int32_t code_;
};
