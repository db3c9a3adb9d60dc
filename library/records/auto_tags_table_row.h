#pragma once
// Proposed tag edits from the identification service: the row of one song
// field with its copy and its cache form, the cluster that groups identical
// rows, and the comparisons that decide whether an edit was suppressed.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/data_input.h"
#include "foundation/data_output.h"

class AutoTagsCluster;

class AutoTagEdits {
public:
    virtual ~AutoTagEdits() = default;

    virtual bool isCluster() const = 0;
    virtual int fieldId() const = 0;
    virtual std::wstring oldValue() const = 0;
    virtual std::wstring newValue() const = 0;
    virtual void setNewValue(const std::wstring& value) = 0;
    virtual void setChecked(bool checked) { checked_ = checked; }
    virtual bool isChecked() const { return checked_; }

protected:
    bool checked_ = false;
};

// One proposed edit of one song field.
class AutoTagsTableRow : public AutoTagEdits {
public:
    AutoTagsTableRow() = default;
    // Copies path, file name, field id, values and server song number; the
    // copy is unchecked, not applied and in no cluster.
    AutoTagsTableRow(const AutoTagsTableRow& other);
    AutoTagsTableRow& operator=(const AutoTagsTableRow&) = delete;
    // Leaves its cluster, which would otherwise keep a freed row.
    ~AutoTagsTableRow() override;

    bool isCluster() const override { return false; }
    int fieldId() const override { return field; }
    std::wstring oldValue() const override { return oldText; }
    std::wstring newValue() const override { return newText; }
    void setNewValue(const std::wstring& value) override { newText = value; }

    // int32 field id, then the old and the new value as string-table
    // references.
    void write(DataOutput& output, StringWriteTable& strings) const;
    // Reads what write wrote; the texts are copied out of the table.
    void read(DataInput& input, StringReadTable& strings);

    std::wstring path;
    std::wstring fileName;
    int32_t field = 0;
    std::wstring oldText;
    std::wstring newText;
    uint8_t applied = 0;
    int32_t serverSongNumber = 0;
    AutoTagsCluster* cluster = nullptr; // not owned
};

// A group of identical rows; it never owns them. A row it lets go of (or
// all of them, when it is destroyed) points at no cluster any more.
class AutoTagsCluster : public AutoTagEdits {
public:
    AutoTagsCluster() = default;
    AutoTagsCluster(const AutoTagsCluster&) = delete;
    AutoTagsCluster& operator=(const AutoTagsCluster&) = delete;
    ~AutoTagsCluster() override { clearRows(); }

    bool isCluster() const override { return true; }
    // Those of the first row; 0 and empty texts without rows.
    int fieldId() const override;
    std::wstring oldValue() const override;
    std::wstring newValue() const override;
    // Every row takes the value, and the check.
    void setNewValue(const std::wstring& value) override;
    void setChecked(bool checked) override;

    void addRow(AutoTagsTableRow* row);
    void removeRow(AutoTagsTableRow* row);
    void clearRows();
    const std::vector<AutoTagsTableRow*>& getRows() const { return rows; }

private:
    std::vector<AutoTagsTableRow*> rows; // not owned
};

// The rows of a proposal run, owned by the caller.
using AutoTagRows = std::vector<std::unique_ptr<AutoTagsTableRow>>;
using AutoTagClusters = std::vector<std::unique_ptr<AutoTagsCluster>>;

// Equal texts; with trim both lose leading and trailing white space first,
// with ignoreCase they are compared without regard to case.
bool sameTagValue(const std::wstring& a, const std::wstring& b, bool ignoreCase, bool trim);
// Same field id, and old and new values equal ignoring case and trimmed.
bool isSameEdit(const AutoTagsTableRow& stored, const AutoTagEdits& proposed);
// Both without a leading article; fuzzy compares as names, else ignoring case.
bool sameNameIgnoringArticle(const std::wstring& a, const std::wstring& b, bool fuzzy);
