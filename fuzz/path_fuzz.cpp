// Path texts in every spelling (Windows, colon, POSIX, detected) converted,
// joined to a root, taken apart and combined again. Nothing here touches the
// disk: resolution is left off wherever the interface allows it.

#include <cstdint>
#include <string>

#include "BPath.h"
#include "BString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const BPath::ePathType type = static_cast<BPath::ePathType>(data[0] & 3);
  const BPath::ePathType appendType = static_cast<BPath::ePathType>((data[0] >> 2) & 3);
  const bool withRoot = data[0] & 16;
  // The text, and after a NUL an optional second text to append.
  const std::string all(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string text = all.substr(0, all.find('\0'));
  const std::string more = text.size() < all.size() ? all.substr(text.size() + 1) : std::string();

  BPath path(text.c_str(), type, withRoot ? "/fuzz/root" : nullptr);
  path.GetPath();
  path.GetFullPath();
  path.GetMacPath();
  path.Length();
  BString part;
  path.GetFolder(&part);
  path.GetFolderFullPath(&part);
  path.GetFileName(&part, true);
  path.GetFileName(&part, false);
  path.GetExtension(&part);

  BPath other(path);
  other.AppendPath(more.c_str(), appendType, false);
  other.SameAs(path);
  other.ChildOf(&path, true);
  other.ChildOf(&path, false);
  other.MoveUpOneFolder(&part);
  other.ForceExtension(BString("obj"), data[0] & 32);

  // A Pascal-style text: length byte first.
  unsigned char pascal[256];
  const size_t n = text.size() < 255 ? text.size() : 255;
  pascal[0] = static_cast<unsigned char>(n);
  for (size_t i = 0; i < n; ++i) pascal[i + 1] = static_cast<unsigned char>(text[i]);
  BPath mac;
  mac.SetMacPath(pascal);
  mac.GetMacPath();
  BPath::SanitizeFolderName(text.c_str());
  return 0;
}
