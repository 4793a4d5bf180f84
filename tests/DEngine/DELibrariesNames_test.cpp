// Localised and universal names, filled from a synthetic string resource,
// and numbers written with the user's decimal separator.
#include "DELibrariesNames.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "DEActor3D.h"
#include "DEGeomHandler.h"
#include "DEParm.h"
#include "DEScene.h"
#include "FileScene.h"
#include "TempFolder.h"
#include "XMLStringRes.h"

namespace {

// One row of the string resource: list and entry are written as its major and minor number, and
// the English text is always written, even when the words in it are German.
struct Entry {
  int list;
  int entry;
  std::string english;
  const char* german;  // null: none
};

// Builds the whole resource as one string, one row per entry. The texts are pasted in without XML
// escaping, so a test text must not hold an ampersand or an angle bracket. A German item is
// written only when german is not null, which is how a test gets rows that exist in one language
// alone.
std::string ResourceFile(const std::vector<Entry>& entries) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<strings>\n";
  for (const Entry& e : entries) {
    xml += "<row><major>" + std::to_string(e.list) + "</major><minor>" + std::to_string(e.entry) + "</minor>";
    xml += "<item><language>English</language><content>" + e.english + "</content></item>";
    if (e.german) xml += std::string("<item><language>German</language><content>") + e.german + "</content></item>";
    xml += "</row>\n";
  }
  return xml + "</strings>\n";
}

// Longer than the 95 bytes a slot keeps, so the row that uses it shows the cut.
const std::string kLong(200, 'L');

// The synthetic rows every test of this file sees (the universal-to-local
// maps are filled once per process).
void InstallRows() {
  // Block 0 gets 3, block 1 gets 10, blocks 2 to 75 get 9 each and the rest get 8.
  for (int i = 0; i < kD3Blocks; ++i) gD3BlockLengths[i] = i == 0 ? 3 : i == 1 ? 10 : i < 76 ? 9 : 8;
  // An index written as 3 + n belongs to entry n + 1 of list 3020: 3 + 0 pairs with entry 1
  // ("d3eins") and 3 + 139 with entry 140 ("d3luecke").
  gD3UniversalNames[3 + 0] = "d3:one";
  // This name and the one at 3 + 29 share the local text "gleich" (entries 5 and 30), so a lookup
  // of "gleich" has two candidates and the tests can tell which one wins.
  gD3UniversalNames[3 + 4] = "d3:early";
  gD3UniversalNames[3 + 29] = "d3:late";
  gD3UniversalNames[3 + 139] = "d3:gap";
  // Index n pairs with entry n + 1 of list 3025. Index 14 is the fifteenth row, which translates
  // to universal but not back; index 15 translates both ways.
  gD4UniversalNames[14] = "d4:fifteen";
  gD4UniversalNames[15] = "d4:sixteen";
  // The Altis names follow directly behind the kD4Rows ordinary ones, so the first of them pairs
  // with slot 0 of gD4AltisStrArray.
  gD4UniversalNames[kD4Rows] = "altis:one";
  gD3MaterialUniversalNames[0] = "m3:one";
  gD4MaterialUniversalNames[14] = "m4:fifteen";
  gD4MaterialUniversalNames[15] = "m4:sixteen";
  gD3MaterialUniversalNames[1] = "m3:bark";
  gD4MaterialUniversalNames[16] = "m4:moss";
  // Row 195 is 13 times 15, and like row 15 it has no way back from universal to local. Row 210,
  // at index 209, is also a multiple of 15 but does translate both ways, so the two indexes mark
  // both sides of the limit.
  gD4MaterialUniversalNames[194] = "m4:last-gap";
  gD4MaterialUniversalNames[209] = "m4:after-the-gaps";
  // The tests look this path up both in full and without its leading ":Runtime", and expect the
  // same local text.
  gD2UniversalNames[3] = ":Runtime:Libraries:Character:male.inc";
}

