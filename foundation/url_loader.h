#pragma once
// Loads the whole content of a local file or of an "http://" address.
// Arrays handed out here are allocated with new[] and belong to the caller,
// who frees them with delete[].

#include <functional>
#include <string>

// Fetches an "http://" address: true with a new array holding a body of at least
// one byte, false (and no array) in every other case.
using UrlFetcher =
    std::function<bool(const std::wstring& address, char*& buffer, int& length, int flags)>;

// The network client installs its fetcher here; until one is installed
// fetchURL fails cleanly. An empty function removes it.
void setUrlFetcher(UrlFetcher fetcher);
bool fetchURL(const std::wstring& address, char*& buffer, int& length, int flags);

// True when the whole content was obtained; an empty file gives true with
// length 0. On false buffer is null and length 0.
bool loadFileOrURL(const std::wstring& location, char*& buffer, int& length);
// The same, with the content assigned to text.
bool loadFileOrURLText(const std::wstring& location, std::string& text);
// True when the loaded content contains the bytes of text.
bool fileContainsText(const std::wstring& location, const char* text);
