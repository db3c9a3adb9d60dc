#pragma once
// Naming-pattern tokens for an audio file that is not in the library, read
// from the file's own tags with the defaults a new library song would get.

#include <memory>
#include <string>

#include "library/records/field_provider.h"

namespace Tonvale {

class TagDecoder;

class FileFieldProvider : public FieldProvider {
public:
    // Opens the file's tag reader (null when no format takes the file or its
    // reader is not valid).
    explicit FileFieldProvider(const std::wstring& path);
    ~FileFieldProvider() override;

    // The engine is not used.
    std::wstring getField(Engine* engine, const char* token, bool& found) override;
    int getProviderType() const override { return FileFieldProviderType; }
    void* getProviderObject() override { return this; }

    const std::wstring path;
    std::unique_ptr<TagDecoder> tagReader;
};

// Expands the pattern for the file at path; the empty text with ok false
// when the file's tags cannot be read.
std::string formatFilePattern(const std::string& pattern, const std::wstring& path, bool& ok,
                              bool fileNameMode);

} // namespace Tonvale
