/*
 * Maps a path to the audio format that claims its extension, and passes decoding on to the
 * function it is given. Registration fills one shared list; lookups walk it in order and the first
 * format that accepts the path wins, so the order of addFormat calls matters. Nothing locks the
 * list, so registration must be finished before other threads look up formats.
 */
#include "audiofiles/file_format.h"

#include <cstdint>
#include <cwchar>

#include "foundation/platform_layer.h"
#include "library/tags/tag_writer.h"

namespace Tonvale {

namespace {

std::vector<FileFormat*>& registry() {
    // Built on first use, so a format can register during static initialization whatever the order
    // of the files.
    static std::vector<FileFormat*> formats;
    return formats;
}

// The caller's length is trusted only as far as the text really reaches.
size_t usableLength(const wchar_t* path, int length) {
    if (path == nullptr || length <= 0) return 0;
    return wcsnlen(path, static_cast<size_t>(length));
}

} // namespace

FileFormat* FileFormat::findFormat(const wchar_t* path, int length) {
    if (path == nullptr) return nullptr;
    for (FileFormat* format : registry()) {
        if (format->accepts(path, length)) return format;
    }
    return nullptr;
}

FileFormat* FileFormat::findFormatForPath(const wchar_t* path) {
    if (path == nullptr) return nullptr;
    size_t length = wcslen(path);
    if (length > static_cast<size_t>(INT32_MAX)) return nullptr;
    return findFormat(path, static_cast<int>(length));
}

void FileFormat::addFormat(FileFormat* format) {
    if (format != nullptr) registry().push_back(format);
}

const std::vector<FileFormat*>& FileFormat::formatRegistry() {
    return registry();
}

void FileFormat::deleteTagWriter(TagWriter* writer) const {
    // The header only forward-declares TagWriter; the delete stands where the full type is known,
    // so that its destructor runs.
    delete writer;
}

bool FileFormat::endsWithExtension(const wchar_t* path, int length, const wchar_t* extension) {
    if (extension == nullptr) return false;
    size_t n = usableLength(path, length);
    size_t k = wcslen(extension);
    // A bare ".aif" is refused, as a name must come before the extension. For "a.aif" n is 5 and k
    // is 4, so the comparison starts at index 1.
    if (n <= k) return false;
    return wcsCaseCompareN(path + (n - k), extension, k) == 0;
}

bool FileFormat::endsWithAnyExtension(const wchar_t* path, int length,
                                      const wchar_t* const* extensions) {
    if (extensions == nullptr) return false;
    for (const wchar_t* const* extension = extensions; *extension != nullptr; ++extension) {
        if (endsWithExtension(path, length, *extension)) return true;
    }
    return false;
}

bool FileFormat::decodeWithNarrowPath(NarrowDecodeFunction loader, SignalObj* signal,
                                      const wchar_t* path, int maxMs) {
    if (loader == nullptr || signal == nullptr || path == nullptr) return false;
    std::string narrowPath = toNarrowString(path);
    // The narrow text lives only until this call returns, so a loader must not keep the pointer.
    return loader(signal, narrowPath.c_str(), maxMs);
}

bool FileFormat::decodeWithWidePath(DecodeFunction decoder, SignalObj* signal, const wchar_t* path,
                                    int maxMs) {
    if (decoder == nullptr || signal == nullptr || path == nullptr) return false;
    return decoder(signal, path, maxMs);
}

bool canWriteTagsToCopy(const wchar_t* path) {
    FileFormat* format = FileFormat::findFormatForPath(path);
    return format != nullptr && format->canWriteTagsToCopy(path);
}

} // namespace Tonvale
