#pragma once
// The other interfaces a host application implements around the engine: the
// host context that the listener hands out, the optional file importer used
// while files are added, and two interfaces that the library declares for a
// host but never calls. The library implements none of them.

#include <cstdint>
#include <string>

namespace Tonvale {

class Song;
class SongFilter;
class TagDecoder;

// Similarity lists hold this many items when there is no host context.
constexpr int defaultHostListSize = 20;

// The host's own object behind EngineListener::getHostContext. The library
// calls four operations; the others keep their places for the host.
class HostContext {
public:
    virtual ~HostContext() = default;
    virtual void hostOperation2() {}
    virtual void hostOperation3() {}
    virtual void hostOperation4() {}
    // Items wanted in similarity lists.
    virtual int getListSize() = 0;
    virtual void hostOperation6() {}
    virtual void hostOperation7() {}
    virtual void hostOperation8() {}
    virtual void hostOperation9() {}
    virtual void hostOperation10() {}
    // The song filter the user has active, or null; owned by the host.
    virtual SongFilter* getActiveSongFilter() = 0;
    virtual void hostOperation12() {}
    virtual void hostOperation13() {}
    // A playlist text that names a file, mapped to the file's path.
    virtual std::wstring mapPath(const std::wstring& text) = 0;
    // The song's position in the host's current list; above 0 when known.
    virtual int getSongPosition(Song* song) = 0;
};

// File facts supplied by a host while files are added.
class FileImporter {
public:
    virtual ~FileImporter() = 0;
    // 0 means now.
    virtual int32_t getAddedTime(const wchar_t* path) = 0;
    // 0 means not known.
    virtual int32_t getModifiedTime(const wchar_t* path) = 0;
    // 0 means not known.
    virtual int64_t getFileSize(const wchar_t* path) = 0;
    // A decoder for the file, or null; owned by the caller.
    virtual TagDecoder* getTagDecoder(const wchar_t* path) = 0;
};

inline FileImporter::~FileImporter() = default;

// Declared for a host; nothing in the library calls or implements them.
class Client {
public:
    virtual ~Client() = default;
    virtual void clientOperation1() = 0;
    virtual void clientOperation2() = 0;
    virtual void clientOperation3() = 0;
    virtual void clientOperation4() = 0;
    virtual void clientOperation5() = 0;
    virtual void clientOperation6() = 0;
    virtual void clientOperation7() = 0;
    virtual void clientOperation8() = 0;
    virtual void clientOperation9() = 0;
    virtual void clientOperation10() = 0;
    virtual void clientOperation11() = 0;
    virtual void clientOperation12() = 0;
    virtual void clientOperation13() = 0;
    virtual void clientOperation14() = 0;
    virtual void clientOperation15() = 0;
    virtual void clientOperation16() = 0;
    virtual void clientOperation17() = 0;
};

class PlayerController {
public:
    virtual ~PlayerController() = default;
    virtual void playerOperation1() = 0;
    virtual void playerOperation2() = 0;
    virtual void playerOperation3() = 0;
    virtual void playerOperation4() = 0;
    virtual void playerOperation5() = 0;
    virtual void playerOperation6() = 0;
    virtual void playerOperation7() = 0;
    virtual void playerOperation8() = 0;
    virtual void playerOperation9() = 0;
    virtual void playerOperation10() = 0;
    virtual void playerOperation11() = 0;
    virtual void playerOperation12() = 0;
    virtual void playerOperation13() = 0;
    virtual void playerOperation14() = 0;
    virtual void playerOperation15() = 0;
    virtual void playerOperation16() = 0;
    virtual void playerOperation17() = 0;
};

} // namespace Tonvale