// Gives each test a known set of tables: it empties the global slots, writes a small resource
// file, opens it and fills the slots from it. The base slots, the resource pointer and one
// version-2 name are put back afterwards. The universal names set by InstallRows stay, and are the
// same for every test of the fixture.
class LegacyNamesTest : public ::testing::Test {
 protected:
  LegacyNamesTest() : saved(gXMLStringRes) {
    memcpy(savedStr, gStrArray, sizeof savedStr);
    // Reading leaves a slot alone when its entry is missing, so without this clearing a text from
    // an earlier test could pass for one just read.
    memset(gStrArray, 0, sizeof gStrArray);
    memset(gD3StrArray, 0, sizeof gD3StrArray);
    memset(gD4StrArray, 0, sizeof gD4StrArray);
    memset(gD4AltisStrArray, 0, sizeof gD4AltisStrArray);
    savedD2 = gD2UniversalNames[3];
    InstallRows();
    // The English items hold German words so that a local text differs from its universal name.
    // Entry n of list 1024 lands in gStrArray[n - 1]; entry 4 is left out on purpose, for the test
    // of an empty slot. The script path ends in a backslash and the letter n, two characters in
    // the file, and the slot is expected without them.
    folder.WriteFile("strings.xml",
                     ResourceFile({{1024, 1, "Koerper", nullptr},
                                   {1024, 2, kLong, nullptr},
                                   {1028, 9, "xdrehung", nullptr},
                                   {1024, 15, "linke Hand", nullptr},
                                   {1024, 11, "rechtes Schienbein", nullptr},
                                   {1024, 19, "linkes Schl\xC3\xBCsselbein", nullptr},
                                   {1024, 21, "Kiefer", nullptr},
                                   {3021, 2, "Rinde", nullptr},
                                   {3026, 17, "Moos", nullptr},
                                   {1036, 1, "Rechtes Bein", nullptr},
                                   {1032, 53, "maennlich", nullptr},
                                   {1032, 43, "Vorlage.dvs\\n", nullptr},
                                   {3020, 1, "d3eins", nullptr},
                                   {3020, 5, "gleich", nullptr},
                                   {3020, 30, "gleich", nullptr},
                                   {3020, 140, "d3luecke", nullptr},
                                   {3025, 15, "d4fuenfzehn", nullptr},
                                   {3025, 16, "d4sechzehn", nullptr},
                                   {3027, 53, "AltisEins", "AltisEins"},
                                   {3021, 1, "mat3", nullptr},
                                   {3026, 15, "mat4luecke", nullptr},
                                   {3026, 16, "mat4", nullptr},
                                   {3026, 195, "mat195", nullptr},
                                   {1024, 5, std::string(94, 'a') + "\xC3\xBC", nullptr},
                                   {1024, 6, std::string(93, 'b') + "\xE2\x82\xAC", nullptr},
                                   {1024, 7, std::string(95, 'c') + "\xC3\xBC", nullptr},
                                   {3026, 210, "mat210", nullptr}}));
    EXPECT_TRUE(table.OpenResFile(folder.File("strings.xml").c_str()));
    table.SetLang("English");
    // ReadGlobalStrings reads through this pointer, so the table must be opened, given its
    // language and installed before the call.
    gXMLStringRes = &table;
    ReadGlobalStrings();
  }
  ~LegacyNamesTest() override {
    // The pointer goes back before the member table is destroyed, since members die after this
    // body has run.
    gXMLStringRes = saved;
    memcpy(gStrArray, savedStr, sizeof savedStr);
    gD2UniversalNames[3] = savedD2;
  }

  testsupport::TempFolder folder;
  XMLStringRes table;
  XMLStringRes* saved;
  // A full copy of the base slots, taken before they are cleared.
  char savedStr[kStrArrayEntries][kStrArrayEntrySize];
  const char* savedD2;
};

