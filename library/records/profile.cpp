/*
 * Builds, compares, stores and prints profiles, which are a sample count and a fixed array of
 * doubles. The stream form has a version byte, the count, then the values, and reading must follow
 * that order.
 */
#include "library/records/profile.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "foundation/data_input.h"
#include "foundation/data_output.h"
#include "foundation/number_conversion.h"

namespace Tonvale {

Profile::Profile(const double* source, int32_t sampleCount) : count(sampleCount) {
    if (source)
        memcpy(values, source, sizeof values);
    else
        memset(values, 0, sizeof values);
}

// No square root is taken; the order of distances is the same without it.
double Profile::squaredDistance(const Profile& other) const {
    double sum = 0;
    for (int i = 0; i < profileValueCount; ++i) {
        double d = values[i] - other.values[i];
        sum += d * d;
    }
    return sum;
}

void Profile::writeVersioned(DataOutput& output) const {
    output.writeByte(1);
    output.writeInt(count);
    for (double value : values)
        output.writeDouble(value);
}

std::unique_ptr<Profile> Profile::readVersioned(DataInput& input) {
    // A wrong version only marks the stream, so the caller must check it before using the returned
    // profile.
    if (input.readByte() != 1) input.setError("Unsupported version (Profile)");
    int32_t count = input.readInt();
    double values[profileValueCount];
    for (double& value : values)
        value = input.readDouble();
    return std::make_unique<Profile>(values, count);
}

void Profile::print() const {
    printf("Profile (%d samples)\n", count);
    for (int i = 0; i < profileValueCount; ++i)
        printf("[%d] %d\n", i, toInt32(values[i]));
}

} // namespace Tonvale
