/*
 * Implements dialog items that have no control behind them, so most methods return a fixed answer
 * without reading their arguments. A few look at mAttached first, which the constructors set to 0
 * and nothing here raises, so they take the unattached path. DeleteString does real work all the
 * same, since it depends only on the pointer passed in.
 */
#include "CPB_DialogItem.h"

#include <cstdio>

#include "PB_Memory.h"

CPB_DialogItem::CPB_DialogItem() : mItemID(0), mFlag(0), mAttached(0) {}
// Neither argument is stored; the item starts out the same as a default-constructed one.
CPB_DialogItem::CPB_DialogItem(HostUIObject*, unsigned int) : mItemID(0), mFlag(0), mAttached(0) {}
CPB_DialogItem::~CPB_DialogItem() {
  mItemID = 0;
  mFlag = 0;
  mAttached = 0;
}

CPB_Rect CPB_DialogItem::GetRect() { return CPB_Rect{0, 0, 0, 0}; }
// The rectangle behind the pointer is left untouched, whereas the overload above hands back an
// all-zero one. A caller has to test the result before reading its rectangle.
bool CPB_DialogItem::GetRect(CPB_Rect*) { return false; }
bool CPB_DialogItem::SetRect(CPB_Rect const&) { return false; }
bool CPB_DialogItem::LoadString(char*&) { return false; }
bool CPB_DialogItem::GetString(char*, int) { return false; }
bool CPB_DialogItem::SetString(char*) { return false; }

// While mAttached is 0 nothing is written to *v, so it keeps the caller's earlier value.
bool CPB_DialogItem::GetInt32(int* v) {
  if (mAttached && v) *v = 0;
  return false;
}

bool CPB_DialogItem::SetInt32(int v) {
  if (mAttached) {
    char text[264];
    std::snprintf(text, sizeof(text), "%ld", static_cast<long>(v));
  }
  return false;
}

bool CPB_DialogItem::GetReal(float*) { return false; }

bool CPB_DialogItem::SetReal(float v) {
  if (mAttached) {
    // The largest float, about 3.4e38, prints as 39 digits, a point and 6 decimals, so 264
    // characters are ample.
    char text[264];
    std::snprintf(text, sizeof(text), "%f", static_cast<double>(v));
  }
  return false;
}

unsigned int CPB_DialogItem::GetID() { return mAttached ? mItemID : 0; }
bool CPB_DialogItem::SetID(unsigned int) { return false; }
bool CPB_DialogItem::SetFont(HostFont const*) { return false; }
bool CPB_DialogItem::Show() { return false; }
bool CPB_DialogItem::Hide() { return false; }
bool CPB_DialogItem::ShowAllItems(HostUIObject*) { return false; }
bool CPB_DialogItem::HideAllItems(HostUIObject*) { return false; }
bool CPB_DialogItem::IsEnabled() { return false; }
bool CPB_DialogItem::Enable() { return false; }
bool CPB_DialogItem::Disable() { return false; }
bool CPB_DialogItem::IsChecked() { return false; }
bool CPB_DialogItem::CheckOn() { return false; }
bool CPB_DialogItem::CheckOff() { return false; }

// The string must be a block that PB_PtrFree can release. Clearing the caller's pointer through
// the reference makes a second call return false instead of freeing the block twice.
bool CPB_DialogItem::DeleteString(char*& s) {
  if (!s) return false;
  PB_PtrFree(s);
  s = nullptr;
  return true;
}

// Defines constructor and destructor for the item classes that share this five-parameter
// signature. Only dialog and itemID go on to the base; rectangle, text and style are dropped.
#define PB_DIALOG_ITEM_WITH_TEXT(Cls)                                                                 \
  Cls::Cls(HostUIObject* dialog, unsigned int itemID, CPB_Rect const&, char*, unsigned int)          \
      : CPB_DialogItem(dialog, itemID) {}                                                             \
  Cls::~Cls() {}

PB_DIALOG_ITEM_WITH_TEXT(CPB_DialogItem_PushButton)
PB_DIALOG_ITEM_WITH_TEXT(CPB_DialogItem_CheckBox)
PB_DIALOG_ITEM_WITH_TEXT(CPB_DialogItem_RadioButton)
PB_DIALOG_ITEM_WITH_TEXT(CPB_DialogItem_EditBox)
PB_DIALOG_ITEM_WITH_TEXT(CPB_DialogItem_TextBox)
#undef PB_DIALOG_ITEM_WITH_TEXT

bool CPB_DialogItem_EditBox::SelectAll(int, int) { return true; }
// Answers true without testing mAttached, as SelectAll does.
bool CPB_DialogItem_EditBox::SelectNone() { return true; }

CPB_DialogItem_ListBox::CPB_DialogItem_ListBox(HostUIObject* dialog, unsigned int itemID, CPB_Rect const&,
                                               unsigned char, unsigned int)
    : CPB_DialogItem(dialog, itemID) {}
CPB_DialogItem_ListBox::CPB_DialogItem_ListBox(HostUIObject* dialog, unsigned int itemID)
    : CPB_DialogItem(dialog, itemID) {}
CPB_DialogItem_ListBox::~CPB_DialogItem_ListBox() {}

bool CPB_DialogItem_ListBox::ClearAll() { return false; }
bool CPB_DialogItem_ListBox::DeSelectAll() { return false; }
bool CPB_DialogItem_ListBox::GetTotalCount(int*) { return false; }
bool CPB_DialogItem_ListBox::GetSelectedCount(int*) { return false; }
bool CPB_DialogItem_ListBox::GetString(unsigned int, char*, int) { return false; }
bool CPB_DialogItem_ListBox::GetSelection(int*) { return false; }
bool CPB_DialogItem_ListBox::SetSelection(int) { return false; }
bool CPB_DialogItem_ListBox::IsItemSelected(unsigned int) { return false; }
bool CPB_DialogItem_ListBox::DeleteItem(unsigned int) { return false; }
bool CPB_DialogItem_ListBox::InsertItem(unsigned int, char*) { return false; }
bool CPB_DialogItem_ListBox::AddItem(char*) { return false; }
bool CPB_DialogItem_ListBox::SetHorizonalExtent(unsigned int) { return false; }
bool CPB_DialogItem_ListBox::LoadString(unsigned int, char*&) { return false; }

// Follows GetInt32: *n is written only for an attached item, and the result is false either way.
bool CPB_DialogItem_ListBox::GetStrlen(unsigned int, int* n) {
  if (mAttached && n) *n = 0;
  return false;
}
