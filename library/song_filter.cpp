#include "library/song_filter.h"

#include <vector>

#include "foundation/data_input.h"
#include "foundation/data_output.h"

namespace Tonvale {

SongFilter::~SongFilter() {
    clearCustomFields();
}

void SongFilter::freeCustomField(int id, CustomFieldValue value) {
    if (id == FieldUserFields)
        deleteStringMap(reinterpret_cast<StringMap*>(value));
    else if (id == FieldColumnLayout)
        delete reinterpret_cast<ColumnLayout*>(value);
    else
        CustomFieldContainer::freeCustomField(id, value);
}

CustomFieldValue SongFilter::readCustomField(DataInput& input, int id, void* context) {
    if (id == FieldUserFields) return reinterpret_cast<CustomFieldValue>(readStringMap(input));
    if (id == FieldColumnLayout) {
        auto layout = std::make_unique<ColumnLayout>();
        layout->read(input);
        return reinterpret_cast<CustomFieldValue>(layout.release());
    }
    return CustomFieldContainer::readCustomField(input, id, context);
}

bool SongFilter::isCustomFieldStored(int id, CustomFieldValue value) {
    if (id == FieldUserFields) {
        auto* map = reinterpret_cast<StringMap*>(value);
        return map && !map->empty();
    }
    if (id == FieldColumnLayout) return true;
    return CustomFieldContainer::isCustomFieldStored(id, value);
}

void SongFilter::writeCustomField(DataOutput& output, int id, CustomFieldValue value,
                                  void* context) {
    if (id == FieldUserFields)
        writeStringMap(output, *reinterpret_cast<StringMap*>(value));
    else if (id == FieldColumnLayout)
        reinterpret_cast<ColumnLayout*>(value)->write(output);
    else
        CustomFieldContainer::writeCustomField(output, id, value, context);
}

bool SongFilter::matches(Engine* engine, const Song* song) {
    if (rowCount == 0) return true;
    if (!song) return false;
    // No row holds or fails on its own yet, so the walk ends without a
    // deciding row.
    return negate ? !matchAll : matchAll;
}

ColumnLayout* SongFilter::getColumnLayout() const {
    return getCustomFieldPointer<ColumnLayout>(FieldColumnLayout);
}

void SongFilter::setColumnLayout(ColumnLayout* layout) {
    // Setting the held layout again must not free it.
    if (layout && layout == getColumnLayout()) return;
    setCustomFieldPointer(FieldColumnLayout, layout);
}

bool SongFilter::matchesChain(Engine* engine, const Song* song) {
    std::vector<const SongFilter*> walked;
    for (SongFilter* filter = this; filter; filter = filter->next) {
        for (const SongFilter* seen : walked)
            if (seen == filter) return true;
        walked.push_back(filter);
        if (!filter->matches(engine, song)) return false;
    }
    return true;
}

} // namespace Tonvale
