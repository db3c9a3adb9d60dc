/*
 * Holds one key and its type for the whole process, and blanks private parts out of requests
 * before they are logged. setClientKey replaces key and type together under a mutex, and
 * redactedRequestDump works on a copy taken under the same mutex, so a key change during a dump
 * does not disturb it. redactedRequestText needs no key, since it finds what to hide by its
 * markers.
 */
#include "services/client_key.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "foundation/base64.h"

namespace {

std::mutex keyMutex;
uint8_t clientKey[clientKeySize] = {};
int clientKeyType = 0;

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

const char redacted[] = "[redacted]";

} // namespace

bool setClientKey(const char* text, int keyType) {
    std::lock_guard<std::mutex> guard(keyMutex);
    clientKeyType = keyType;
    if (keyType == 0) {
        memset(clientKey, 0, sizeof clientKey);
        return true;
    }
    uint8_t bytes[clientKeySize];
    // The length is settled first, so the loop can index all 32 characters; one bad digit ends it.
    bool good = text != nullptr && strlen(text) == 2 * clientKeySize;
    for (int i = 0; good && i < clientKeySize; ++i) {
        int low = hexDigit(text[2 * i]);
        int high = hexDigit(text[2 * i + 1]);
        if (low < 0 || high < 0)
            good = false;
        else
            bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
    if (!good) {
        clientKeyType = 0;
        memset(clientKey, 0, sizeof clientKey);
        return false;
    }
    memcpy(clientKey, bytes, sizeof clientKey);
    return true;
}

int getClientKeyType() {
    std::lock_guard<std::mutex> guard(keyMutex);
    return clientKeyType;
}

const uint8_t* getClientKey() {
    return clientKey;
}

std::string redactedRequestDump(const unsigned char* bytes, int length) {
    if (bytes == nullptr || length <= 0) return std::string();
    uint8_t key[clientKeySize];
    bool haveKey;
    {
        std::lock_guard<std::mutex> guard(keyMutex);
        // Without a key the stored bytes are zeros, and searching for them would redact ordinary
        // runs of zeros.
        haveKey = clientKeyType != 0;
        memcpy(key, clientKey, sizeof key);
    }
    std::string dump;
    const unsigned char* end = bytes + length;
    const unsigned char* start = bytes;
    while (haveKey) {
        const unsigned char* hit = std::search(start, end, key, key + clientKeySize);
        if (hit == end) break;
        // Each stretch between keys is encoded by itself, with its own padding, so the dump cannot
        // be decoded as one base64 text.
        dump += base64Encode(start, static_cast<int>(hit - start));
        dump += redacted;
        start = hit + clientKeySize;
    }
    dump += base64Encode(start, static_cast<int>(end - start));
    return dump;
}

std::string redactedRequestText(const std::string& text, bool withholdMessage) {
    std::string out = text;
    auto cutValue = [&out](const std::string& marker, const char* stops) {
        size_t at = out.find(marker);
        while (at != std::string::npos) {
            size_t from = at + marker.size();
            size_t to = out.find_first_of(stops, from);
            if (to == std::string::npos) to = out.size();
            out.replace(from, to - from, redacted);
            // The search resumes behind the inserted text; sizeof counts the terminator, hence the
            // 1 taken off. "REQUEST=QUJD HTTP" becomes "REQUEST=[redacted] HTTP", and a value
            // without a stop character is cut to the end of the text.
            at = out.find(marker, from + sizeof redacted - 1);
        }
    };
    cutValue("Proxy-Authorization: Basic ", "\r\n");
    // The message carries the key; the whole base64 text is withheld.
    if (withholdMessage) cutValue("REQUEST=", " \r\n&");
    return out;
}

void logConnection(const std::string& text) {
    FILE* file = fopen("connection.txt", "a");
    if (file == nullptr) return;
    fputs(text.c_str(), file);
    fputc('\n', file);
    fclose(file);
}
