// Loads a whole library from arbitrary cache bytes, then saves what loaded:
// a damaged file gives no library or a sound one, never a crash, a hang or
// an allocation beyond its size.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/data_input.h"
#include "foundation/data_output.h"
#include "library/cache/device_registry.h"
#include "library/model/engine.h"

namespace {

// A device kind whose state is one text, so device records get read too.
class TextDevice : public Tonvale::DeviceThunk {
public:
    void writeState(DataOutput& output) override { output.writeUTF(state.get()); }
    std::unique_ptr<wchar_t[]> state;
};

class TextDevices : public Tonvale::DeviceManager {
public:
    int getTypeId() const override { return 4242; }
    std::unique_ptr<Tonvale::DeviceThunk> makeThunk(const std::wstring& name,
                                                    DataInput& input) override {
        auto thunk = std::make_unique<TextDevice>();
        thunk->name = name;
        thunk->state.reset(input.readUTF());
        return thunk;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    static TextDevices devices;
    static bool registered = (Tonvale::registerDeviceManager(&devices), true);
    (void)registered;
    for (bool archive : {false, true}) {
        BufferDataInput input(data, int(size));
        std::unique_ptr<Tonvale::Engine> engine =
            Tonvale::Engine::readCache(input, nullptr, archive, !archive, nullptr, nullptr);
        if (!engine) continue;
        BufferDataOutput output;
        engine->writeCache(output, 32);
    }
    return 0;
}