TEST_F(LegacyNamesTest, TablesFillFromTheStringResource) {
  EXPECT_STREQ(gStrArray[0], "Koerper");
  EXPECT_STREQ(gStrArray[41], "xdrehung");
  EXPECT_EQ(strlen(gStrArray[1]), 95u) << "a long text keeps its first 95 bytes";
  EXPECT_STREQ(gStrArray[87], "Vorlage.dvs") << "the script path loses its final line feed";
  // A text cut at 95 bytes loses the character the cut falls in, whole.
  EXPECT_EQ(std::string(gStrArray[4]), std::string(94, 'a')) << "two-byte character at the cut";
  // The text is 94 + 2 = 96 bytes, so byte 95 is only the first half of the last character;
  // keeping it would leave invalid UTF-8. The next row comes to 93 + 3 = 96 and loses two bytes of
  // its character in the same way, while 95 + 2 is cut exactly between characters.
  EXPECT_EQ(std::string(gStrArray[5]), std::string(93, 'b')) << "three-byte character at the cut";
  EXPECT_EQ(std::string(gStrArray[6]), std::string(95, 'c')) << "a character after the cut";
  EXPECT_STREQ(gStrArray[3], "") << "a missing entry leaves its slot empty";
  EXPECT_STREQ(gD3StrArray[0], "d3eins");
  // Several lists share one array: list 3025 starts at slot 51 and list 3026 at slot 595 of
  // gD4StrArray, and list 3021 starts at slot 919 of gD3StrArray.
  EXPECT_STREQ(gD4StrArray[51 + 14], "d4fuenfzehn");
  EXPECT_STREQ(gD4StrArray[595 + 15], "mat4");
  EXPECT_STREQ(gD3StrArray[919], "mat3");
  EXPECT_STREQ(gD4AltisStrArray[0], "") << "English loads no Altis names";
  // A missing entry later keeps what the slot held.
  XMLStringRes empty;
  // No file was opened in this table, so it has no entry to give and the slots must come through
  // the second reading unchanged.
  gXMLStringRes = &empty;
  ReadGlobalStrings();
  EXPECT_STREQ(gStrArray[0], "Koerper");
}

TEST_F(LegacyNamesTest, TranslationsInBothDirections) {
  // One lookup: the function to call, the name to give it and the text it must produce. The label
  // is printed on failure, because the same function appears in many rows.
  struct Case {
    const char* what;
    bool (*translate)(const char*, BString&);
    const char* name;
    const char* expected;  // null: false and out unchanged
  };
  // The rows follow the pairs set up by InstallRows and the fixture. A gap is a row that
  // translates in one direction only: "d4fuenfzehn" gives "d4:fifteen", but "d4:fifteen" finds
  // nothing. The version-2 functions also find version-3 and version-4 names, while the material
  // functions refuse channel names.
  const Case cases[] = {
      {"base name through every table", MakeLocalNameDravo2, "xrot", "xdrehung"},
      {"base name back", MakeUniversalNameDravo2, "xdrehung", "xrot"},
      {"IK chain", MakeLocalNameDravo2, "Right Leg", "Rechtes Bein"},
      {"IK chain, other spelling", MakeLocalNameDravo2, "rightLeg", "Rechtes Bein"},
      {"IK chain back", MakeUniversalNameDravo2, "Rechtes Bein", "Right Leg"},
      {"file reference without :Runtime", MakeLocalNameDravo2, ":Libraries:Character:male.inc", "maennlich"},
      {"file reference in full", MakeLocalNameDravo2, ":Runtime:Libraries:Character:male.inc", "maennlich"},
      {"version 3", MakeUniversalNameDravo2, "d3eins", "d3:one"},
      {"version 3, the later block wins", MakeUniversalNameDravo3, "gleich", "d3:late"},
      {"version 3 map gap", MakeLocalNameDravo3, "d3:gap", nullptr},
      {"version 3 gap, other direction", MakeUniversalNameDravo2, "d3luecke", "d3:gap"},
      {"version 4", MakeUniversalNameDravo2, "d4sechzehn", "d4:sixteen"},
      {"version 4 back", MakeLocalNameDravo4, "d4:sixteen", "d4sechzehn"},
      {"version 4 map gap, to universal", MakeUniversalNameDravo4, "d4fuenfzehn", "d4:fifteen"},
      {"version 4 map gap, not back", MakeLocalNameDravo2, "d4:fifteen", nullptr},
      {"empty name in version 4", MakeUniversalNameDravo4, "", nullptr},
      {"Altis names only in other languages", MakeUniversalNameDravo4, "AltisEins", nullptr},
      {"unknown, to universal", MakeUniversalNameDravo2, "nothing", nullptr},
      {"unknown, to local", MakeLocalNameDravo2, "nothing", nullptr},
      {"unknown, base", MakeLocalName, "nothing", nullptr},
      {"material 3", MakeLocalMaterialName, "m3:one", "mat3"},
      {"material 3 back", MakeUniversalMaterialName, "mat3", "m3:one"},
      {"material 4", MakeLocalMaterialName, "m4:sixteen", "mat4"},
      {"material 4 gap, to universal", MakeUniversalMaterialName, "mat4luecke", "m4:fifteen"},
      {"material 4 gap, not back", MakeLocalMaterialName, "m4:fifteen", nullptr},
      {"material 4, the last gap", MakeLocalMaterialName, "m4:last-gap", nullptr},
      {"material 4, the last gap to universal", MakeUniversalMaterialName, "mat195", "m4:last-gap"},
      {"material 4, a fifteenth row after the gaps", MakeLocalMaterialName, "m4:after-the-gaps", "mat210"},
      {"material 4, after the gaps back", MakeUniversalMaterialName, "mat210", "m4:after-the-gaps"},
      {"a channel is no material", MakeLocalMaterialName, "xrot", nullptr},
      {"a channel is no material, back", MakeUniversalMaterialName, "xdrehung", nullptr},
  };
  for (const Case& c : cases) {
    // The preset text shows that a failed lookup returns false and also leaves the output alone.
    BString out("kept");
    const bool found = c.translate(c.name, out);
    EXPECT_EQ(found, c.expected != nullptr) << c.what;
    EXPECT_STREQ(out.c_str(), c.expected ? c.expected : "kept") << c.what;
  }
  // The name may be the output's own text.
  BString same("gleich");
  // Input and output share one buffer here, so the function must be done with the name before it
  // writes the result; otherwise it would compare against text it has already overwritten.
  EXPECT_TRUE(MakeUniversalNameDravo3(same.c_str(), same));
  EXPECT_STREQ(same.c_str(), "d3:late");
  same = "d4sechzehn";
  EXPECT_TRUE(MakeUniversalNameDravo4(same.c_str(), same));
  EXPECT_STREQ(same.c_str(), "d4:sixteen");
}

