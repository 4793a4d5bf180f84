// Material channels: writing into the material, reading it back, clamps,
// lookup on props and figures, and materials that go away.
#include <gtest/gtest.h>

#include "ChannelScene.h"
#include "DEFigure.h"
#include "DEMaterialParm.h"
#include "FigureTestSupport.h"
#include "MEMaterial.h"

namespace {

// Gives a material channel a value, runs it with DoFunction or through the prop's ApplyParms, and
// looks at the MEMaterial field it wrote. PropScene holds one prop with one material, Skin, and
// makes channels aimed at a material by name. The figure tests hang the channel on a body part
// instead, while the material belongs to the figure. Because the channel goes by name, its
// material may be missing, deleted or replaced between two runs.
struct PropScene {
  PropScene() {
    prop = s.AddActor("ball");
    prop->SetFlag(DEActor3D::kFlagOwnMaterials, true);
    skin = prop->AddMaterial("Skin");
  }
  // The cast is unchecked, so id must be one for which the scene creates a DEMaterialParm. The
  // material name need not exist on the prop: a channel for a missing one is made just the same
  // and finds nothing later.
  DEMaterialParm* Channel(int id, const char* keyword, int code, const char* material = "Skin") {
    DEMaterialParm* p = static_cast<DEMaterialParm*>(s.AddParm(prop, id, keyword, code));
    p->SetMaterialName(material);
    return p;
  }
  ChannelScene s;
  DEActor3D* prop;
  MEMaterial* skin;
};

}  // namespace

TEST(DEMaterialParm, ColourChannelSetsOneComponentAndOpaqueAlpha) {
  PropScene t;
  // The alpha starts at 0.3 so that the 1.0 expected after the write can only come from the
  // channel. Green and blue start at 0.5 to show that they are left alone.
  t.skin->fKdColor = MEMaterialColor4(0.5f, 0.5f, 0.5f, 0.3f);
  DEMaterialParm* red = t.Channel(115, "mtlKdRed", 69);
  red->SetValue(0.8f);
  red->DoFunction(1.0f);
  EXPECT_FLOAT_EQ(t.skin->fKdColor.r, 0.8f);
  EXPECT_FLOAT_EQ(t.skin->fKdColor.g, 0.5f);
  EXPECT_FLOAT_EQ(t.skin->fKdColor.b, 0.5f);
  EXPECT_FLOAT_EQ(t.skin->fKdColor.a, 1.0f);
  // Reading back weighs the component by the alpha: 0.6 * 0.5 gives 0.3. After a write the alpha
  // is 1, so a value the channel wrote itself reads back unchanged.
  t.skin->fKdColor = MEMaterialColor4(0.6f, 0.5f, 0.5f, 0.5f);
  red->UpdateValue();
  EXPECT_FLOAT_EQ(ChannelScene::Value(red), 0.3f) << "the component times the alpha";
}

