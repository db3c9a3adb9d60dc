#pragma once
// Light obfuscation of stored texts. It hides nothing from anyone who looks:
// never use it for secrets. Applying a scrambler to its own result gives the
// input back (as far as the result reaches: it ends at its first zero).

#include <string>

// Up to the first zero byte.
std::string rot13(const std::string& text);
// Exclusive-or with a fixed 23-character key, up to the first zero.
std::string scramble(const std::string& text);
std::wstring scrambleWide(const std::wstring& text);