TEST_F(LegacyNamesTest, TwoFiguresPartsAndTwoMaterialsBothWays) {
  // Parts of the base table and of the version-2 rows, and a material of
  // each version: every universal name gives its own localised text and
  // back, through the entry points the scene files use.
  const struct {
    bool (*toLocal)(const char*, BString&);
    bool (*toUniversal)(const char*, BString&);
    const char* universal;
    const char* local;
  } pairs[] = {
      {MakeLocalNameDravo2, MakeUniversalNameDravo2, "lHand", "linke Hand"},
      {MakeLocalNameDravo2, MakeUniversalNameDravo2, "rShin", "rechtes Schienbein"},
      {MakeLocalNameDravo2, MakeUniversalNameDravo2, "lCollar", "linkes Schl\xC3\xBCsselbein"},
      {MakeLocalNameDravo2, MakeUniversalNameDravo2, "jaw", "Kiefer"},
      {MakeLocalMaterialName, MakeUniversalMaterialName, "m3:bark", "Rinde"},
      {MakeLocalMaterialName, MakeUniversalMaterialName, "m4:moss", "Moos"},
  };
  for (const auto& p : pairs) {
    BString out("kept");
    EXPECT_TRUE(p.toLocal(p.universal, out)) << p.universal;
    EXPECT_STREQ(out.c_str(), p.local) << p.universal;
    // Without this reset the output would still hold the local text from the first direction.
    out = "kept";
    EXPECT_TRUE(p.toUniversal(p.local, out)) << p.local;
    EXPECT_STREQ(out.c_str(), p.universal) << p.local;
  }
  // Names with no mapping stay as they were, and names differing only in
  // case or blanks are no match.
  for (const char* name : {"Ivy Stem", "lhand", "linke Hand ", "LINKE HAND", "Rinde2", "rinde"}) {
    // Each name is its own preset, so the final comparison shows that all four failed lookups left
    // it as it was. "Rinde2" and "linke Hand " would match if only the beginning were compared,
    // "rinde" if case were ignored.
    BString out(name);
    EXPECT_FALSE(MakeUniversalNameDravo2(name, out)) << name;
    EXPECT_FALSE(MakeLocalNameDravo2(name, out)) << name;
    EXPECT_FALSE(MakeUniversalMaterialName(name, out)) << name;
    EXPECT_FALSE(MakeLocalMaterialName(name, out)) << name;
    EXPECT_STREQ(out.c_str(), name);
  }
  // A material name is no part name, and a part name no material.
  BString out("kept");
  // "linke Hand" and "m4:moss" both exist in the tables, so these lookups fail because of the kind
  // of name, not because the text is unknown.
  EXPECT_FALSE(MakeUniversalMaterialName("linke Hand", out));
  EXPECT_FALSE(MakeLocalNameDravo2("m4:moss", out));
  EXPECT_STREQ(out.c_str(), "kept");
}

