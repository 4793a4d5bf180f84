// Name localisation maps built from tiny English and German string files:
// whole names, number suffixes, channel names before general ones, fixed
// rows, and nothing at all in English or with translation switched off.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "DELocalize.h"
#include "DEMaterialBlock.h"
#include "DEUniverse.h"
#include "XMLStringRes.h"
#include "LocalizedStrings.h"

namespace {

const std::string kData = std::string(DRAVO_TEST_DATA_DIR) + "/dengine/";

using Strings = testsupport::LocalizedStrings;

std::string Local(BMapStringToString* map, const char* name, int flags) {
  BString out("unchanged");
  return LocalizeDravoNames(map, name, out, flags) ? out.c_str() : std::string("-");
}

}  // namespace

TEST(DELocalize, NumberSuffixesKeepTheirNumber) {
  Strings s;
  s.BuildAll();
  ASSERT_NE(gDravo5NativeToLocalNames, nullptr);
  EXPECT_EQ(s.table.getLang(), XMLStringRes::kLangGerman) << "the language is left as found";
  const struct {
    const char* name;
    int flags;
    const char* expected;  // "-" for no translation
  } cases[] = {
      {"HAND", 10, "Main"},     {"hand", 10, "Main"},   {"hand", 2, "Main"},   {"Hand", 2, "-"},
      {"Hand3", 12, "Main3"},   {"Hand_12", 12, "Main_12"}, {"Hand 2", 12, "Main 2"},
      {"Hand3", 10, "-"},       {"H12", 12, "-"},       {"12", 12, "-"},       {"123", 12, "-"},
      {"Hand3x", 12, "-"},      {"Shin12c3", 12, "-"},  {"Chest7", 12, "Brust7"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Local(gDravo5NativeToLocalNames, c.name, c.flags), c.expected) << c.name << " " << c.flags;
  // Back again, and only the last run of digits is split off.
  BString out;
  ASSERT_TRUE(DeLocalizeDravoNames(gDravo5LocalToNativeNames, "main_4", out, 12));
  EXPECT_STREQ(out.c_str(), "Hand_4");
  EXPECT_FALSE(LocalizeDravoNames(nullptr, "Hand", out, 10));
}

TEST(DELocalize, ChannelNamesComeFirstAndFixedRowsAreTheirOwn) {
  Strings s;
  s.BuildAll();
  BString out;
  ASSERT_TRUE(LocalizeDravoActorAndParmNames("Twist", out));
  EXPECT_STREQ(out.c_str(), "Verdrehen") << "the channel map before the general map";
  ASSERT_TRUE(LocalizeDravoActorAndParmNames("Twist2", out));
  EXPECT_STREQ(out.c_str(), "Verdrehen2");
  ASSERT_TRUE(DeLocalizeDravoActorAndParmNames("Drehung", out));
  EXPECT_STREQ(out.c_str(), "Twist");
  char buffer[64];
  ASSERT_TRUE(LocalizeDravo5ActorNames("shin_2", buffer));
  EXPECT_STREQ(buffer, "Schienbein_2");
  ASSERT_TRUE(DeLocalizeDravo5ActorNames("Brust", buffer));
  EXPECT_STREQ(buffer, "Chest");
  const struct {
    const char* native;
    const char* local;  // "-" for none
  } fixed[] = {{"Amplitude", "Amplitude_de"}, {"Dist Start", "Abstand Anfang"}, {"Angle End", "Winkel Ende"},
               {"Angle Start", "Winkel Anfang"}, {"Dist End", "-"}, {"Range", "-"}};
  for (const auto& f : fixed) EXPECT_EQ(Local(gD5ParmNativeToLocalNames, f.native, 10), f.local) << f.native;
  // The force-field row keeps its keys as written.
  EXPECT_EQ(Local(gDravo5NativeToLocalNames, "ForceField", 2), "Kraftfeld");
  // Libraries: native keys as written, local keys lower case.
  EXPECT_EQ(Local(gLibNativeToLocalNames, "Figures", 2), "Figuren");
  EXPECT_EQ(Local(gLibNativeToLocalNames, "figures", 2), "-");
  EXPECT_EQ(Local(gLibLocalToNativeNames, "FIGUREN", 10), "Figures");
  // Materials feed the shader-node names of the material reader.
  ASSERT_NE(gD5MaterialNativeToLocalNames, nullptr);
  EXPECT_EQ((*gD5MaterialNativeToLocalNames)["skin"], "Haut");
  EXPECT_EQ((*gD5MaterialNativeToLocalNames)["preview"], "Vorschau");
  EXPECT_EQ((*gD5MaterialLocalToNativeNames)["Vorschau"], "preview");
  EXPECT_EQ(LocalizeShaderNodeName("Skin"), "Haut");
}

TEST(DELocalize, NoMapsInEnglishOrWhenSwitchedOff) {
  for (bool german : {false, true}) {
    Strings s(german, !german);
    s.BuildAll();
    EXPECT_EQ(gDravo5NativeToLocalNames, nullptr);
    EXPECT_EQ(gD5ParmNativeToLocalNames, nullptr);
    EXPECT_EQ(gLibNativeToLocalNames, nullptr);
    EXPECT_EQ(gD5MaterialNativeToLocalNames, nullptr);
    BString out("same");
    EXPECT_FALSE(LocalizeDravoActorAndParmNames("Hand", out));
    EXPECT_STREQ(out.c_str(), "same");
  }
  EXPECT_TRUE(IsDigit_MB('7'));
  EXPECT_FALSE(IsDigit_MB('x'));
  EXPECT_FALSE(IsDigit_MB(0x660));  // a digit elsewhere, but above 255
}
