/*
 * Gives two custom field ids their own handling and passes the others to the base class. Each
 * value is an owned pointer carried as a CustomFieldValue, and the id alone decides which type it
 * is cast back to, so freeing, reading, testing and writing must agree on the type for an id.
 */
#include "library/records/layout_field_container.h"

#include <memory>

#include "foundation/data_input.h"
#include "foundation/data_output.h"

namespace Tonvale {

LayoutFieldContainer::~LayoutFieldContainer() {
    // Virtual calls made from here still reach this class's freeCustomField; once the base
    // destructor runs they would not.
    clearCustomFields();
}

void LayoutFieldContainer::freeCustomField(int id, CustomFieldValue value) {
    if (id == FieldUserFields)
        deleteStringMap(reinterpret_cast<StringMap*>(value));
    else if (id == FieldColumnLayout)
        delete reinterpret_cast<ColumnLayout*>(value);
    else
        CustomFieldContainer::freeCustomField(id, value);
}

CustomFieldValue LayoutFieldContainer::readCustomField(DataInput& input, int id, void* context) {
    if (id == FieldUserFields) return reinterpret_cast<CustomFieldValue>(readStringMap(input));
    if (id == FieldColumnLayout) {
        // The unique_ptr frees the layout if read throws; release then hands it to the caller.
        auto layout = std::make_unique<ColumnLayout>();
        layout->read(input);
        return reinterpret_cast<CustomFieldValue>(layout.release());
    }
    return CustomFieldContainer::readCustomField(input, id, context);
}

bool LayoutFieldContainer::isCustomFieldStored(int id, CustomFieldValue value) {
    if (id == FieldUserFields) {
        // writeCustomField dereferences the map without a check, so this null test has to come
        // first.
        auto* map = reinterpret_cast<StringMap*>(value);
        return map && !map->empty();
    }
    if (id == FieldColumnLayout) return true;
    return CustomFieldContainer::isCustomFieldStored(id, value);
}

void LayoutFieldContainer::writeCustomField(DataOutput& output, int id, CustomFieldValue value,
                                            void* context) {
    if (id == FieldUserFields)
        writeStringMap(output, *reinterpret_cast<StringMap*>(value));
    else if (id == FieldColumnLayout)
        reinterpret_cast<ColumnLayout*>(value)->write(output);
    else
        CustomFieldContainer::writeCustomField(output, id, value, context);
}

ColumnLayout* LayoutFieldContainer::getColumnLayout() const {
    return getCustomFieldPointer<ColumnLayout>(FieldColumnLayout);
}

void LayoutFieldContainer::setColumnLayout(ColumnLayout* layout) {
    // Setting the held layout again must not free it.
    if (layout && layout == getColumnLayout()) return;
    setCustomFieldPointer(FieldColumnLayout, layout);
}

} // namespace Tonvale
