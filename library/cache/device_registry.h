#pragma once
// The process-wide registry of device kinds and known devices, the device
// record and the thunk files of the devices folder.

#include <memory>
#include <string>
#include <vector>

#include "library/records/device_thunk.h"

namespace Tonvale {

// The folder of the thunk files; a host's setting, empty at start.
extern std::wstring devicesFolder;

// Not owned; kept in registration order.
void registerDeviceManager(DeviceManager* manager);
std::vector<DeviceManager*>& deviceManagers();
// Owned; the known devices.
std::vector<std::unique_ptr<DeviceThunk>>& deviceThunks();
// Highest thunk number seen or given out.
int& thunkCounter();

void scanAllDevices(void* context, bool flag);
// Every "thunk<n>.bin" of the devices folder that loads joins the list.
void loadDeviceThunks();
// Null when the file does not open, is of another version or kind, or the
// kind fails to read it.
std::unique_ptr<DeviceThunk> loadDeviceThunk(const std::wstring& path, const std::wstring& name);
// For the cache reader; throws "Unsupported version" or "Unsupported device".
std::unique_ptr<DeviceThunk> readDeviceRecord(DataInput& input);
void writeDeviceRecord(DataOutput& output, DeviceThunk& thunk);
// "thunk<n>" with n above the counter and no ".bin" file yet.
std::wstring newThunkName();
DeviceThunk* findDeviceThunk(const Engine* engine);
bool anyDeviceHasSongs();
bool anyDeviceInUse();
// Detaches and forgets every thunk of the chain (files deleted).
void removeDevices(DeviceThunk* first, bool keepLibraryFile, int listenerValue);
// Saves the modified thunks, detaches and frees all, shuts every kind down.
void shutdownDevices(void* context);

} // namespace Tonvale
