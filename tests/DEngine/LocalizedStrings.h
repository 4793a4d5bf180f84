#pragma once

// String resources of both languages for tests of localised names: German
// current and translation on by default; the name maps are dropped before
// and after, so each test builds the ones it needs.
#include <string>

#include "DEUniverse.h"
#include "DELocalize.h"
#include "DEMaterialBlock.h"
#include "XMLStringRes.h"

namespace testsupport {

template <class T>
void Drop(T*& map) {
  delete map;
  map = nullptr;
}

struct LocalizedStrings {
  explicit LocalizedStrings(bool german = true, bool translate = true) : saved(gXMLStringRes), savedFlag(gDravoPrefs.localizeNames) {
    DropAll();
    table.OpenResFile((std::string(DRAVO_TEST_DATA_DIR) + "/dengine/names_english.xml").c_str());
    table.OpenResFile((std::string(DRAVO_TEST_DATA_DIR) + "/dengine/names_german.xml").c_str());
    table.SetLang(german ? XMLStringRes::kLangGerman : XMLStringRes::kLangEnglish);
    gXMLStringRes = &table;
    gDravoPrefs.localizeNames = translate ? 1 : 0;
  }
  ~LocalizedStrings() {
    DropAll();
    gXMLStringRes = saved;
    gDravoPrefs.localizeNames = savedFlag;
  }
  static void DropAll() {
    Drop(gDravo5NativeToLocalNames);
    Drop(gDravo5LocalToNativeNames);
    Drop(gD5ParmNativeToLocalNames);
    Drop(gD5ParmLocalToNativeNames);
    Drop(gLibNativeToLocalNames);
    Drop(gLibLocalToNativeNames);
    Drop(gD5MaterialNativeToLocalNames);
    Drop(gD5MaterialLocalToNativeNames);
  }
  void BuildAll() {
    BuildDravoNameMaps();
    BuildDravoParmNameMaps();
    BuildDravoMaterialNameMaps();
    BuildLibNameMaps();
  }
  XMLStringRes table;
  XMLStringRes* saved;
  unsigned char savedFlag;
};

}  // namespace testsupport
