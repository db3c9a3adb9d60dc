#pragma once
// Tells a table made from the character-type locale (case folding, upper and
// lower case) when to be made again. The locale's name is read at each use,
// which is cheap next to asking the locale per character.

#include <clocale>
#include <cstring>
#include <string>

namespace Tonvale {

class CtypeLocaleWatch {
public:
    // True at the first call and whenever the locale changed since the last.
    bool changed() {
        const char* current = std::setlocale(LC_CTYPE, nullptr);
        if (current && std::strcmp(name_.c_str(), current) == 0) return false;
        name_ = current ? current : "";
        return true;
    }

private:
    std::string name_ = "\x01"; // no locale's name
};

} // namespace Tonvale
