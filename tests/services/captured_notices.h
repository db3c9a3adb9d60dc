/*
 * Diverts the global failure notices into a temporary file while an object lives, so that text()
 * can return them; two objects at once would take the stream from each other.
 */
#pragma once
// The failure notices of one scope, caught in a file of their own.

#include <cstdio>
#include <string>

#include "foundation/failure_notices.h"

class CapturedNotices {
public:
    CapturedNotices() : file_(std::tmpfile()) {
        resetFailureNotices();
        setFailureNoticeStream(file_);
    }
    ~CapturedNotices() {
        // Detach before closing, or a later notice would be written to a closed file.
        setFailureNoticeStream(nullptr);
        resetFailureNotices();
        if (file_ != nullptr) std::fclose(file_);
    }
    CapturedNotices(const CapturedNotices&) = delete;
    CapturedNotices& operator=(const CapturedNotices&) = delete;

    // Everything written so far.
    std::string text() const {
        std::string all;
        if (file_ == nullptr) return all;
        std::fflush(file_);
        std::rewind(file_);
        char buffer[512];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0)
            all.append(buffer, n);
        return all;
    }

private:
    FILE* file_;
};
