#pragma once

#include <cstdint>

#include "BArray.h"
#include "BArrayString.h"
#include "BHierarchy.h"
#include "BString.h"

// A table of text cells kept as a hierarchy: a root without data, one child
// per column showing an object named after the column, and under each column
// one node per row, in row order, showing an object named with the cell's
// text. The table owns the hierarchy and its display objects.
class BTableHierarchy {
 public:
  explicit BTableHierarchy(BArrayString& columnNames);
  ~BTableHierarchy();

  BTableHierarchy(const BTableHierarchy&) = delete;
  BTableHierarchy& operator=(const BTableHierarchy&) = delete;

  BHierarchy* GetHierarchy() const { return fHierarchy; }
  uint32_t GetColumnCount() const { return fColumnCount; }
  // The number of row nodes under the first column.
  uint32_t GetRowCount() const;

  // Adds rowHierarchy (when given) to the row list, then one row node per
  // cell under the columns in order. Cells beyond the column count are
  // ignored; a short row leaves the remaining columns one row shorter.
  void AddRow(BArrayString& cells, BHierarchy* rowHierarchy);
  // Entry index of the row list (not owned); null when index is out of range.
  BHierarchy* GetHierarchyOfIndex(uint32_t index) const;

  // Appends the text of each column's cell at row (from 0), in column order;
  // a column without that row gives an empty text. Always true.
  bool GetRow(uint32_t row, BArrayString& out) const;
  // The text of the cell at (row, column); false, out unchanged, when there
  // is no such cell.
  bool GetItem(uint32_t row, uint32_t column, BString& out) const;
  // Renames the cell at (row, column); nothing when there is no such cell.
  void SetItem(uint32_t row, uint32_t column, BString& text);
  // Appends the column names in order; false at the first empty name (the
  // names before it stay appended).
  bool GetColumnNames(BArrayString& out) const;
  // Deletes every row node with its display object and empties the row
  // list; the columns stay.
  void DeleteAllData();

 private:
  BHierarchy* ColumnNode(uint32_t column) const;
  BHierarchy* CellNode(uint32_t row, uint32_t column) const;

  BHierarchy* fHierarchy;  // owned
  uint32_t fColumnCount;
  BArray<BHierarchy*> fRowHierarchies;  // not owned
};
