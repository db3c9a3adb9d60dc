/*
 * Answers naming-pattern tokens for one file from its path and its tags, so that formatFilePattern
 * can expand a pattern without an engine. The constructor opens the tag reader once and getField
 * uses it for each token, trying the path tokens first. Missing tags end in one of two ways: main
 * texts such as artist and album get a default, while credits and numbers report the token as not
 * found.
 */
#include "library/files/file_field_provider.h"

#include "foundation/text_utilities.h"
#include "library/files/songs_from_tags.h"
#include "library/model/naming_pattern.h"
#include "library/tags/tag_decoder.h"

namespace Tonvale {

namespace {

std::wstring fileNameOf(const std::wstring& path) {
    const size_t split = path.find_last_of(L"/\\");
    return split == std::wstring::npos ? path : path.substr(split + 1);
}

// The flag that says a default was used is dropped, so a defaulted text still counts as found.
std::wstring tagText(std::wstring text, const wchar_t* defaultText) {
    bool defaulted = false;
    return tagTextOrDefault(text, defaultText, defaulted);
}

// A text of nothing but white space counts as missing.
std::wstring optionalText(std::wstring text, bool& found) {
    text = wtrim(text.c_str());
    found = !text.empty();
    return text;
}

// Zero stands for a missing number. Otherwise the format decides the padding: track 7 gives "7"
// with %d and "07" with %02d.
std::wstring number(const wchar_t* format, int value, bool& found) {
    if (value == 0) {
        found = false;
        return std::wstring();
    }
    wchar_t buffer[64];
    swprintf(buffer, 64, format, value);
    return buffer;
}

} // namespace

FileFieldProvider::FileFieldProvider(const std::wstring& path)
    : path(path), tagReader(openTagDecoder(path.c_str(), true)) {}

// Defined here because the header only declares TagDecoder, and unique_ptr needs the full type to
// delete it.
FileFieldProvider::~FileFieldProvider() = default;

std::wstring FileFieldProvider::getField(Engine*, const char* token, bool& found) {
    found = true;
    if (!token) {
        found = false;
        return std::wstring();
    }
    const std::wstring fileName = fileNameOf(path);
    std::wstring value;
    // Path tokens come before the reader check, so they work even when the tags could not be
    // opened.
    if (pathPatternValue(path, fileName, token, 3, value, found)) return value;
    auto is = [token](const char* name) { return sameTokenName(token, name); };
    if (!tagReader) {
        found = false;
        return std::wstring();
    }
    TagDecoder& tags = *tagReader;
    if (is("artist") || is("a")) return tagText(tags.getArtist(), L"Various Artists");
    if (is("composer")) return optionalText(tags.getComposer(), found);
    if (is("lyricist")) return optionalText(tags.getLyricist(), found);
    if (is("orchestra")) return optionalText(tags.getOrchestra(), found);
    if (is("conductor")) return optionalText(tags.getConductor(), found);
    if (is("name") || is("n") || is("title")) {
        std::wstring title = tagText(tags.getTitle(), L"");
        if (!title.empty()) return title;
        // Only the last extension is cut: "Blue.Moon.flac" gives "Blue.Moon". A file named just
        // ".flac" leaves nothing and becomes "Untitled".
        const size_t dot = fileName.rfind(L'.');
        title = dot == std::wstring::npos ? fileName : fileName.substr(0, dot);
        return title.empty() ? L"Untitled" : title;
    }
    if (is("album")) return tagText(tags.getAlbum(), L"Miscellaneous");
    if (is("genre") || is("g")) return tagText(tags.getGenre(), L"Miscellaneous");
    if (is("year") || is("y")) return number(L"%d", tags.getYear(), found);
    if (is("track") || is("t")) return number(L"%d", tags.getTrack(), found);
    if (is("0track") || is("0t")) return number(L"%02d", tags.getTrack(), found);
    if (is("abc") || is("abc2") || is("abc3")) {
        const std::wstring artist = tagText(tags.getArtist(), L"Various Artists");
        // The fourth character is the prefix length: "abc" ends there and gives 1, "abc3" gives 3.
        const size_t n = token[3] == 0 ? 1 : size_t(token[3] - '0');
        return fileNamePrefix(skipArticle(artist.c_str()), n);
    }
    found = false;
    return std::wstring();
}

std::string formatFilePattern(const std::string& pattern, const std::wstring& path, bool& ok,
                              bool fileNameMode) {
    FileFieldProvider provider(path);
    // Without a reader the whole pattern fails, even one that holds only path tokens.
    if (!provider.tagReader) {
        ok = false;
        return std::string();
    }
    return formatPattern(pattern, nullptr, &provider, ok, fileNameMode);
}

} // namespace Tonvale
