/*
 * Paths are split, joined and compared purely as text, by searching for '/'; the disk is not
 * consulted except for the current folder when a base is empty. The relative forms get the length
 * of the shared folder part first and then pass it to one template that serves wide and narrow
 * text alike. Null arguments are settled before that template runs.
 */
#include "foundation/path_utilities.h"

#include <unistd.h>

#include <cstring>
#include <cwchar>

#include "foundation/platform_layer.h"
#include "foundation/text_utilities.h"

namespace {

// Shared by the wide and narrow forms: one "../" for every '/' in base after
// the common prefix, then the rest of target.
template <typename Char>
std::basic_string<Char> relativeTo(const Char* base, const Char* target, long prefix) {
    if (prefix < 0) return std::basic_string<Char>(target);
    std::basic_string<Char> result;
    const std::basic_string<Char> baseText(base);
    // The '/' at index prefix itself is not counted. With base "/m/a/x", target "/m/b/y" and
    // prefix 3, only the '/' at 4 counts, giving "../b/y".
    for (size_t i = static_cast<size_t>(prefix) + 1; i < baseText.size(); ++i) {
        if (baseText[i] == Char('/')) {
            result += Char('.');
            result += Char('.');
            result += Char('/');
        }
    }
    const std::basic_string<Char> targetText(target);
    if (static_cast<size_t>(prefix) < targetText.size()) result += targetText.substr(prefix);
    return result;
}

} // namespace

std::wstring pathComponent(const std::wstring& path, int level, bool& found) {
    found = false;
    if (level < 0) return std::wstring();
    // The piece at level ends just before the level-th '/' from the end.
    size_t end = path.size();
    for (int i = 0; i < level; ++i) {
        // At end 0 nothing is left to search, and end - 1 would wrap round to a search of the
        // whole path. In "a/b/c.txt" level 1 moves end to 3 and yields "b"; in "/a" level 1 is
        // empty but found.
        size_t slash = end == 0 ? std::wstring::npos : path.rfind(L'/', end - 1);
        if (slash == std::wstring::npos) return std::wstring();
        end = slash;
    }
    size_t slash = end == 0 ? std::wstring::npos : path.rfind(L'/', end - 1);
    size_t begin = slash == std::wstring::npos ? 0 : slash + 1;
    found = true;
    return path.substr(begin, end - begin);
}

std::wstring resolveRelativePath(std::wstring& base, std::wstring& relative, bool& wasRelative) {
    wasRelative = false;
    if (relative.empty() || relative[0] == L'/') return relative;
    if (base.empty()) {
        char folder[1024];
        if (getcwd(folder, sizeof folder) != nullptr) base = toWideString(folder) + L"/";
    }
    wasRelative = true;
    size_t last = base.rfind(L'/');
    if (last == std::wstring::npos) return relative;
    base.resize(last + 1);
    // Base "/m/a/x.txt" with "../b/y" shrinks to "/m/a/", then "/m/", and gives "/m/b/y". When
    // base has no higher '/', the remaining "../" stays in the result.
    while (relative.compare(0, 3, L"../") == 0) {
        // From the root folder the search finds the root's own '/', so an extra
        // "../" is absorbed there.
        size_t from = base.size() >= 2 ? base.size() - 2 : std::wstring::npos;
        size_t up = base.rfind(L'/', from);
        if (up == std::wstring::npos) break;
        base.resize(up + 1);
        relative.erase(0, 3);
    }
    relative = base + relative;
    return relative;
}

std::wstring relativePath(const wchar_t* base, const wchar_t* target, bool ignoreCase) {
    if (target == nullptr) return std::wstring();
    if (base == nullptr) return target;
    return relativeTo(base, target, commonFolderPrefix(base, target, ignoreCase));
}

std::string relativePathString(const wchar_t* base, const wchar_t* target, bool ignoreCase) {
    return toNarrowString(relativePath(base, target, ignoreCase));
}

std::string relativePathNarrow(const char* base, const char* target, bool ignoreCase) {
    if (target == nullptr) return std::string();
    if (base == nullptr) return target;
    return relativeTo(base, target, commonFolderPrefix(base, target, ignoreCase));
}

std::wstring stripTrailingSlash(const std::wstring& path) {
    // The find test is true when the only '/' is the last character.
    if (path.empty() || path.back() != L'/' || path.find(L'/') == path.size() - 1) return path;
    return path.substr(0, path.size() - 1);
}
