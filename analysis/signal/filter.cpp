#include "analysis/signal/filter.h"

#include "analysis/signal/kivex_error.h"
#include "analysis/signal/signal_obj.h"

void SignalProcessor::Init(int16_t* in, int16_t* out, int n, int sampleRate) {
    input = in;
    output = out;
    count = n;
    rate = sampleRate;
    channels = 1;
    piOverRate = sampleRate > 0 ? 3.141592653589793 / sampleRate : 0;
}

void SignalProcessor::RequireRate() const {
    if (rate <= 0) throw KivexError("Filter: no sample rate bound", -1);
}

void SignalProcessor::SetSignal(SignalObj* s, int16_t* out) {
    if (s == nullptr) {
        signal = nullptr;
        Init(nullptr, out, 0, 0);
        return;
    }
    Init(s->data, out, s->frames, s->rate);
    signal = s;
    channels = s->Channels() > 0 ? s->Channels() : 1;
}
