#pragma once
// Custom fields shared by song filters and user playlists: the user's own
// fields and a column layout, both owned by the item.

#include "library/records/column_layout.h"
#include "library/records/custom_field_container.h"

namespace Tonvale {

class LayoutFieldContainer : public CustomFieldContainer, public ColumnLayoutContainer {
public:
    static constexpr int FieldUserFields = 200;   // owned StringMap*, stored when not empty
    static constexpr int FieldColumnLayout = 201; // owned ColumnLayout*, always stored

    ~LayoutFieldContainer() override;

    void freeCustomField(int id, CustomFieldValue value) override;
    CustomFieldValue readCustomField(DataInput& input, int id, void* context) override;
    bool isCustomFieldStored(int id, CustomFieldValue value) override;
    void writeCustomField(DataOutput& output, int id, CustomFieldValue value,
                          void* context) override;

    ColumnLayout* getColumnLayout() const override;
    void setColumnLayout(ColumnLayout* layout) override;
};

} // namespace Tonvale
