#include "library/records/column_layout.h"

#include <algorithm>
#include <vector>

#include "foundation/data_input.h"
#include "foundation/data_output.h"

ColumnLayout::~ColumnLayout() {
    delete[] firstValues;
    delete[] secondValues;
}

void ColumnLayout::setColumnCount(int32_t newCount) {
    if (newCount < 0) newCount = 0;
    delete[] firstValues;
    delete[] secondValues;
    firstValues = newCount ? new int32_t[newCount]() : nullptr;
    secondValues = newCount ? new int32_t[newCount]() : nullptr;
    count = newCount;
}

void ColumnLayout::write(DataOutput& output) const {
    output.writeByte(1);
    // The arrays hold count elements whenever count is positive.
    const int32_t columns = (firstValues && secondValues && count > 0) ? count : 0;
    output.writeInt(columns);
    for (int32_t i = 0; i < columns; ++i) {
        output.writeInt(firstValues[i]);
        output.writeInt(secondValues[i]);
    }
    output.writeInt(value);
    output.writeBoolean(flag);
}

void ColumnLayout::read(DataInput& input) {
    if (input.readByte() != 1) throw "Unsupported version (ColumnLayout)";
    const int32_t newCount = input.readInt();
    const int64_t available = input.available();
    // Each column is 8 bytes, then 5 more for the value and the flag.
    if (newCount < 0 || (available >= 0 && int64_t(newCount) * 8 + 5 > available)) {
        throw "Bad column count (ColumnLayout)";
    }
    // Grown as the columns arrive, so a stream of unknown length cannot make
    // a damaged count allocate more than it delivers.
    std::vector<int32_t> first;
    std::vector<int32_t> second;
    for (int32_t i = 0; i < newCount && !input.failed(); ++i) {
        int32_t a = input.readInt();
        int32_t b = input.readInt();
        if (input.failed()) break;
        first.push_back(a);
        second.push_back(b);
    }
    setColumnCount(static_cast<int32_t>(first.size()));
    std::copy(first.begin(), first.end(), firstValues);
    std::copy(second.begin(), second.end(), secondValues);
    value = input.readInt();
    flag = input.readBoolean();
}

namespace Tonvale {

ColumnLayoutContainer::~ColumnLayoutContainer() = default;

} // namespace Tonvale
