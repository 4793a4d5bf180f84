#include "QULocStr.h"

#include "XMLStringRes.h"

BString QUGetLocStrBStr(int group, int id, const char* english) {
  return XMLStringResGetLocStr(group, id, english);
}
