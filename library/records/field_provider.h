#pragma once
// Named field values for naming patterns and expressions: a library song, a
// user playlist, or a file that is not in the library.

#include <string>

namespace Tonvale {

class Engine;

// getProviderType values.
enum FieldProviderType {
    SongFieldProvider = 0,
    PlaylistFieldProvider = 5,
    FileFieldProviderType = 6
};

class FieldProvider {
public:
    virtual ~FieldProvider() = default;

    // The value of one token; found tells whether the token has a value.
    virtual std::wstring getField(Engine* engine, const char* token, bool& found) = 0;
    virtual int getProviderType() const = 0;
    // The song for a song, the provider itself otherwise.
    virtual void* getProviderObject() = 0;
};

} // namespace Tonvale
