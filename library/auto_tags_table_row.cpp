/*
 * Stores a proposed tag edit as a table row and decides whether a stored row and a new proposal
 * are the same edit. write and read must agree on the order field, old text, new text, with both
 * texts going through the string table. The path, file name and server song number are not in the
 * record, so read leaves them as they were.
 */
#include "library/auto_tags_table_row.h"

#include "foundation/platform_layer.h"
#include "foundation/text_utilities.h"

// The base is default-constructed, not copied from other.
AutoTagsTableRow::AutoTagsTableRow(const AutoTagsTableRow& other)
    : AutoTagEdits(), path(other.path), fileName(other.fileName), field(other.field),
      oldText(other.oldText), newText(other.newText), serverSongNumber(other.serverSongNumber) {}

void AutoTagsTableRow::write(DataOutput& output, StringWriteTable& strings) const {
    output.writeInt(field);
    writeStringRef(output, oldText.c_str(), strings);
    writeStringRef(output, newText.c_str(), strings);
}

void AutoTagsTableRow::read(DataInput& input, StringReadTable& strings) {
    field = input.readInt();
    oldText = wstringOrEmpty(readStringRef(input, strings));
    newText = wstringOrEmpty(readStringRef(input, strings));
}

// With both flags set " Rock " equals "rock"; with neither they differ.
bool sameTagValue(const std::wstring& a, const std::wstring& b, bool ignoreCase, bool trim) {
    std::wstring left = trim ? wtrim(a.c_str()) : a;
    std::wstring right = trim ? wtrim(b.c_str()) : b;
    if (ignoreCase) return wcsCaseCompare(left.c_str(), right.c_str()) == 0;
    return left == right;
}

bool isSameEdit(const AutoTagsTableRow& stored, const AutoTagEdits& proposed) {
    return stored.fieldId() == proposed.fieldId() &&
           sameTagValue(stored.oldText, proposed.oldValue(), true, true) &&
           sameTagValue(stored.newText, proposed.newValue(), true, true);
}
