#include "BTableHierarchy.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace {

BArrayString Strings(std::initializer_list<const char*> texts) {
  BArrayString a;
  for (const char* t : texts) a.Add(t);
  return a;
}

std::vector<std::string> ToVector(const BArrayString& a) {
  std::vector<std::string> out;
  for (size_t i = 0; i < a.GetSize(); ++i) out.push_back(a[i].c_str());
  return out;
}

using Texts = std::vector<std::string>;

// Columns Name and Size with the rows (x, 1) and (y, 2).
class BTableHierarchyTest : public ::testing::Test {
 protected:
  BTableHierarchyTest() : columns(Strings({"Name", "Size"})), table(columns) {
    BArrayString r0 = Strings({"x", "1"});
    BArrayString r1 = Strings({"y", "2"});
    table.AddRow(r0, &rowX);
    table.AddRow(r1, &rowY);
  }
  BArrayString columns;
  BHierarchy rowX, rowY;  // the caller's own; the table only lists them
  BTableHierarchy table;
};

TEST_F(BTableHierarchyTest, WorkedExample) {
  EXPECT_EQ(table.GetColumnCount(), 2u);
  EXPECT_EQ(table.GetRowCount(), 2u);
  BString out;
  EXPECT_TRUE(table.GetItem(1, 0, out));
  EXPECT_STREQ(out.c_str(), "y");
  BArrayString names;
  EXPECT_TRUE(table.GetColumnNames(names));
  EXPECT_EQ(ToVector(names), (Texts{"Name", "Size"}));
}

TEST_F(BTableHierarchyTest, LayoutInsideTheHierarchy) {
  BHierarchy* root = table.GetHierarchy();
  EXPECT_EQ(root->GetData(), nullptr);
  ASSERT_EQ(root->CountChildren(), 2);
  BHierarchy* size = root->GetFirstChild()->GetNextSibling();
  EXPECT_STREQ(size->GetData()->GetName().c_str(), "Size");
  EXPECT_STREQ(size->GetFirstChild()->GetNextSibling()->GetData()->GetName().c_str(), "2");
  EXPECT_EQ(root->GetHierHeight(), 3);
}

TEST_F(BTableHierarchyTest, ReadingCells) {
  struct Case {
    uint32_t row, column;
    bool found;
    const char* text;
  } cases[] = {
      {0, 0, true, "x"}, {0, 1, true, "1"}, {1, 1, true, "2"},
      {2, 0, false, "unchanged"}, {0, 2, false, "unchanged"}, {99, 99, false, "unchanged"},
  };
  for (const Case& c : cases) {
    BString out("unchanged");
    EXPECT_EQ(table.GetItem(c.row, c.column, out), c.found) << c.row << "," << c.column;
    EXPECT_STREQ(out.c_str(), c.text);
  }
  BArrayString row;
  EXPECT_TRUE(table.GetRow(1, row));
  EXPECT_EQ(ToVector(row), (Texts{"y", "2"}));
}

TEST_F(BTableHierarchyTest, ShortRowsLeaveLaterColumnsShorter) {
  BArrayString shortRow = Strings({"z"});
  BArrayString longRow = Strings({"w", "4", "extra"});
  table.AddRow(shortRow, nullptr);
  table.AddRow(longRow, nullptr);
  EXPECT_EQ(table.GetRowCount(), 4u);
  EXPECT_EQ(table.GetHierarchy()->GetFirstChild()->GetNextSibling()->CountChildren(), 3);

  // Size has no fourth row: its entry is empty, not another column's text.
  BArrayString row;
  table.GetRow(3, row);
  EXPECT_EQ(ToVector(row), (Texts{"w", ""}));
  // Size's third row is the long row's cell.
  BString out;
  EXPECT_TRUE(table.GetItem(2, 1, out));
  EXPECT_STREQ(out.c_str(), "4");
  EXPECT_FALSE(table.GetItem(3, 1, out));
  row.Empty();
  table.GetRow(7, row);
  EXPECT_EQ(ToVector(row), (Texts{"", ""}));
}

TEST_F(BTableHierarchyTest, SetItemRenamesExistingCellsOnly) {
  BString text("renamed");
  table.SetItem(0, 1, text);
  table.SetItem(5, 0, text);  // no such cell: nothing
  BArrayString row;
  table.GetRow(0, row);
  EXPECT_EQ(ToVector(row), (Texts{"x", "renamed"}));
  EXPECT_EQ(table.GetRowCount(), 2u);
}

TEST_F(BTableHierarchyTest, RowHierarchiesAreListedNotOwned) {
  EXPECT_EQ(table.GetHierarchyOfIndex(0), &rowX);
  EXPECT_EQ(table.GetHierarchyOfIndex(1), &rowY);
  EXPECT_EQ(table.GetHierarchyOfIndex(2), nullptr);
}

TEST_F(BTableHierarchyTest, DeleteAllDataKeepsTheColumns) {
  table.DeleteAllData();
  EXPECT_EQ(table.GetRowCount(), 0u);
  EXPECT_EQ(table.GetHierarchyOfIndex(0), nullptr);
  EXPECT_EQ(table.GetHierarchy()->GetHierHeight(), 2);
  BArrayString names;
  EXPECT_TRUE(table.GetColumnNames(names));
  EXPECT_EQ(ToVector(names), (Texts{"Name", "Size"}));

  BArrayString again = Strings({"q", "9"});
  table.AddRow(again, nullptr);
  BString out;
  EXPECT_TRUE(table.GetItem(0, 1, out));
  EXPECT_STREQ(out.c_str(), "9");
}

TEST(BTableHierarchy, ColumnNamesStopAtTheFirstEmptyName) {
  BArrayString columns = Strings({"A", "", "C"});
  BTableHierarchy table(columns);
  EXPECT_EQ(table.GetColumnCount(), 3u);
  BArrayString names;
  EXPECT_FALSE(table.GetColumnNames(names));
  EXPECT_EQ(ToVector(names), (Texts{"A"}));
}

TEST(BTableHierarchy, EmptyTable) {
  BArrayString none;
  BTableHierarchy table(none);
  EXPECT_EQ(table.GetColumnCount(), 0u);
  EXPECT_EQ(table.GetRowCount(), 0u);
  BArrayString cells = Strings({"ignored"});
  table.AddRow(cells, nullptr);
  BArrayString row;
  EXPECT_TRUE(table.GetRow(0, row));
  EXPECT_EQ(row.GetSize(), 0u);
  BString out;
  EXPECT_FALSE(table.GetItem(0, 0, out));
  BArrayString names;
  EXPECT_TRUE(table.GetColumnNames(names));
}

}  // namespace
