/*
 * Fetches queue texts through one string-table lookup, which the other functions wrap.
 */
#include "QULocStr.h"

#include "XMLStringRes.h"

BString QUGetLocStrBStr(int group, int id, const char* english) {
  return XMLStringResGetLocStr(group, id, english);
}

BString QUFailedStatusText() { return QUGetLocStrBStr(1, 179, "Failed"); }

wxString QUGetLocStr(int group, int id, const char* english) {
  // Bytes that are not valid UTF-8 come out as an empty string.
  return wxString::FromUTF8(QUGetLocStrBStr(group, id, english).c_str());
}
