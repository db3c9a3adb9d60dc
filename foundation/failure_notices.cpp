/*
 * Writes failure lines to the stream the program set, and counts repeats of a kind instead of
 * writing them. Every public function holds noticeMutex throughout, so threads neither mix lines
 * nor lose counts. A kind enters the map and kindOrder together, and the report walks kindOrder
 * because the map sorts by name.
 */
#include "foundation/failure_notices.h"

#include <map>
#include <mutex>
#include <vector>

namespace {

std::mutex noticeMutex;
FILE* noticeStream = nullptr;
// Kinds in the order they first failed, with their later failures.
std::map<std::string, int> furtherFailures;
std::vector<std::string> kindOrder;

// The caller holds noticeMutex, which is not recursive, so this must not lock it.
void writeLine(const std::string& line) {
    if (noticeStream == nullptr) return;
    std::fprintf(noticeStream, "%s\n", line.c_str());
    std::fflush(noticeStream);
}

} // namespace

void setFailureNoticeStream(FILE* stream) {
    std::lock_guard<std::mutex> guard(noticeMutex);
    noticeStream = stream;
}

void noticeFailure(const std::string& line) {
    std::lock_guard<std::mutex> guard(noticeMutex);
    writeLine(line);
}

void noticeFirstFailure(const std::string& kind, const std::string& line) {
    std::lock_guard<std::mutex> guard(noticeMutex);
    auto found = furtherFailures.find(kind);
    if (found != furtherFailures.end()) {
        ++found->second;
        return;
    }
    // Recorded even without a stream. Three failures of one kind leave a count of 2.
    furtherFailures.emplace(kind, 0);
    kindOrder.push_back(kind);
    writeLine(line);
}

void reportFurtherFailures() {
    std::lock_guard<std::mutex> guard(noticeMutex);
    for (const std::string& kind : kindOrder) {
        const int count = furtherFailures[kind];
        if (count > 0)
            writeLine("orbiscan: " + std::to_string(count) +
                      (count == 1 ? " further failure" : " further failures") +
                      " of this kind: " + kind);
    }
}

void resetFailureNotices() {
    std::lock_guard<std::mutex> guard(noticeMutex);
    furtherFailures.clear();
    kindOrder.clear();
}