// The version-3 map is filled by its first use in the process, from the
// slots of that moment; reading any scene's channels uses it. In a fresh
// process it is filled from this test's slots.
using LegacyNamesDeathTest = LegacyNamesTest;
TEST_F(LegacyNamesDeathTest, Version3NamesTranslateBack) {
  // In this style the child starts the test program anew and runs the fixture again, so its maps
  // are still empty. A plain fork would inherit maps the parent may already have filled.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Runs in the child only. The first lookup is the one that fills the map; the second then asks
  // for a row the map must not contain.
  const auto check = [this] {
    BString out("kept");
    BString gap("kept");
    const bool back = MakeLocalNameDravo2("d3:one", out) && strcmp(out.c_str(), "d3eins") == 0;
    const bool noGap = !MakeLocalNameDravo3("d3:gap", gap) && strcmp(gap.c_str(), "kept") == 0;
    std::error_code ignored;
    // std::exit does not unwind the stack, so the fixture's destructor never runs in the child and
    // its folder has to be removed by hand.
    std::filesystem::remove_all(folder.Path(), ignored);
    fprintf(stderr, "d3:one gives \"%s\", d3:gap \"%s\"\n", out.c_str(), gap.c_str());
    std::exit(back && noGap ? 0 : 1);
  };
  EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "");
}

TEST_F(LegacyNamesTest, AltisNamesInAnotherLanguage) {
  table.SetLang("German");
  // Only the Altis row has a German item. Its slot is filled now, while the other version-4 slots
  // find no German text and keep what the fixture read in English.
  ReadGlobalStringsD4();
  EXPECT_STREQ(gD4AltisStrArray[0], "AltisEins");
  EXPECT_STREQ(gD4StrArray[51 + 15], "d4sechzehn") << "entries missing in German keep their text";
  BString out;
  EXPECT_TRUE(MakeUniversalNameDravo4("AltisEins", out));
  EXPECT_STREQ(out.c_str(), "altis:one");
  table.SetLang("English");
  // The slots are not read again after the switch, so the refusal follows the language set at the
  // moment of the call.
  EXPECT_FALSE(MakeUniversalNameDravo4("AltisEins", out));
}