TEST(DEMaterialParm, EveryChannelDrivesItsValue) {
  // A row fills either component and color or scalar, and leaves the other side null. The code
  // runs along with the id, 46 below it: 115 goes with 69 and 135 with 89.
  struct Case {
    int id;
    int code;
    const char* keyword;
    float MEMaterialColor4::*component;
    MEMaterialColor4 MEMaterial::*color;
    float MEMaterial::*scalar;
  } cases[] = {
      {115, 69, "mtlKdRed", &MEMaterialColor4::r, &MEMaterial::fKdColor, nullptr},
      {116, 70, "mtlKdGreen", &MEMaterialColor4::g, &MEMaterial::fKdColor, nullptr},
      {117, 71, "mtlKdBlue", &MEMaterialColor4::b, &MEMaterial::fKdColor, nullptr},
      {118, 72, "mtlKsRed", &MEMaterialColor4::r, &MEMaterial::fKsColor, nullptr},
      {119, 73, "mtlKsGreen", &MEMaterialColor4::g, &MEMaterial::fKsColor, nullptr},
      {120, 74, "mtlKsBlue", &MEMaterialColor4::b, &MEMaterial::fKsColor, nullptr},
      {121, 75, "mtlKaRed", &MEMaterialColor4::r, &MEMaterial::fKaColor, nullptr},
      {122, 76, "mtlKaGreen", &MEMaterialColor4::g, &MEMaterial::fKaColor, nullptr},
      {123, 77, "mtlKaBlue", &MEMaterialColor4::b, &MEMaterial::fKaColor, nullptr},
      {124, 78, "mtlTexRed", &MEMaterialColor4::r, &MEMaterial::fTextureColor, nullptr},
      {125, 79, "mtlTexGreen", &MEMaterialColor4::g, &MEMaterial::fTextureColor, nullptr},
      {126, 80, "mtlTexBlue", &MEMaterialColor4::b, &MEMaterial::fTextureColor, nullptr},
      {127, 81, "mtlRflRed", &MEMaterialColor4::r, &MEMaterial::fReflectionColor, nullptr},
      {128, 82, "mtlRflGreen", &MEMaterialColor4::g, &MEMaterial::fReflectionColor, nullptr},
      {129, 83, "mtlRflBlue", &MEMaterialColor4::b, &MEMaterial::fReflectionColor, nullptr},
      {130, 84, "mtlNs", nullptr, nullptr, &MEMaterial::fNsExponent},
      {131, 85, "mtlBumpStrength", nullptr, nullptr, &MEMaterial::fBumpStrength},
      {132, 86, "mtlRflStrength", nullptr, nullptr, &MEMaterial::fReflectionStrength},
      {133, 87, "mtlTMin", nullptr, nullptr, &MEMaterial::fTMin},
      {134, 88, "mtlTMax", nullptr, nullptr, &MEMaterial::fTMax},
      {135, 89, "mtlTExpo", nullptr, nullptr, &MEMaterial::fTExpo},
  };
  for (const Case& c : cases) {
    // A fresh scene for each row, so a value written by an earlier channel can't pass for this
    // one's.
    PropScene t;
    DEMaterialParm* p = t.Channel(c.id, c.keyword, c.code);
    EXPECT_TRUE(p->IsA(static_cast<DESceneObject::ID>(114))) << c.keyword;
    p->SetValue(0.25f);
    p->DoFunction(1.0f);
    // The member pointers pick the field: a scalar row reads it straight from the material, a
    // colour row first takes the colour and then its component.
    const float written = c.scalar ? t.skin->*c.scalar : (t.skin->*c.color).*c.component;
    EXPECT_FLOAT_EQ(written, 0.25f) << c.keyword;
    // DoFunction is not run again here, so the limit shows in the channel's own value and not in
    // the material.
    p->SetValue(-1.0f);
    const float expected = c.id == 131 ? -1.0f : 0.0f;  // only the bump strength goes below 0
    EXPECT_FLOAT_EQ(ChannelScene::Value(p), expected) << c.keyword;
  }
}

TEST(DEMaterialParm, NothingWithoutMaterialOrWhileDisabled) {
  PropScene t;
  t.skin->fKdColor = MEMaterialColor4(0.5f, 0.5f, 0.5f, 0.3f);
  // The prop has only Skin, so Hair is not found. The channel must not fall back on the material
  // that is there.
  DEMaterialParm* missing = t.Channel(115, "mtlKdRed", 69, "Hair");
  missing->SetValue(0.9f);
  missing->DoFunction(1.0f);
  EXPECT_FALSE(missing->VerifyMtl());
  EXPECT_FLOAT_EQ(t.skin->fKdColor.r, 0.5f);
  DEMaterialParm* off = t.Channel(115, "mtlKdRed", 69);
  off->SetValue(0.9f);
  // The bit is added to the flags already set, so being disabled is the one thing that differs
  // from a working channel.
  off->SetFlags(off->Flags() | kParmDisabled);
  off->DoFunction(1.0f);
  EXPECT_FLOAT_EQ(t.skin->fKdColor.r, 0.5f);
  // The alpha tells whether the channel ran at all, since a colour channel that runs sets it to 1.
  EXPECT_FLOAT_EQ(t.skin->fKdColor.a, 0.3f);
}

