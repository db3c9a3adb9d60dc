/*
 * Keeps the process-wide lists of device managers and device thunks, and loads, saves and removes
 * the thunks. A record holds a version byte, a manager's type number and the thunk's own state, so
 * managers must be registered before records are read. A thunk owns its engine, and its library
 * file lies beside its record in devicesFolder, both named after the thunk.
 */
#include "library/cache/device_registry.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cwctype>

#include "foundation/data_input.h"
#include "foundation/data_output.h"
#include "foundation/log_file.h"
#include "foundation/mutex.h"
#include "foundation/platform_layer.h"
#include "library/cache/cache_file_output.h"
#include "library/model/engine.h"
#include "library/records/engine_listener.h"

namespace Tonvale {

std::wstring devicesFolder;

namespace {

// The length test comes first, so the subtraction cannot wrap for a short name.
bool endsWithCaseless(const std::wstring& text, const wchar_t* tail) {
    size_t length = wcslen(tail);
    return text.size() >= length && wcsCaseCompare(text.c_str() + text.size() - length, tail) == 0;
}

bool fileExists(const std::wstring& path) {
    struct stat record;
    return wstat(path.c_str(), &record) == 0;
}

DeviceManager* managerOfType(int type) {
    for (DeviceManager* manager : deviceManagers())
        if (manager->getTypeId() == type) return manager;
    return nullptr;
}

} // namespace

// The list is created on first use, so registering a manager does not depend on the order in which
// static objects are set up.
std::vector<DeviceManager*>& deviceManagers() {
    static std::vector<DeviceManager*> managers;
    return managers;
}

std::vector<std::unique_ptr<DeviceThunk>>& deviceThunks() {
    static std::vector<std::unique_ptr<DeviceThunk>> thunks;
    return thunks;
}

// The highest number seen in a file name or handed out so far; newThunkName starts one above it.
int& thunkCounter() {
    static int counter = 0;
    return counter;
}

// The pointer is borrowed: shutdownDevices clears the list without deleting, so a manager must
// live until then. A manager registered twice is scanned twice.
void registerDeviceManager(DeviceManager* manager) {
    if (manager) deviceManagers().push_back(manager);
}

void scanAllDevices(void* context, bool flag) {
    for (DeviceManager* manager : deviceManagers())
        manager->scanDevices(deviceThunks(), context, flag);
}

void loadDeviceThunks() {
    DIR* folder = wopendir(devicesFolder.c_str());
    if (!folder) return;
    while (dirent* entry = readdir(folder)) {
        std::wstring name = toWideString(entry->d_name);
        if (name.empty()) continue;
        if (name == L"." || name == L".." || name.rfind(L".._", 0) == 0 ||
            wcsCaseCompare(name.c_str(), L".Trash") == 0)
            continue;
        std::wstring path = devicesFolder + L"/" + name;
        struct stat record;
        if (wstat(path.c_str(), &record) != 0 || S_ISDIR(record.st_mode)) continue;
        if (name.rfind(L"thunk", 0) != 0) continue;
        // The search starts at 5, just past "thunk".
        size_t dot = name.find(L'.', 5);
        if (dot == std::wstring::npos) continue;
        int number = 0;
        // Non-digits are skipped, so "thunk1a2.bin" counts as 12. The limit keeps the result at
        // 999999999 or below, which fits an int.
        for (size_t i = 5; i < dot; ++i)
            if (iswdigit(name[i]) && number < 100000000) number = number * 10 + (name[i] - L'0');
        // Done before the test for .bin, so a leftover "thunk12.tqlib" also reserves 12 and a new
        // thunk does not take over its library file.
        thunkCounter() = std::max(thunkCounter(), number);
        if (name.size() <= 4 || !endsWithCaseless(name, L".bin")) continue;
        std::wstring base = name.substr(0, name.size() - 4);
        if (auto thunk = loadDeviceThunk(path, base)) deviceThunks().push_back(std::move(thunk));
    }
    closedir(folder);
}

// Returns null for a file that does not open, another version, an unknown type or a throwing
// manager, so one bad record does not stop the folder scan. The file itself stays in place.
std::unique_ptr<DeviceThunk> loadDeviceThunk(const std::wstring& path, const std::wstring& name) {
    FileDataInput input;
    if (!input.open(path.c_str())) return nullptr;
    std::unique_ptr<DeviceThunk> thunk;
    if (input.readByte() == 1) {
        int type = input.readInt();
        DeviceManager* manager = input.failed() ? nullptr : managerOfType(type);
        if (manager) {
            try {
                // The manager goes on reading from the same input, just after the type number,
                // where writeDeviceRecord put the thunk's state.
                thunk = manager->makeThunk(name, input);
                if (thunk) thunk->manager = manager;
            } catch (...) {
                thunk.reset();
                if (logExceptions) logMessage(0, L"Error loading cache.");
            }
        }
    }
    input.close();
    return thunk;
}

// Reads the same layout as loadDeviceThunk, but from a stream the caller owns, and throws a text
// where that one returns null.
std::unique_ptr<DeviceThunk> readDeviceRecord(DataInput& input) {
    if (input.readByte() != 1) throw "Unsupported version";
    int type = input.readInt();
    DeviceManager* manager = managerOfType(type);
    if (!manager) throw "Unsupported device";
    std::unique_ptr<DeviceThunk> thunk = manager->makeThunk(L"internal", input);
    if (!thunk) throw "Unsupported device";
    thunk->manager = manager;
    return thunk;
}

// Both readers depend on this order: version 1, type, state. Without a manager there is no type to
// write, so it throws before any output.
void writeDeviceRecord(DataOutput& output, DeviceThunk& thunk) {
    if (!thunk.manager) throw "Unsupported device";
    output.writeByte(1);
    output.writeInt(thunk.manager->getTypeId());
    thunk.writeState(output);
}

std::wstring newThunkName() {
    int number = thunkCounter() + 1;
    // With the counter at 3 and thunk4.bin on disk, the new name is thunk5. The counter moves on
    // even if the thunk is not saved later.
    while (fileExists(devicesFolder + L"/thunk" + std::to_wstring(number) + L".bin"))
        ++number;
    thunkCounter() = number;
    return L"thunk" + std::to_wstring(number);
}

DeviceThunk* findDeviceThunk(const Engine* engine) {
    for (auto& thunk : deviceThunks())
        if (thunk->attached && thunk->engine.get() == engine) return thunk.get();
    return nullptr;
}

bool anyDeviceHasSongs() {
    for (auto& thunk : deviceThunks())
        if (thunk->engine && !thunk->engine->songs.empty()) return true;
    return false;
}

// Wider than anyDeviceHasSongs: a busy thunk counts, and so does an engine with an empty library
// that has seen a cache stamp or time.
bool anyDeviceInUse() {
    for (auto& thunk : deviceThunks()) {
        if (thunk->busy) return true;
        if (thunk->engine &&
            (thunk->engine->cacheStampLastSeen.known || thunk->engine->cacheTimeLastSeen != 0 ||
             !thunk->engine->songs.empty()))
            return true;
    }
    return false;
}

void removeDevices(DeviceThunk* first, bool keepLibraryFile, int listenerValue) {
    Lock lock(globalJobMutex(), 55);
    auto& thunks = deviceThunks();
    for (DeviceThunk* thunk = first; thunk;) {
        // Read before the erase below, which frees the thunk and its next pointer. A thunk that is
        // not in the list is detached but not freed.
        DeviceThunk* next = thunk->next;
        thunk->detach(true, keepLibraryFile, listenerValue);
        auto held =
            std::find_if(thunks.begin(), thunks.end(),
                         [&](const std::unique_ptr<DeviceThunk>& t) { return t.get() == thunk; });
        if (held != thunks.end()) thunks.erase(held);
        thunk = next;
    }
}

// Modified thunks are saved before detach drops their engines, and detach is told to delete no
// files. The managers shut down last, because the thunks point to them.
void shutdownDevices(void* context) {
    auto& thunks = deviceThunks();
    for (auto& thunk : thunks) {
        if (thunk->modified) thunk->save();
        thunk->detach(false, false, int(reinterpret_cast<intptr_t>(context)));
        thunk.reset();
    }
    thunks.clear();
    for (DeviceManager* manager : deviceManagers())
        manager->shutdown();
    deviceManagers().clear();
}

// --- Thunks --------------------------------------------------------------------

DeviceThunk::DeviceThunk() = default;
DeviceThunk::~DeviceThunk() = default;

std::wstring DeviceThunk::recordPath() const {
    return devicesFolder + L"/" + name + L".bin";
}

std::wstring DeviceThunk::libraryPath() const {
    return devicesFolder + L"/" + name + L".tqlib";
}

// Ends with an engine in either case: the cached library, or an empty one given the same path so
// that it can be saved there later.
void DeviceThunk::openEngine(EngineListener* listener, void* context) {
    std::wstring path = libraryPath();
    std::unique_ptr<Engine> library =
        Engine::loadCache(path.c_str(), false, true, listener, context);
    if (!library) {
        library = std::make_unique<Engine>(listener, false, true);
        library->setCachePath(path.c_str());
    }
    library->updateStatistics();
    setEngine(std::move(library));
}

void DeviceThunk::setEngine(std::unique_ptr<Engine> library) {
    if (library.get() == engine.get()) {
        // The parameter and the member hold the same pointer here; without the release, the
        // parameter would delete the engine still in use.
        library.release();
        return;
    }
    // Destroys the previous engine, and nothing here flushes it first.
    engine = std::move(library);
}

// Exceptions stop here, so detach can still release the engine and delete files after a failed
// flush.
void DeviceThunk::flushEngine() {
    if (!engine) return;
    try {
        engine->flush(false, nullptr);
    } catch (...) {
        if (logExceptions) logTrappedException(L"DeviceThunk::flushEngine");
    }
}

bool DeviceThunk::save() {
    if (keptInCache) return true;
    struct stat record;
    if (wstat(devicesFolder.c_str(), &record) != 0 && wmkdir(devicesFolder.c_str(), 0777) != 0)
        return false;
    // Written beside the old record and renamed over it.
    std::wstring path = recordPath();
    std::wstring temporary = path + L"-saving";
    // CacheFileOutput::create refuses a name that exists, so the remains of an interrupted save
    // must go first.
    wunlink(temporary.c_str());
    struct stat old;
    // An existing record keeps its permission bits; a new one is readable and writable by its
    // owner alone.
    mode_t mode = wstat(path.c_str(), &old) == 0 ? mode_t(old.st_mode & 07777) : 0600;
    CacheFileOutput output;
    bool ok = output.create(temporary.c_str(), mode);
    if (ok) {
        try {
            writeDeviceRecord(output, *this);
        } catch (...) {
            ok = false;
        }
    }
    // finish stands first so that it runs even after a throw. It may then name a partial file, but
    // ok stays false, so that file is removed below and not renamed.
    ok = output.finish() && ok;
    // The rename replaces the old record in one step; until then a failure leaves that record as
    // it was.
    ok = ok && wrename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) wunlink(temporary.c_str());
    if (!ok && logExceptions) logMessage(0, L"Error saving device thunk.");
    return ok;
}

void DeviceThunk::detach(bool deleteFiles, bool keepLibraryFile, int listenerValue) {
    if (engine) {
        // The listener is told while the engine still exists.
        if (engine->listener) engine->listener->deviceDetached(this, listenerValue);
        // The flush comes before the unlink, as it could write the file again, and the unlink
        // before the reset, as the engine holds the path.
        flushEngine();
        if (deleteFiles && !keepLibraryFile && engine->cachePath) wunlink(engine->cachePath.get());
        engine.reset();
    }
    attached = false;
    if (deleteFiles) {
        // Covers a thunk whose engine was not open, or whose cache path differs from libraryPath.
        // The record goes even when the library file is kept.
        if (!keepLibraryFile) wunlink(libraryPath().c_str());
        wunlink(recordPath().c_str());
    }
}

} // namespace Tonvale
