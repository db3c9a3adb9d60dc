#pragma once
// 8-bit code pages to UTF-8. Both stop at the first zero byte; null gives "".

#include <string>

std::string cp1252ToUtf8(const char* text);
std::string latin1ToUtf8(const char* text);
