#pragma once
// The record a host may hang on an engine (custom field 202) to name the
// person whose library it is; the expression word buddy reads it. The host
// owns it, and the cache never stores it.

#include <string>

namespace Tonvale {

struct BuddyRecord {
    std::wstring name;
};

} // namespace Tonvale
