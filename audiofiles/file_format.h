#pragma once
// The audio formats the library knows, each a stateless singleton, and the
// process-wide registry that maps a path to its format by extension. Formats
// are registered once at start-up and only read afterwards.

#include <string>
#include <vector>

class SignalObj;

namespace Tonvale {

class TagWriter;

// Fills a signal with a file's 16-bit PCM; maxMs <= 0 keeps the whole file.
// Formats that decode through the analysis library's readers take the narrow
// path; the others take the wide path and convert it themselves.
using NarrowDecodeFunction = bool (*)(SignalObj* signal, const char* path, int maxMs);
using DecodeFunction = bool (*)(SignalObj* signal, const wchar_t* path, int maxMs);

class FileFormat {
public:
    virtual ~FileFormat() = default;

    virtual std::wstring getName() const = 0;
    // Each with its leading "."; the array ends with a null pointer.
    virtual const wchar_t* const* getExtensions() const = 0;
    // Decided by the extension alone; the file is never opened.
    virtual bool accepts(const wchar_t* path, int length) const = 0;
    // A new reader-writer for the file's tags, owned by the caller; null
    // while the format has no tag reader in this build.
    virtual TagWriter* createTagWriter(const wchar_t* path, bool skipAudioProperties) const = 0;
    // Whether the tag writer can write a file's tags into another file.
    virtual bool canWriteTagsToCopy(const wchar_t* path) const = 0;
    // Deletes a writer made by createTagWriter; null is ignored.
    virtual void deleteTagWriter(TagWriter* writer) const;
    // False, with the signal untouched, while no decode function is installed.
    virtual bool decode(SignalObj* signal, const wchar_t* path, int maxMs) const = 0;

    // First registered format that accepts the path; null when none does.
    static FileFormat* findFormat(const wchar_t* path, int length);
    static FileFormat* findFormatForPath(const wchar_t* path);
    // Appends without a duplicate check: of two equal entries only the first
    // can ever be found.
    static void addFormat(FileFormat* format);
    // The registry in registration order; it does not own the formats.
    static const std::vector<FileFormat*>& formatRegistry();

protected:
    FileFormat() = default;
    FileFormat(const FileFormat&) = delete;
    FileFormat& operator=(const FileFormat&) = delete;

    // True when the path (length characters) is strictly longer than one of
    // the extensions and ends with it, compared without regard to case.
    static bool endsWithExtension(const wchar_t* path, int length, const wchar_t* extension);
    static bool endsWithAnyExtension(const wchar_t* path, int length,
                                     const wchar_t* const* extensions);
    // Hands the path in narrow form to the loader; false without a loader.
    static bool decodeWithNarrowPath(NarrowDecodeFunction loader, SignalObj* signal,
                                     const wchar_t* path, int maxMs);
    // Hands the wide path to the decode function; false without one.
    static bool decodeWithWidePath(DecodeFunction decoder, SignalObj* signal, const wchar_t* path,
                                   int maxMs);
};

// The format chosen for the path decides; false when no format claims it.
bool canWriteTagsToCopy(const wchar_t* path);

} // namespace Tonvale