// A scene file holds the universal names of standard channels, whatever the
// language it was saved in, and a reader shows them in its own language.
TEST_F(LegacyNamesTest, ChannelNamesAreSavedUniversalAndReadLocal) {
  // The four names cover each case: a universal name (xrot), a free name found in no table
  // (Kippen), a local name (xdrehung) and the universal name of another part (lHand).
  const std::string text =
      "{\nactor a\n{\nchannels\n{\nrotateX xrot\n{\nname xrot\n}\nrotateY yrot\n{\nname Kippen\n}\n}\n}\n"
      "actor b\n{\nchannels\n{\nrotateX xrot\n{\nname xdrehung\n}\nrotateY yrot\n{\nname lHand\n}\n}\n}\n}\n";
  // Looks up by internal name, which does not depend on the language; a missing actor or channel
  // gives "(none)" and fails the comparison instead of dereferencing null.
  const auto shown = [](DEScene& scene, const char* actor, const char* channel) {
    DEActor3D* a = scene.GetActorByInternalName(actor);
    DEParm* p = a ? a->FindParmByInternalName(channel) : nullptr;
    return std::string(p ? p->GetName() : "(none)");
  };
  std::string saved;
  // The first pass reads the handwritten text and saves it, the second reads that saved text. Both
  // must show the same names, so saving and reading again loses nothing.
  for (int pass = 0; pass < 2; ++pass) {
    DEGeomHandler handler;
    DEGeomHandler* const previous = gGeomHandler;
    gGeomHandler = &handler;
    gIOFlags = 0;
    {
      // The inner scope ends the scene's life while gGeomHandler still points to the handler made
      // for this pass.
      DEScene scene(nullptr, DEScene::NewMovie, nullptr);
      EXPECT_EQ(ReadSceneText(scene, folder, pass == 0 ? text : saved, pass == 0 ? "first.dv3" : "again.dv3"), 0);
      EXPECT_EQ(shown(scene, "a", "xrot"), "xdrehung") << "pass " << pass;
      EXPECT_EQ(shown(scene, "a", "yrot"), "Kippen") << "a name of no table stays, pass " << pass;
      EXPECT_EQ(shown(scene, "b", "xrot"), "xdrehung") << "pass " << pass;
      EXPECT_EQ(shown(scene, "b", "yrot"), "linke Hand") << "pass " << pass;
      if (pass == 0) saved = SaveSceneText(scene, folder, "saved.dv3");
    }
    gGeomHandler = previous;
    gIOFlags = 0x21;
  }
  EXPECT_EQ(saved.find("xdrehung"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("linke Hand"), std::string::npos) << saved;
  size_t universal = 0;
  // Counts the saved xrot names. Actor a had "xrot" in the text and actor b had "xdrehung"; both
  // must be written as "xrot", which makes 2.
  for (size_t at = saved.find("name xrot\n"); at != std::string::npos; at = saved.find("name xrot\n", at + 1)) ++universal;
  EXPECT_EQ(universal, 2u) << saved;
  EXPECT_NE(saved.find("name Kippen\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("name lHand\n"), std::string::npos) << saved;
}

TEST(LocaleNumbers, DecimalSeparators) {
  // Shows where a number ends. "2,5" read with a point stops at the comma and gives 2, whereas
  // "2.5" read with a comma still gives 2.5, as a point is accepted too. Whichever comes first is
  // the decimal separator: "1.234,5" gives 1.234, so a point does not group thousands. Leading
  // blanks and trailing letters do no harm, text without digits gives 0, and 1e-400 is too small
  // and becomes 0.
  const struct {
    const char* text;
    char separator;
    float value;
  } cases[] = {{"2.5", '.', 2.5f},   {"2,5", '.', 2.0f},       {"2,5", ',', 2.5f},      {"2.5", ',', 2.5f},
               {"1.234,5", ',', 1.234f}, {"", ',', 0.0f},       {"abc", '.', 0.0f},      {" -3e2x", '.', -300.0f},
               {"+1,5", ',', 1.5f},   {"-1,5e-3", ',', -1.5e-3f}, {"1E3", ',', 1000.0f},   {",5", ',', 0.5f},
               {"5,", ',', 5.0f},     {",", ',', 0.0f},         {".", '.', 0.0f},        {"1,5,6", ',', 1.5f},
               {"1e-400", '.', 0.0f}};
  for (const auto& c : cases)
    EXPECT_FLOAT_EQ(InternationalAtoFWith(c.text, c.separator), c.value) << c.text << " with " << c.separator;
  // NaN equals nothing, itself included, so it cannot be a row of the table above.
  EXPECT_TRUE(std::isnan(InternationalAtoFWith("nan", ',')));
  EXPECT_EQ(InternationalAtoFWith("-inf", ','), -HUGE_VALF);
  EXPECT_EQ(InternationalAtoFWith("1e400", '.'), HUGE_VALF);
  EXPECT_EQ(InternationalAtoFWith(std::string(10000, '9').c_str(), ','), HUGE_VALF) << "too large for a float";
  // A text longer than any fixed buffer is read whole.
  const std::string longText = std::string(100, '0') + "1,25";
  EXPECT_FLOAT_EQ(InternationalAtoFWith(longText.c_str(), ','), 1.25f);
}

// The process's own locale, switched to a comma locale, and a thread's locale
// do not change how a number is read, and reading changes neither. In a
// child process: the C library keeps memory for a locale loaded from a
// folder of its own until the process ends.
bool ReadsAlikeInEveryLocale() {
  bool ok = true;
  // Prints what failed and carries on, so one run names every broken check. ok can only go from
  // true to false. Results recorded in a child process do not reach the parent's test report,
  // hence the plain bool.
  const auto expect = [&ok](bool holds, const char* what) {
    if (!holds) fprintf(stderr, "not so: %s\n", what);
    ok = ok && holds;
  };
  // The C library consults this variable when it loads a locale, so it has to be set before the
  // first setlocale that names one.
  setenv("LOCPATH", DRAVO_TEST_LOCALE_DIR, 1);
  // Copied into a string because a later setlocale call may overwrite the text this pointer refers
  // to.
  const std::string before = setlocale(LC_ALL, nullptr);
  if (!setlocale(LC_ALL, "de_DE.UTF-8")) return false;
  // Proves that the switch took effect: atof follows the locale and reads 2.5 only where the comma
  // is the separator. Without it the checks below could pass in a point locale and show nothing.
  expect(atof("2,5") == 2.5, "the comma locale is in force");
  expect(InternationalAtoFWith("2.5", '.') == 2.5f, "2.5 with a point");
  expect(InternationalAtoFWith("2,5", '.') == 2.0f, "2,5 with a point");
  expect(InternationalAtoFWith("2,5", ',') == 2.5f, "2,5 with a comma");
  expect(strcmp(setlocale(LC_NUMERIC, nullptr), "de_DE.UTF-8") == 0, "the process locale is kept");
  setlocale(LC_ALL, before.c_str());
  expect(before == setlocale(LC_ALL, nullptr), "the process locale goes back");

  // Two threads at once, one in the comma locale and one in the C locale,
  // each reading both ways of writing.
  locale_t comma = newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(0));
  if (comma == static_cast<locale_t>(0)) return false;
  // Both threads count into this, so it must be atomic.
  std::atomic<int> wrong{0};
  // A null locale stands for the process-wide one, which has been set back by now. The loop is
  // long enough for the two threads to overlap, and each round tries both separators.
  const auto reader = [&wrong](locale_t own) {
    const locale_t previous = uselocale(own ? own : LC_GLOBAL_LOCALE);
    for (int i = 0; i < 2000; ++i)
      if (InternationalAtoFWith("2,5", ',') != 2.5f || InternationalAtoFWith("2.5", ',') != 2.5f ||
          InternationalAtoFWith("2,5", '.') != 2.0f || InternationalAtoFWith("-1.5e1", '.') != -15.0f)
        ++wrong;
    // uselocale returns the locale that was in force, so this one call restores the thread's old
    // locale and checks that 2000 rounds of reading did not change it.
    if (uselocale(previous) != (own ? own : LC_GLOBAL_LOCALE)) ++wrong;
  };
  std::thread inComma(reader, comma), inC(reader, static_cast<locale_t>(0));
  inComma.join();
  inC.join();
  // Only after both joins, because a locale must not be freed while a thread still uses it.
  freelocale(comma);
  expect(wrong.load() == 0, "the two threads read alike");
  expect(before == setlocale(LC_ALL, nullptr), "the threads leave the process locale");
  return ok;
}

TEST(LocaleNumbers, NeitherTheProcessNorAThreadLocaleChangesTheReading) {
  if (access(DRAVO_TEST_LOCALE_DIR "/de_DE.UTF-8/LC_NUMERIC", R_OK) != 0) GTEST_SKIP() << "no comma locale was built";
  // The function's result travels as the exit code, 0 for true. _exit ends the child at once,
  // without running exit handlers or static destructors.
  EXPECT_EXIT(_exit(ReadsAlikeInEveryLocale() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// InternationalAtoF takes no separator and finds it through the environment. Each half sets its
// variables in a child of its own, so the parent's environment stays as it was.
TEST(LocaleNumbers, TheSeparatorComesFromTheUsersLocale) {
  if (access(DRAVO_TEST_LOCALE_DIR "/de_DE.UTF-8/LC_NUMERIC", R_OK) != 0) GTEST_SKIP() << "no comma locale was built";
  // In a child process, so that the separator is read afresh.
  EXPECT_EXIT(
      {
        setenv("LOCPATH", DRAVO_TEST_LOCALE_DIR, 1);
        setenv("LC_ALL", "de_DE.UTF-8", 1);
        const bool comma = InternationalAtoF("2,5") == 2.5f && InternationalAtoF("2.5") == 2.5f;
        _exit(comma ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // With the C locale the separator is a point, so "2,5" ends at the comma and gives 2, where the
  // German child above reads 2.5.
  EXPECT_EXIT(
      {
        setenv("LC_ALL", "C", 1);
        _exit(InternationalAtoF("2,5") == 2.0f ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
