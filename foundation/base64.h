#pragma once
// Standard base64 (padding '=', no line breaks) for tag payloads and the
// HTTP mode of the server protocol.

#include <string>

std::string base64Encode(const void* bytes, int count);

// Decodes count characters of text into a new array (delete[] by the caller)
// and sets outCount. The text is translated in place and so destroyed; callers
// that keep it pass a copy. Null text, a length that is not a multiple of 4, a
// character outside the alphabet or more than two trailing '=' give null and
// outCount 0, and leave the text untouched. An empty text gives an empty array.
unsigned char* base64Decode(char* text, int count, int& outCount);
