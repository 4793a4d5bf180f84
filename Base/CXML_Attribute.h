#pragma once

#include "CXML_TreeArena.h"
#include "CXPString.h"

// One attribute of an XML element. The value is kept in an escaped form in
// which every "&" that does not already begin one of the five predefined
// references is written "&amp;"; when that changed anything, the value as it
// was set is kept beside it as the unescaped value (empty otherwise).
class CXML_Attribute {
 public:
  CXML_Attribute() {}
  virtual ~CXML_Attribute();
  CXML_Attribute(const CXML_Attribute&) = delete;
  CXML_Attribute& operator=(const CXML_Attribute&) = delete;
  CXML_TREE_MEMORY_OPERATORS

  // A parsed attribute's name and value, stored as SetName and SetValue
  // store them but with every byte carved from arena.
  bool SetParsed(CXML_TreeArena& arena, const char* name, const char* value);

  bool SetName(const char* name);
  // Stores the escaped form and, when it differs, the value as given.
  bool SetValue(const char* value);

  // True when none of the strings holds a heap buffer: the attribute then
  // owns nothing that its destructor would have to free.
  bool HoldsNoHeapText() const {
    return !HeapText(fName) && !HeapText(fValue) && !HeapText(fUnescapedValue);
  }

  const CXPString& GetName() const { return fName; }
  const CXPString& GetValue() const { return fValue; }
  const CXPString& GetUnescapedValue() const { return fUnescapedValue; }
  // The value exactly as it was set: the unescaped value when there is one,
  // otherwise the stored value (which escaping then left unchanged).
  const CXPString& GetRawValue() const {
    return fUnescapedValue.GetText() != nullptr && fUnescapedValue.GetText()[0] != '\0' ? fUnescapedValue : fValue;
  }

 private:
  static bool HeapText(const CXPString& s) {
    return s.GetText() != nullptr && (s.GetSizeWord() & CXPString::kNotOwned) == 0;
  }

  CXPString fName;
  CXPString fValue;
  CXPString fUnescapedValue;
};
