#include "BTableHierarchy.h"

BTableHierarchy::BTableHierarchy(BArrayString& columnNames)
    : fHierarchy(new BHierarchy(nullptr)),
      fColumnCount(static_cast<uint32_t>(columnNames.GetSize())),
      fRowHierarchies(8, 4) {
  for (size_t i = 0; i < columnNames.GetSize(); ++i) {
    BHierBaseObj* obj = new BHierBaseObj;
    obj->SetName(columnNames[i]);
    fHierarchy->AddChild(obj);
  }
}

BTableHierarchy::~BTableHierarchy() {
  fHierarchy->Detach();
  fHierarchy->DestroyData();
  fRowHierarchies.fCount = 0;
  delete fHierarchy;
}

BHierarchy* BTableHierarchy::ColumnNode(uint32_t column) const {
  if (column >= fColumnCount) return nullptr;
  BHierarchy* c = fHierarchy->GetFirstChild();
  for (uint32_t i = 0; c && i < column; ++i) c = c->GetNextSibling();
  return c;
}

BHierarchy* BTableHierarchy::CellNode(uint32_t row, uint32_t column) const {
  BHierarchy* c = ColumnNode(column);
  if (!c) return nullptr;
  BHierarchy* r = c->GetFirstChild();
  for (uint32_t i = 0; r && i < row; ++i) r = r->GetNextSibling();
  return r;
}

uint32_t BTableHierarchy::GetRowCount() const {
  BHierarchy* first = ColumnNode(0);
  return first ? static_cast<uint32_t>(first->CountChildren()) : 0;
}

void BTableHierarchy::AddRow(BArrayString& cells, BHierarchy* rowHierarchy) {
  if (rowHierarchy) fRowHierarchies.Append(rowHierarchy);
  BHierarchy* column = fHierarchy->GetFirstChild();
  for (size_t i = 0; i < cells.GetSize() && i < fColumnCount && column; ++i) {
    BHierBaseObj* obj = new BHierBaseObj;
    obj->SetName(cells[i]);
    if (!column->AddChild(obj)) delete obj;  // a leaf-only column takes no rows
    column = column->GetNextSibling();
  }
}

BHierarchy* BTableHierarchy::GetHierarchyOfIndex(uint32_t index) const {
  PB_ASSERT(index < static_cast<uint64_t>(fRowHierarchies.fCount));
  if (index >= static_cast<uint64_t>(fRowHierarchies.fCount)) return nullptr;
  return fRowHierarchies.fItems[index];
}

bool BTableHierarchy::GetRow(uint32_t row, BArrayString& out) const {
  for (uint32_t column = 0; column < fColumnCount; ++column) {
    BHierarchy* cell = CellNode(row, column);
    BHierBaseObj* obj = cell ? cell->GetData() : nullptr;
    out.Add(obj ? obj->GetName() : BString());
  }
  return true;
}

bool BTableHierarchy::GetItem(uint32_t row, uint32_t column, BString& out) const {
  BHierarchy* cell = CellNode(row, column);
  if (!cell || !cell->GetData()) return false;
  out = cell->GetData()->GetName();
  return true;
}

void BTableHierarchy::SetItem(uint32_t row, uint32_t column, BString& text) {
  BHierarchy* cell = CellNode(row, column);
  if (cell && cell->GetData()) cell->GetData()->SetName(text);
}

bool BTableHierarchy::GetColumnNames(BArrayString& out) const {
  for (BHierarchy* c = fHierarchy->GetFirstChild(); c; c = c->GetNextSibling()) {
    const BString name = c->GetData() ? c->GetData()->GetName() : BString();
    if (name.empty()) return false;
    out.Add(name);
  }
  return true;
}

void BTableHierarchy::DeleteAllData() {
  // Each column's row list is taken off whole and deleted in one go, and the
  // heights are brought up to date once at the end, instead of recomputing
  // the table after every single row.
  for (BHierarchy* c = fHierarchy->GetFirstChild(); c; c = c->GetNextSibling()) {
    BHierarchy* rows = c->GetFirstChild();
    if (!rows) continue;
    c->SetFirstChild(nullptr);
    for (BHierarchy* r = rows; r; r = r->GetNextSibling()) {
      r->SetParent(nullptr);
      r->DestroyData();
    }
    delete rows;  // takes the later rows of the list with it
  }
  fHierarchy->RecalcHeight();
  fRowHierarchies.fCount = 0;
}
