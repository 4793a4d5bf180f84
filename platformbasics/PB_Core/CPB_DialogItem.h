/*
 * Declares a base dialog item and the control kinds derived from it. The base holds the state, an
 * ID and two flag bytes, while the derived classes add constructors and, for edit and list boxes,
 * some calls of their own. Callers have to go by the bool results, since an unattached item leaves
 * output arguments as they were.
 */
#pragma once

#include <cstdint>

#include "CPB_BaseObject.h"
#include "CPB_Rect.h"

// Forward declarations are enough, as both types appear here only behind pointers.
struct HostUIObject;
struct HostFont;

// Dialog-item records. No user interface stands behind them: an item is
// never attached to a control, so every query answers false or 0 and every
// change does nothing.
class CPB_DialogItem : public CPB_BaseObject {
 public:
  CPB_DialogItem();
  CPB_DialogItem(HostUIObject* dialog, unsigned int itemID);
  ~CPB_DialogItem() override;

  // The answer is an all-zero rectangle, which cannot be told from a real empty one; the pointer
  // overload reports false instead.
  CPB_Rect GetRect();
  bool GetRect(CPB_Rect* r);
  bool SetRect(CPB_Rect const& r);
  bool LoadString(char*& s);
  bool GetString(char* s, int size);
  bool SetString(char* s);
  bool GetInt32(int* v);
  bool SetInt32(int v);
  bool GetReal(float* v);
  bool SetReal(float v);
  // Gives 0 for an unattached item, so items cannot be told apart by this value.
  unsigned int GetID();
  bool SetID(unsigned int id);
  bool SetFont(HostFont const* font);
  bool Show();
  bool Hide();
  bool ShowAllItems(HostUIObject* dialog);
  bool HideAllItems(HostUIObject* dialog);
  bool IsEnabled();
  bool Enable();
  bool Disable();
  bool IsChecked();
  bool CheckOn();
  bool CheckOff();
  // Releases a string of the layer's allocator and clears the pointer.
  bool DeleteString(char*& s);

  // Set to 0 by both constructors, and SetID does not change it.
  uint32_t mItemID;
  unsigned char mFlag;
  unsigned char mAttached;  // never set
};

class CPB_DialogItem_PushButton : public CPB_DialogItem {
 public:
  CPB_DialogItem_PushButton(HostUIObject* dialog, unsigned int itemID, CPB_Rect const& r, char* text,
                            unsigned int style);
  ~CPB_DialogItem_PushButton() override;
};

class CPB_DialogItem_CheckBox : public CPB_DialogItem {
 public:
  CPB_DialogItem_CheckBox(HostUIObject* dialog, unsigned int itemID, CPB_Rect const& r, char* text,
                          unsigned int style);
  ~CPB_DialogItem_CheckBox() override;
};

class CPB_DialogItem_RadioButton : public CPB_DialogItem {
 public:
  CPB_DialogItem_RadioButton(HostUIObject* dialog, unsigned int itemID, CPB_Rect const& r, char* text,
                             unsigned int style);
  ~CPB_DialogItem_RadioButton() override;
};

// Its two selection calls answer true although nothing is selected, so their result says nothing
// about a control.
class CPB_DialogItem_EditBox : public CPB_DialogItem {
 public:
  CPB_DialogItem_EditBox(HostUIObject* dialog, unsigned int itemID, CPB_Rect const& r, char* text,
                         unsigned int style);
  ~CPB_DialogItem_EditBox() override;
  bool SelectAll(int from, int to);
  bool SelectNone();
};

class CPB_DialogItem_TextBox : public CPB_DialogItem {
 public:
  CPB_DialogItem_TextBox(HostUIObject* dialog, unsigned int itemID, CPB_Rect const& r, char* text,
                         unsigned int style);
  ~CPB_DialogItem_TextBox() override;
};

class CPB_DialogItem_ListBox : public CPB_DialogItem {
 public:
  CPB_DialogItem_ListBox(HostUIObject* dialog, unsigned int itemID, CPB_Rect const& r, unsigned char sorted,
                         unsigned int style);
  CPB_DialogItem_ListBox(HostUIObject* dialog, unsigned int itemID);
  ~CPB_DialogItem_ListBox() override;

  bool ClearAll();
  bool DeSelectAll();
  bool GetTotalCount(int* n);
  bool GetSelectedCount(int* n);
  // In C++ name lookup this hides the base GetString(char*, int) for list boxes; reaching that one
  // takes the qualified name CPB_DialogItem::GetString. LoadString below hides its base namesake
  // in the same way.
  bool GetString(unsigned int index, char* s, int size);
  bool GetSelection(int* index);
  bool SetSelection(int index);
  bool IsItemSelected(unsigned int index);
  bool DeleteItem(unsigned int index);
  bool InsertItem(unsigned int index, char* s);
  bool AddItem(char* s);
  bool SetHorizonalExtent(unsigned int extent);
  bool LoadString(unsigned int index, char*& s);
  bool GetStrlen(unsigned int index, int* n);
};