TEST(DEMaterialParm, BodyPartsUseTheirFiguresMaterials) {
  figtest::FigureScene s;
  MEMaterial* lips = DEFigure::AllocMaterial();
  lips->SetInternalName("Lips");
  s.figure->AdoptMaterial(lips);
  DEMaterialParm* p = static_cast<DEMaterialParm*>(DEScene::CreateObject(static_cast<DESceneObject::ID>(130), &s.scene, nullptr));
  // The channel sits on the head, which is given no material here; Lips is adopted by the figure.
  // The lookup has to go from the body part to its figure.
  s.head->AddParm(p, false);
  p->IParm("mtlNs", 1, 84, s.head, 0);
  p->SetMaterialName("Lips");
  p->SetValue(40.0f);
  p->DoFunction(1.0f);
  EXPECT_EQ(p->Material(), lips);
  EXPECT_FLOAT_EQ(lips->fNsExponent, 40.0f);
}

TEST(DEMaterialParm, ADeletedMaterialIsLetGoAndFoundAgainByName) {
  figtest::FigureScene s;
  MEMaterial* first = DEFigure::AllocMaterial();
  first->SetInternalName("Lips");
  s.figure->AdoptMaterial(first);
  DEMaterialParm* p = static_cast<DEMaterialParm*>(DEScene::CreateObject(static_cast<DESceneObject::ID>(130), &s.scene, nullptr));
  s.head->AddParm(p, false);
  p->IParm("mtlNs", 1, 84, s.head, 0);
  p->SetMaterialName("Lips");
  // Finds the material before it is deleted, so that the deletion has a held pointer to clear.
  ASSERT_TRUE(p->VerifyMtl());
  s.figure->DeleteMaterial(first);
  EXPECT_EQ(p->Material(), nullptr) << "no pointer to a deleted material";
  // The value is set while there is no material. The channel keeps the 12 and writes it once a
  // material named Lips is there again.
  p->SetValue(12.0f);
  p->DoFunction(1.0f);  // nothing to write into, nothing breaks
  MEMaterial* second = DEFigure::AllocMaterial();
  second->SetInternalName("Lips");
  s.figure->AdoptMaterial(second);
  // No new SetMaterialName: the name given before the deletion is enough to find the second
  // material.
  p->DoFunction(1.0f);
  EXPECT_EQ(p->Material(), second);
  EXPECT_FLOAT_EQ(second->fNsExponent, 12.0f);
}

TEST(DEMaterialParm, KeyedChannelPosedAtTwoFrames) {
  PropScene t;
  t.skin->fKdColor = MEMaterialColor4(0.5f, 0.5f, 0.5f, 0.3f);
  DEMaterialParm* red = t.Channel(115, "mtlKdRed", 69);
  red->SetStatic(0);
  for (int frame : {0, 10}) {
    // The scene moves to the frame before the key is added and the value set, so that 0.2 belongs
    // to frame 0 and 0.8 to frame 10.
    t.s.GoTo(static_cast<float>(frame));
    red->AddKey(frame);
    red->SetValue(frame == 0 ? 0.2f : 0.8f);
  }
  struct Frame {
    float frame, red;
  } frames[] = {{0, 0.2f}, {10, 0.8f}};
  for (const Frame& f : frames) {
    // Frame 0 comes first although 0.8 was the last value set, so reading 0.2 there shows that the
    // key is used and not a leftover value.
    t.s.GoTo(f.frame);
    t.prop->ApplyParms();
    EXPECT_FLOAT_EQ(t.skin->fKdColor.r, f.red) << f.frame;
    EXPECT_FLOAT_EQ(t.skin->fKdColor.a, 1.0f);
  }
}
