// The device registry: thunk files in the devices folder, their names, the
// device record and detaching.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "foundation/platform_layer.h"
#include "tests/library/rich_library.h"
#include "tests/platform/scratch_folder.h"

namespace {

using namespace Tonvale;
using richlibrary::TextDevice;

// Points the devices folder at a scratch folder and empties the registry's
// thunks around one test.
struct DevicesFolder {
    // Declared first, so the scratch folder exists before the constructor body asks for its path,
    // and it is destroyed only after the destructor body has run.
    ScratchFolder folder;
    // This initializer and the next run before the constructor body, so they capture the global
    // folder and counter before the body overwrites them.
    std::wstring saved = devicesFolder;
    int savedCounter = thunkCounter();
    DevicesFolder() {
        // Called for its effect, since the result is dropped. Records of the text kind can be read
        // back only while its manager is registered, and a shutdown empties that list.
        richlibrary::textDevices();
        devicesFolder = toWideString(folder.path());
        thunkCounter() = 0;
        deviceThunks().clear();
    }
    // The registry is global, so thunks left in it would leak into the next test. They go first,
    // while the devices folder still points at the scratch folder.
    ~DevicesFolder() {
        deviceThunks().clear();
        devicesFolder = saved;
        thunkCounter() = savedCounter;
    }
    // Writes the bytes as given, so a test can plant malformed records. The stream closes on
    // return, which puts the content on disk before a scan reads it.
    void file(const std::string& name, const std::vector<unsigned char>& bytes) {
        std::ofstream out(folder / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // Builds a record in the order the loader reads it: a leading byte of 1, the kind's type id as
    // an int, then the state text.
    static std::vector<unsigned char> record(int type, const wchar_t* state) {
        BufferDataOutput out;
        out.writeByte(1);
        out.writeInt(type);
        out.writeUTF(state);
        return out.bytes();
    }
};

// Of the planted entries only thunk3 and thunkx load. An unknown type, a leading byte other than 1
// and the state "throw" each drop their own record without stopping the scan.
TEST(DevicesTest, TheFolderScanLoadsThunkRecordsAndCountsEveryThunkName) {
    DevicesFolder devices;
    int type = richlibrary::TextDeviceManager::typeId;
    devices.file("thunk3.bin", DevicesFolder::record(type, L"three"));
    // Not a record, so it adds no thunk, but its name still counts: 7 is the highest number among
    // the files, which makes the next name thunk8.
    devices.file("thunk7.tqlib", {32});
    devices.file("thunkx.bin", DevicesFolder::record(type, L"x"));
    devices.file("thunk4.bin", DevicesFolder::record(type + 1, L"unknown kind"));
    devices.file("thunk5.bin", {2, 0, 0, 0, 0});
    devices.file("thunk6.bin", DevicesFolder::record(type, L"throw"));
    devices.file("other.bin", DevicesFolder::record(type, L"not a thunk"));
    mkdir((devices.folder / ".Trash").c_str(), 0700);
    // A directory with a matching name. If it were counted, the counter would end at 9 instead of
    // 7.
    mkdir((devices.folder / "thunk9.bin").c_str(), 0700);

    loadDeviceThunks();
    std::vector<std::wstring> names;
    for (auto& thunk : deviceThunks())
        names.push_back(thunk->name + L"=" + static_cast<TextDevice*>(thunk.get())->state);
    // The order in which a folder lists its entries is not fixed, so the names are sorted before
    // comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"thunk3=three", L"thunkx=x"}));
    EXPECT_EQ(thunkCounter(), 7);
    EXPECT_EQ(newThunkName(), L"thunk8");

    // A record another process wrote meanwhile is not given out again.
    unlink((devices.folder / "thunk6.bin").c_str());
    // With the counter at 4 the next candidate is thunk5. The empty file below is enough to occupy
    // that name, so the answer moves on to thunk6, which is free only because its record was just
    // unlinked.
    thunkCounter() = 4;
    devices.file("thunk5.bin", {});
    EXPECT_EQ(newThunkName(), L"thunk6");
}

TEST(DevicesTest, SavedRecordsLoadBackAndCacheThunksWriteNothing) {
    DevicesFolder devices;
    TextDevice thunk;
    thunk.manager = &richlibrary::textDevices();
    thunk.name = L"thunk2";
    thunk.state = L"état";
    ASSERT_TRUE(thunk.save());
    auto back = loadDeviceThunk(thunk.recordPath(), L"thunk2");
    ASSERT_TRUE(back);
    EXPECT_EQ(static_cast<TextDevice*>(back.get())->state, L"état");
    // The record is written under a "-saving" name on the way, and a finished save must not leave
    // that file behind.
    EXPECT_EQ(access((devices.folder / "thunk2.bin-saving").c_str(), F_OK), -1);

    // A thunk kept in the cache reports success from save but creates no record file.
    thunk.keptInCache = true;
    thunk.name = L"internal";
    EXPECT_TRUE(thunk.save());
    EXPECT_EQ(access((devices.folder / "internal.bin").c_str(), F_OK), -1);

    std::vector<unsigned char> unknown = DevicesFolder::record(999, L"x");
    BufferDataInput bad(unknown.data(), int(unknown.size()));
    // The error is thrown as a plain C string. The failure line is reached only if nothing is
    // thrown, and an exception of another type would pass this handler and fail the test.
    try {
        readDeviceRecord(bad);
        ADD_FAILURE();
    } catch (const char* text) {
        EXPECT_STREQ(text, "Unsupported device");
    }
}

TEST(DevicesTest, DeviceLibrariesOpenSaveAndDetach) {
    DevicesFolder devices;
    auto owned = std::make_unique<TextDevice>();
    // The registry takes ownership below, so this raw pointer stays valid only until removeDevices
    // destroys the thunk.
    TextDevice* thunk = owned.get();
    thunk->manager = &richlibrary::textDevices();
    thunk->name = newThunkName();
    thunk->attached = true;
    deviceThunks().push_back(std::move(owned));

    thunk->openEngine(nullptr, nullptr);
    ASSERT_TRUE(thunk->engine);
    EXPECT_TRUE(thunk->engine->device);
    // An open but empty library does not count as having songs. The same query turns true once one
    // song is added.
    EXPECT_FALSE(anyDeviceHasSongs());
    EXPECT_EQ(findDeviceThunk(thunk->engine.get()), thunk);
    richlibrary::addSong(*thunk->engine, L"/d", L"s.mp3", L"T", L"A", L"B", L"G", 1);
    thunk->engine->markDirty(false);
    EXPECT_TRUE(anyDeviceHasSongs());
    EXPECT_TRUE(anyDeviceInUse());

    // Detaching saves the library; opening again brings it back.
    thunk->detach(false, false, 0);
    EXPECT_FALSE(thunk->attached);
    EXPECT_FALSE(thunk->engine);
    // The detached thunk is still registered and its engine is now null, so a bare pointer
    // comparison would match it here. A null engine must find nothing.
    EXPECT_EQ(findDeviceThunk(nullptr), nullptr);
    thunk->openEngine(nullptr, nullptr);
    ASSERT_TRUE(thunk->engine);
    EXPECT_EQ(thunk->engine->songs.size(), 1u);
    // Opening the library does not set attached again, and the lookup passes over thunks that are
    // not attached.
    EXPECT_EQ(findDeviceThunk(thunk->engine.get()), nullptr); // detached

    ASSERT_TRUE(thunk->save());
    // Both paths are copied out now, because the thunk is gone after removeDevices.
    std::wstring library = thunk->libraryPath(), record = thunk->recordPath();
    removeDevices(thunk, true, 0);
    EXPECT_TRUE(deviceThunks().empty());
    EXPECT_EQ(access(toNarrowString(record).c_str(), F_OK), -1);
    EXPECT_EQ(access(toNarrowString(library).c_str(), F_OK), 0); // kept on request
}

// Adds one attached thunk per scan and counts its shutdowns.
class ScanningManager : public DeviceManager {
public:
    int getTypeId() const override { return 77; }
    std::unique_ptr<DeviceThunk> makeThunk(const std::wstring&, DataInput&) override {
        return nullptr;
    }
    void scanDevices(std::vector<std::unique_ptr<DeviceThunk>>& thunks, void*, bool) override {
        auto thunk = std::make_unique<TextDevice>();
        // The thunk belongs to the text manager and not to this one, so its record can be loaded
        // later without this scanner being registered.
        thunk->manager = &richlibrary::textDevices();
        thunk->name = newThunkName();
        thunk->attached = true;
        // Marks the thunk as having unsaved changes, so that shutdown writes its record.
        thunk->modified = true;
        thunks.push_back(std::move(thunk));
    }
    void shutdown() override { ++shutdowns; }
    int shutdowns = 0;
};

TEST(DevicesTest, ShutdownSavesModifiedThunksAndEndsEveryKind) {
    DevicesFolder devices;
    ScanningManager scanner;
    // The registry keeps a pointer to this local object. The shutdown below empties the manager
    // list before the object goes out of scope.
    registerDeviceManager(&scanner);
    scanAllDevices(nullptr, false);
    ASSERT_EQ(deviceThunks().size(), 1u);
    deviceThunks()[0]->openEngine(nullptr, nullptr);
    std::wstring record = deviceThunks()[0]->recordPath();

    shutdownDevices(nullptr);
    EXPECT_TRUE(deviceThunks().empty());
    EXPECT_TRUE(deviceManagers().empty());
    EXPECT_EQ(scanner.shutdowns, 1);
    EXPECT_EQ(access(toNarrowString(record).c_str(), F_OK), 0);
    // Shutdown removed every manager, so the text kind has to be registered again before its
    // record can load.
    richlibrary::textDevices();
    EXPECT_TRUE(loadDeviceThunk(record, L"again"));
}

// A kind that overrides every operation and query and notes each call.
class NotingDevice : public DeviceThunk {
public:
    // Each override appends one word and a space, so the final string shows both which calls
    // arrived and in what order.
    void connect(void*) override { calls += "connect "; }
    void disconnect(void*) override { calls += "disconnect "; }
    void readContents(void*) override { calls += "read "; }
    void writeContents(void*) override { calls += "write "; }
    void addSongs(const std::vector<Song*>& songs, void*) override {
        calls += "add" + std::to_string(songs.size()) + " ";
    }
    void removeSongs(const std::vector<Song*>& songs, void*) override {
        calls += "remove" + std::to_string(songs.size()) + " ";
    }
    void addPlaylist(UserPlaylist&, void*) override { calls += "playlist "; }
    void eject(void*) override { calls += "eject "; }
    bool canEject() const override { return true; }
    bool canAddSongs() const override { return true; }
    bool canRemoveSongs() const override { return true; }
    bool canAddPlaylists() const override { return true; }
    bool isReadOnly() const override { return true; }
    bool needsSynchronizing() const override { return true; }
    int getProcessingMode() const override { return 0; }
    void synchronize(void*) override { calls += "synchronize "; }
    void cancel() override { calls += "cancel "; }
    void showSettings(void*) override { calls += "settings "; }
    std::string calls;
};

// Every operation of the kind, through the base class.
void useEveryOperation(DeviceThunk& thunk, Song& song, UserPlaylist& playlist) {
    // The same song is listed twice so that adding passes 2 songs and removing passes 1, which
    // gives "add2" and "remove1" in the notes.
    std::vector<Song*> songs{&song, &song};
    thunk.connect(nullptr);
    thunk.readContents(nullptr);
    thunk.addSongs(songs, nullptr);
    thunk.removeSongs({&song}, nullptr);
    thunk.addPlaylist(playlist, nullptr);
    thunk.writeContents(nullptr);
    thunk.synchronize(nullptr);
    thunk.cancel();
    thunk.showSettings(nullptr);
    thunk.eject(nullptr);
    thunk.disconnect(nullptr);
}

std::vector<bool> queries(const DeviceThunk& thunk) {
    return {thunk.canEject(),        thunk.canAddSongs(), thunk.canRemoveSongs(),
            thunk.canAddPlaylists(), thunk.isReadOnly(),  thunk.needsSynchronizing()};
}

TEST(DevicesTest, TheKindsOperationsAndQueriesAnswerForTheBaseUnlessOverridden) {
    Song song;
    UserPlaylist playlist;

    // The base answers no, mode 2, and its operations leave the thunk alone.
    DeviceThunk plain;
    plain.attached = true;
    plain.engine = std::make_unique<Engine>(nullptr, false, true);
    // Kept to check afterwards that the operations neither replaced nor released the engine.
    Engine* library = plain.engine.get();
    useEveryOperation(plain, song, playlist);
    EXPECT_EQ(queries(plain), std::vector<bool>(6, false));
    EXPECT_EQ(plain.getProcessingMode(), 2);
    EXPECT_TRUE(plain.attached);
    EXPECT_EQ(plain.engine.get(), library);
    EXPECT_FALSE(plain.modified);
    EXPECT_TRUE(library->songs.empty());

    NotingDevice noting;
    // Calls go through a base reference, so the overrides are reached only by virtual dispatch.
    DeviceThunk& kind = noting;
    useEveryOperation(kind, song, playlist);
    EXPECT_EQ(noting.calls, "connect read add2 remove1 playlist write synchronize cancel "
                            "settings eject disconnect ");
    EXPECT_EQ(queries(kind), std::vector<bool>(6, true));
    // The override returns 0 where the base returns 2, so a call that fell through to the base
    // would show.
    EXPECT_EQ(kind.getProcessingMode(), 0);
}

} // namespace
