/*
 * Keeps proposed tag edits, groups them and compares them. A row is in at most one cluster, and
 * addRow, removeRow, clearRows and the row's destructor change the row's pointer and the cluster's
 * list together, so either side may be destroyed first. A cluster answers with its first row's
 * values and passes changes on to all its rows.
 */
#include "library/records/auto_tags_table_row.h"

#include <algorithm>

#include "foundation/platform_layer.h"
#include "foundation/text_utilities.h"

AutoTagsTableRow::AutoTagsTableRow(const AutoTagsTableRow& other)
    : AutoTagEdits(), path(other.path), fileName(other.fileName), field(other.field),
      oldText(other.oldText), newText(other.newText), serverSongNumber(other.serverSongNumber) {}

AutoTagsTableRow::~AutoTagsTableRow() {
    if (cluster) cluster->removeRow(this);
}

int AutoTagsCluster::fieldId() const {
    return rows.empty() ? 0 : rows.front()->fieldId();
}

std::wstring AutoTagsCluster::oldValue() const {
    return rows.empty() ? std::wstring() : rows.front()->oldValue();
}

std::wstring AutoTagsCluster::newValue() const {
    return rows.empty() ? std::wstring() : rows.front()->newValue();
}

void AutoTagsCluster::setNewValue(const std::wstring& value) {
    for (AutoTagsTableRow* row : rows)
        row->setNewValue(value);
}

void AutoTagsCluster::setChecked(bool checked) {
    // The cluster keeps its own mark: a row added later does not take it over, and checking a
    // single row does not change it.
    checked_ = checked;
    for (AutoTagsTableRow* row : rows)
        row->setChecked(checked);
}

void AutoTagsCluster::addRow(AutoTagsTableRow* row) {
    // A row already here is left alone, so it is never listed twice; a row of another cluster
    // leaves that one first.
    if (!row || row->cluster == this) return;
    if (row->cluster) row->cluster->removeRow(row);
    rows.push_back(row);
    row->cluster = this;
}

void AutoTagsCluster::removeRow(AutoTagsTableRow* row) {
    auto found = std::find(rows.begin(), rows.end(), row);
    // A row not listed here keeps its pointer, as it may belong to another cluster.
    if (found == rows.end()) return;
    rows.erase(found);
    row->cluster = nullptr;
}

void AutoTagsCluster::clearRows() {
    for (AutoTagsTableRow* row : rows)
        row->cluster = nullptr;
    rows.clear();
}

// Path, file name, applied state and server song number are not stored, and read leaves them as
// they are.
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

bool sameTagValue(const std::wstring& a, const std::wstring& b, bool ignoreCase, bool trim) {
    // With both options on, " Abba " and "abba" are equal.
    std::wstring left = trim ? wtrim(a.c_str()) : a;
    std::wstring right = trim ? wtrim(b.c_str()) : b;
    if (ignoreCase) return wcsCaseCompare(left.c_str(), right.c_str()) == 0;
    return left == right;
}

// The proposed edit may be a cluster, which then speaks through its first row.
bool isSameEdit(const AutoTagsTableRow& stored, const AutoTagEdits& proposed) {
    return stored.fieldId() == proposed.fieldId() &&
           sameTagValue(stored.oldText, proposed.oldValue(), true, true) &&
           sameTagValue(stored.newText, proposed.newValue(), true, true);
}

bool sameNameIgnoringArticle(const std::wstring& a, const std::wstring& b, bool fuzzy) {
    const wchar_t* left = skipArticle(a.c_str());
    const wchar_t* right = skipArticle(b.c_str());
    if (fuzzy) return compareNames(left, right) == 0;
    return wcsCaseCompare(left, right) == 0;
}
