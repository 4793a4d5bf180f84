// A scene of two of each thing (figures, props, lights, cameras, materials
// with shader trees) under names of their own, read, saved and read again:
// every value the user set comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BVertGroupProperty.h"
#include "DEActor3D.h"
#include "DEDeformerParm.h"
#include "DEFigure.h"
#include "DEInterp.h"
#include "DELight.h"
#include "DEMaterialParm.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEParmHierarchy.h"
#include "DEScene.h"
#include "DEValueOperation.h"
#include "DEWeightMap.h"
#include "FileScene.h"
#include "MEMaterial.h"
#include "MEMaterialLayer.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

std::string Format(const char* format, double a, double b = 0, double c = 0) {
  char text[256];
  snprintf(text, sizeof text, format, a, b, c);
  return text;
}

// The scene's own actors, then each figure's body parts.
std::vector<DEActor3D*> AllActors(DEScene& scene) {
  std::vector<DEActor3D*> all;
  for (long i = 0; i < scene.NumActors(); ++i) all.push_back(scene.ActorAt(i));
  for (long f = 0; f < scene.NumFigures(); ++f)
    for (long i = 0; i < scene.FigureAt(f)->NumActors(); ++i) all.push_back(scene.FigureAt(f)->ActorAt(i));
  return all;
}

// The actor flags a user sets (on, hidden, bending, own materials, locked,
// casts shadows, smart parent, animatable origin and orientation), without
// the bits that only mark work to do.
const uint32_t kSetFlags = DEActor3D::kFlagOff | DEActor3D::kFlagHidden | DEActor3D::kFlagBends |
                           DEActor3D::kFlagOwnMaterials | DEActor3D::kFlagLocked | DEActor3D::kFlagCastsShadows |
                           DEActor3D::kFlagSmartParent | DEActor3D::kFlagAnimatableOrigin |
                           DEActor3D::kFlagAnimatableOrientation;

// What the scene holds, one line a value: every actor's settings, vertex
// groups, weight maps, attributes, custom data and materials, and every
// channel's settings, keys and values at every frame.
std::vector<std::string> Fingerprint(FileScene& s) {
  std::vector<std::string> lines;
  DEScene& scene = s.scene;
  gMovie = scene.fMovie;
  for (long f = 0; f < scene.NumFigures(); ++f) lines.push_back(std::string("figure ") + scene.FigureAt(f)->GetName());
  for (DEActor3D* a : AllActors(scene)) {
    const std::string id = std::string(a->GetInternalName()) + ": ";
    lines.push_back(id + "name " + a->GetName());
    lines.push_back(id + "parent " + (a->Parent() ? a->Parent()->GetInternalName() : "-"));
    lines.push_back(id + "figure " + (a->Figure() ? a->Figure()->GetName() : "-"));
    lines.push_back(
        id + Format("flags %.0f on %.0f style %.0f", a->Flags() & kSetFlags, a->GetOnOff(), a->DisplayStyleValue()));
    lines.push_back(id + Format("crease %g backface %g", a->CreaseAngle(), a->BackfaceBehavior()));
    const DEActorRenderAttributes& r = a->RenderAttributes();
    lines.push_back(id + Format("visibility %.0f smooth %.0f cull %.0f", r.visibility, r.smoothPolys, r.backfaceCull));
    lines.push_back(id + Format("shadingRate %g displacement %g", r.shadingRate, r.displacementBounds));
    lines.push_back(id + Format("origin %g %g %g", a->Origin()[0], a->Origin()[1], a->Origin()[2]));
    lines.push_back(id + Format("endPoint %g %g %g", a->EndPoint()[0], a->EndPoint()[1], a->EndPoint()[2]));
    lines.push_back(id + Format("orientation %g %g %g", a->OrientationAngles()[0], a->OrientationAngles()[1],
                                a->OrientationAngles()[2]));
    lines.push_back(id + Format("subdiv %.0f", a->CurSubdivLevel()));
    for (long g = 0; g < a->NumVertsGroups(); ++g) {
      BVertGroupProperty* group = a->VertsGroupAt(g);
      std::string members;
      for (int v = 0; v < group->fVertBits.GetSize(); ++v)
        if (group->fVertBits.GetBit(v)) members += " " + std::to_string(v);
      lines.push_back(id + "vertex group " + group->fName.c_str() + ":" + members);
    }
    for (long w = 0; w < a->NumWeightMaps(); ++w) {
      DEWeightMap* map = a->GetWeightMapByIndex(static_cast<int>(w));
      std::string values;
      for (long v = 0; v < map->NumValues(); ++v) values += Format(" %g", map->Value(v));
      lines.push_back(id + "weight map " + map->Name().c_str() + ":" + values);
    }
    for (const BString& attribute : a->Attributes()) lines.push_back(id + "attribute " + attribute.c_str());
    for (const auto& entry : a->AllCustomData())
      lines.push_back(id + "data " + entry.first.c_str() + " = " + entry.second.value.c_str() +
                      Format(" %.0f %.0f", entry.second.flagA, entry.second.flagB));
    if (DELight* l = dynamic_cast<DELight*>(a)) {
      const DELightShadowSettings& sh = l->ShadowSettings();
      lines.push_back(id +
                      Format("light type %.0f on %.0f shadow %.0f", l->LightType(), l->IsLightOn(), l->DoShadow()));
      lines.push_back(id + Format("rayTraced %.0f blur %.0f samples %.0f", sh.rayTraced, sh.blurRadius, sh.samples));
      lines.push_back(id + Format("bias %g %g softness %g", sh.biasMin, sh.biasMax, sh.softness));
      lines.push_back(
          id + Format("atten %.0f atmosphere %g ao %.0f", l->AttenType(), l->AtmosphereStrength(), l->DoAmbientOc()));
      lines.push_back(id + Format("aoStrength %g mapSize %.0f", l->AmbientOcStrength(), l->DepthMapSize()));
    }
    for (long m = 0; m < a->NumOwnMaterials(); ++m)
      lines.push_back(id + "material " + a->OwnMaterial(m)->InternalName().c_str() + " / " +
                      a->OwnMaterial(m)->ExternalName().c_str() +
                      Format(" layers %.0f", a->OwnMaterial(m)->NumLayers()));
    for (long p = 0; p < a->NumParms(); ++p) {
      DEParm* parm = a->Parms().GetAt(static_cast<int>(p));
      const std::string pid = id + parm->GetInternalName() + ": ";
      lines.push_back(pid + "name " + parm->GetName());
      lines.push_back(pid + Format("kind %.0f flags %.0f code %.0f", parm->ObjectID(), parm->Flags(), parm->Code()));
      lines.push_back(pid + Format("init %g min %g max %g", parm->InitialValue(), parm->MinValue(), parm->MaxValue()));
      if (DEInterp* keys = parm->Interp())
        for (int k = 0; k < keys->GetNumbKeys(); ++k) {
          const DEInterpKey& key = keys->GetKey(k);
          lines.push_back(pid + Format("key %.0f %g flags %.0f", key.frame, key.value, key.flags));
        }
    }
  }
  for (int frame : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}) {
    scene.fMovie->SetCurrentFrame(static_cast<float>(frame), false, false, false);
    for (DEActor3D* a : AllActors(scene)) {
      for (long p = 0; p < a->NumParms(); ++p) {
        DEParm* parm = a->Parms().GetAt(static_cast<int>(p));
        parm->SetUseCache(false);
        float v = 0;
        parm->GetValue(&v);
        lines.push_back(std::string(a->GetInternalName()) + ": " + parm->GetInternalName() +
                        Format(" at %.0f is %g", frame, v));
      }
    }
  }
  return lines;
}

// The fixture read into a scene of its own from folder, which holds the
// figures' geometry file.
struct FixtureRead {
  explicit FixtureRead(const testsupport::TempFolder& folder, const std::string& text, const char* name) {
    result = ReadSceneText(s.scene, folder, text, name);
  }
  DEActor3D* Actor(const char* id) {
    for (DEActor3D* a : AllActors(s.scene))
      if (strcmp(a->GetInternalName(), id) == 0) return a;
    return nullptr;
  }
  FileScene s;
  int result;
};

std::string Text(const DELight* light) {
  const DELightShadowSettings& sh = light->ShadowSettings();
  return Format("rayTraced %.0f blur %.0f samples %.0f", sh.rayTraced, sh.blurRadius, sh.samples) +
         Format(" bias %g %g softness %g", sh.biasMin, sh.biasMax, sh.softness) +
         Format(" atten %.0f atmosphere %g", light->AttenType(), light->AtmosphereStrength());
}

// Two figures (one with a morph dialled, both keyed on several frames with
// spline, constant, linear, TCB and broken keys, one arm driven by a dial of
// the other figure), a prop in a figure's hand and one with render settings
// and custom data of its own, a spot and a point light with colours and
// shadow settings, materials with shader trees and two cameras, under names
// with blanks, quotes and accents and with small, large and negative
// numbers: what a second read of the saved scene holds is what the first
// read held, value by value and frame by frame, and what the file said.
TEST(SceneRoundTrip, TwoOfEachThingKeepTheirValues) {
  testsupport::TempFolder folder;
  testsupport::WriteBytes(folder.Path() + "/figure.obj", testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) +
                                                                                "/rendernode/two_figures/figure.obj"));
  std::vector<std::string> first, second;
  std::string saved;
  {
    FixtureRead read(folder, testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/dengine/two_of_each.dv3"),
                     "first.dv3");
    ASSERT_EQ(read.result, 0);
    first = Fingerprint(read.s);
    saved = SaveSceneText(read.s.scene, folder, "saved.dv3");
  }
  FixtureRead read(folder, saved, "second.dv3");
  ASSERT_EQ(read.result, 0);
  second = Fingerprint(read.s);
  EXPECT_EQ(first.size(), second.size());
  int shown = 0;
  for (size_t i = 0; i < std::min(first.size(), second.size()) && shown < 20; ++i)
    if (first[i] != second[i]) {
      ADD_FAILURE() << "read first: " << first[i] << "\nread again: " << second[i];
      ++shown;
    }

  // The values of the file itself.
  DEScene& scene = read.s.scene;
  ASSERT_EQ(scene.NumFigures(), 2);
  EXPECT_STREQ(scene.FigureAt(0)->GetName(), "Alice \"Ally\" \xc3\x96lund");
  EXPECT_STREQ(scene.FigureAt(1)->GetName(), "Bob the Builder");
  // Each figure keeps its own attributes and custom data.
  ASSERT_EQ(scene.FigureAt(0)->Attributes().size(), 2u);
  EXPECT_STREQ(scene.FigureAt(0)->Attributes()[0].c_str(), "\"walks\" with a limp");
  EXPECT_STREQ(scene.FigureAt(0)->Attributes()[1].c_str(), "voice: \"low\" \xc3\xa9");
  EXPECT_TRUE(scene.FigureAt(1)->Attributes().empty());
  EXPECT_STREQ(scene.FigureAt(0)->CustomData("outfit").c_str(), "a red coat, \"wool\" and \xc3\xbcmlauts");
  EXPECT_STREQ(scene.FigureAt(0)->CustomData("size").c_str(), "-1.5e-08");
  EXPECT_FALSE(scene.FigureAt(0)->HasCustomData("role"));
  EXPECT_STREQ(scene.FigureAt(1)->CustomData("role").c_str(), "builder");
  DEActor3D* lamp = read.Actor("hand_lamp");
  ASSERT_NE(lamp, nullptr);
  EXPECT_STREQ(lamp->GetName(), "Hand Lamp \xc3\xa9t\xc3\xa9 \"quoted\"");
  EXPECT_EQ(lamp->Parent(), read.Actor("rForeArm:1"));
  EXPECT_FLOAT_EQ(lamp->CreaseAngle(), 33.5f);
  ASSERT_EQ(lamp->NumVertsGroups(), 1);
  EXPECT_STREQ(lamp->VertsGroupAt(0)->fName.c_str(), "lamp rim");
  EXPECT_TRUE(lamp->VertsGroupAt(0)->fVertBits.GetBit(0));
  EXPECT_FALSE(lamp->VertsGroupAt(0)->fVertBits.GetBit(1));
  EXPECT_TRUE(lamp->VertsGroupAt(0)->fVertBits.GetBit(2));
  ASSERT_EQ(lamp->Attributes().size(), 1u);
  EXPECT_STREQ(lamp->Attributes()[0].c_str(), "lamp kind: desk \"brass\"");
  EXPECT_EQ(lamp->RenderAttributes().smoothPolys, 0);
  DEInterp* glow = lamp->FindParmByInternalName("Glow Dial")->Interp();
  ASSERT_EQ(glow->GetNumbKeys(), 3);
  EXPECT_FLOAT_EQ(glow->GetKey(0).value, 2.5e-9f);
  EXPECT_FLOAT_EQ(glow->GetKey(1).value, -12345.7f);
  DEActor3D* floor = read.Actor("floor_card");
  ASSERT_NE(floor, nullptr);
  EXPECT_STREQ(floor->GetName(), "Floor  Card");
  EXPECT_EQ(floor->RenderAttributes().visibility, 0x9u);
  EXPECT_EQ(floor->RenderAttributes().backfaceCull, 1);
  EXPECT_FLOAT_EQ(floor->RenderAttributes().shadingRate, 0.05f);
  EXPECT_TRUE(floor->Locked());
  EXPECT_FALSE(floor->Flags() & DEActor3D::kFlagCastsShadows);
  EXPECT_STREQ(floor->CustomData("note").c_str(), "a note with blanks, \"quotes\" and \xc3\xbcmlauts");
  const DELight* spot = dynamic_cast<DELight*>(read.Actor("SPOT_WARM"));
  const DELight* bulb = dynamic_cast<DELight*>(read.Actor("BULB_COOL"));
  ASSERT_NE(spot, nullptr);
  ASSERT_NE(bulb, nullptr);
  EXPECT_EQ(spot->LightType(), DELight::kSpot);
  EXPECT_EQ(bulb->LightType(), DELight::kPoint);
  EXPECT_EQ(Text(spot), "rayTraced 1 blur 6 samples 24 bias 0.25 0.9 softness 0.33 atten 2 atmosphere 0.015");
  EXPECT_EQ(bulb->ShadowSettings().blurRadius, 2);
  EXPECT_EQ(bulb->AttenType(), 1);
  EXPECT_STREQ(spot->GetName(), "Warm Spot \xe2\x98\x80");
  EXPECT_STREQ(read.Actor("SIDE_CAMERA")->GetName(),
               "Side \"Cam\" \xc3\xbc"
               "ber");
  // Bob's forearm follows Alice's dial "Lift" on top of its own keys.
  gMovie = scene.fMovie;
  scene.fMovie->SetCurrentFrame(8, false, false, false);
  DEParm* bobsArm = read.Actor("rForeArm:2")->FindParmByInternalName("zRotate");
  bobsArm->SetUseCache(false);
  float v = 0;
  bobsArm->GetValue(&v);
  EXPECT_NEAR(v, 10 + 30.5, 1e-3);
}

// Each figure's shoulder carries a prop beside its forearm, and one
// shoulder bends through a curve channel: a save writes the props ahead of
// the body parts, yet the scene read back keeps each shoulder's children in
// their order, and the curve still bends through the forearm, not the prop.
TEST(SceneRoundTrip, PropsOnABodyPartStayBehindItsChildParts) {
  testsupport::TempFolder folder;
  testsupport::WriteBytes(folder.Path() + "/figure.obj", testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) +
                                                                                "/rendernode/two_figures/figure.obj"));
  auto children = [](DEActor3D* a) {
    std::vector<std::string> names;
    for (long i = 0; a && i < a->Children().GetCount(); ++i)
      names.push_back(a->Children().GetAt(static_cast<int>(i))->GetInternalName());
    return names;
  };
  const std::vector<std::string> first = {"rForeArm:1", "hand_lamp"}, second = {"rForeArm:2", "floor_card"};
  std::string saved;
  {
    FixtureRead read(folder, testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/dengine/two_of_each.dv3"),
                     "first.dv3");
    ASSERT_EQ(read.result, 0);
    read.Actor("hand_lamp")->SetParentByActor(read.Actor("rShldr:1"));
    read.Actor("floor_card")->SetParentByActor(read.Actor("rShldr:2"));
    ASSERT_NE(read.Actor("rShldr:1")->CreateCurve(), nullptr);
    ASSERT_EQ(children(read.Actor("rShldr:1")), first);
    ASSERT_EQ(children(read.Actor("rShldr:2")), second);
    saved = SaveSceneText(read.s.scene, folder, "saved.dv3");
  }
  FixtureRead read(folder, saved, "second.dv3");
  ASSERT_EQ(read.result, 0);
  EXPECT_EQ(children(read.Actor("rShldr:1")), first);
  EXPECT_EQ(children(read.Actor("rShldr:2")), second);
  auto* curve = dynamic_cast<DECurveParm*>(read.Actor("rShldr:1")->FindParmByInternalName("curve"));
  ASSERT_NE(curve, nullptr);
  EXPECT_EQ(curve->NeighborChild(), read.Actor("rForeArm:1"));
}

// Two props given one name, each under a parent of its own (one on each
// figure's forearm): saved and read again, each is still under its own
// parent, found by its internal name, not by the name the two share.
TEST(SceneRoundTrip, TwoPropsOfOneNameKeepTheirParents) {
  testsupport::TempFolder folder;
  testsupport::WriteBytes(folder.Path() + "/figure.obj", testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) +
                                                                                "/rendernode/two_figures/figure.obj"));
  auto parentOf = [](DEActor3D* a) { return std::string(a && a->Parent() ? a->Parent()->GetInternalName() : "-"); };
  std::string saved;
  {
    FixtureRead read(folder, testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/dengine/two_of_each.dv3"),
                     "first.dv3");
    ASSERT_EQ(read.result, 0);
    DEActor3D* lamp = read.Actor("hand_lamp");
    DEActor3D* card = read.Actor("floor_card");
    ASSERT_TRUE(lamp && card);
    lamp->SetName("Box", false, false);
    card->SetName("Box", false, false);
    card->SetParentByActor(read.Actor("rForeArm:2"));
    ASSERT_EQ(parentOf(lamp), "rForeArm:1");
    ASSERT_EQ(parentOf(card), "rForeArm:2");
    saved = SaveSceneText(read.s.scene, folder, "saved.dv3");
  }
  FixtureRead read(folder, saved, "second.dv3");
  ASSERT_EQ(read.result, 0);
  EXPECT_EQ(parentOf(read.Actor("hand_lamp")), "rForeArm:1");
  EXPECT_EQ(parentOf(read.Actor("floor_card")), "rForeArm:2");
}

// Two props, one of them locked, each with a channel whose interpolation
// style is locked and one whose style is free: a saved scene read again
// keeps each channel's style lock, and the lock of the keys follows the
// prop's own lock, not the style line.
TEST(SceneRoundTrip, ChannelsKeepTheirInterpolationStyleLock) {
  const char* const kGeom = "geomCustom\n{\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n}\n";
  auto prop = [kGeom](const char* name, const char* styled, const char* free, bool locked) {
    return std::string("actor ") + name + "\n{\n" + kGeom + "channels\n{\nvalueParm " + styled +
           "\n{\nkeys\n{\nk 0 1\nk 4 2\n}\ninterpStyleLocked 1\n}\nvalueParm " + free +
           "\n{\nkeys\n{\nk 0 3\n}\ninterpStyleLocked 0\n}\n}\n" + (locked ? "locked 1\n" : "") + "}\n";
  };
  const std::string text = "{\nversion\n{\nnumber 4.5\n}\n" + prop("openProp", "openStyled", "openFree", false) +
                           prop("lockedProp", "lockedStyled", "lockedFree", true) + "}\n";
  testsupport::TempFolder folder;
  std::string saved;
  {
    FileScene first;
    ASSERT_EQ(ReadSceneText(first.scene, folder, text, "first.dv3"), 0);
    saved = SaveSceneText(first.scene, folder, "saved.dv3");
  }
  FileScene s;
  ASSERT_EQ(ReadSceneText(s.scene, folder, saved, "second.dv3"), 0);
  struct Case {
    const char* actor;
    const char* channel;
    bool styleLocked;
    bool keysLocked;
  } const cases[] = {
      {"openProp", "openStyled", true, false},
      {"openProp", "openFree", false, false},
      {"lockedProp", "lockedStyled", true, true},
      {"lockedProp", "lockedFree", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    DEActor3D* a = s.scene.GetActorByInternalName(c.actor);
    ASSERT_NE(a, nullptr);
    DEParm* p = a->FindParmByInternalName(c.channel);
    ASSERT_TRUE(p && p->Interp());
    EXPECT_EQ((p->Interp()->GetInterpFlags() & kInterpStyleLocked) != 0, c.styleLocked);
    EXPECT_EQ(p->Interp()->IsLocked(), c.keysLocked);
    unsigned char created = 0;
    EXPECT_EQ(p->Interp()->SetKeyFrame(7, 5.0f, &created) >= 0, !c.keysLocked);
  }
}

// Display and group names that begin with a double quote, on a figure, a
// body part, a prop, their channels and channel groups: a saved scene read
// again gives each name back as it was, while names without a leading
// quote are written as they always were.
TEST(SceneRoundTrip, NamesBeginningWithAQuoteKeepIt) {
  const std::string kProp =
      "actor crate\n{\nname Crate\ngeomCustom\n{\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n}\nchannels\n{\n"
      "valueParm lidDial\n{\nname Lid\n}\ngroups\n{\ngroupNode Lids\n{\nparmNode lidDial\n}\n}\n}\n}\n";
  const char* const kNames[] = {"\"a\" b", "\"", "\"quoted\"", "\"\"", "plain \"tail\""};
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    testsupport::TempFolder folder;
    testsupport::WriteBytes(folder.Path() + "/figure_hcb.obj",
                            testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/dengine/figure_hcb.obj"));
    std::string text = testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/dengine/figure_hcb.dv3");
    text.insert(text.rfind('}'), kProp);
    const std::string n(name);
    std::string saved;
    {
      FixtureRead first(folder, text, "first.dv3");
      ASSERT_EQ(first.result, 0);
      DEActor3D* crate = first.Actor("crate");
      DEActor3D* hip = first.Actor("hip:1");
      ASSERT_TRUE(crate && hip && first.s.scene.NumFigures() == 1);
      first.s.scene.FigureAt(0)->SetName((n + " figure").c_str(), false);
      hip->SetName((n + " hip").c_str(), false, false);
      crate->SetName(name, false, true);
      crate->FindParmByInternalName("lidDial")->SetName((n + " lid").c_str());
      ASSERT_TRUE(crate->ParmHierarchy() && crate->ParmHierarchy()->fChildren.GetCount() == 1);
      crate->ParmHierarchy()->fChildren[0]->SetName((n + " lids").c_str());
      saved = SaveSceneText(first.s.scene, folder, "saved.dv3");
    }
    if (name[0] != '"') {
      EXPECT_NE(saved.find("\n\tname    " + n + "\n"), std::string::npos) << "written as before";
    }
    FixtureRead second(folder, saved, "second.dv3");
    ASSERT_EQ(second.result, 0);
    DEActor3D* crate = second.Actor("crate");
    DEActor3D* hip = second.Actor("hip:1");
    ASSERT_TRUE(crate && hip && second.s.scene.NumFigures() == 1);
    EXPECT_EQ(second.s.scene.FigureAt(0)->GetName(), n + " figure");
    EXPECT_EQ(hip->GetName(), n + " hip");
    EXPECT_EQ(crate->GetName(), n);
    EXPECT_EQ(crate->FindParmByInternalName("lidDial")->GetName(), n + " lid");
    ASSERT_TRUE(crate->ParmHierarchy() && crate->ParmHierarchy()->fChildren.GetCount() == 1);
    EXPECT_EQ(std::string(crate->ParmHierarchy()->fChildren[0]->fName), n + " lids");
  }
}

// Vertex groups of two props whose names differ only by a leading quote,
// or are a quote alone, stay groups of their own with their own vertices.
TEST(SceneRoundTrip, VertexGroupNamesBeginningWithAQuoteKeepIt) {
  const char* const kNames[] = {"\"hem", "hem", "\"", "\"a\" b"};
  const char* const kProps[] = {"crate", "barrel"};
  const std::string kMesh = "geomCustom\n{\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 3\nf 2 4 3\n}\n";
  testsupport::TempFolder folder;
  std::string saved;
  {
    FixtureRead first(folder, "{\nactor crate\n{\n" + kMesh + "}\nactor barrel\n{\n" + kMesh + "}\n}\n", "first.dv3");
    ASSERT_EQ(first.result, 0);
    for (int p = 0; p < 2; ++p) {
      DEActor3D* prop = first.Actor(kProps[p]);
      ASSERT_TRUE(prop && prop->Geom() && prop->Geom()->numbVerts == 4);
      // Each group of the crate holds one vertex, the barrel's the others.
      for (int g = 0; g < 4; ++g)
        for (int v = 0; v < 4; ++v)
          if ((v == g) == (p == 0)) prop->AddVertsGroupByName(kNames[g])->fVertBits.SetBit(v);
    }
    saved = SaveSceneText(first.s.scene, folder, "saved.dv3");
  }
  FixtureRead second(folder, saved, "second.dv3");
  ASSERT_EQ(second.result, 0);
  for (int p = 0; p < 2; ++p) {
    DEActor3D* prop = second.Actor(kProps[p]);
    ASSERT_NE(prop, nullptr);
    EXPECT_EQ(prop->NumVertsGroups(), 4) << kProps[p];
    for (int g = 0; g < 4; ++g) {
      SCOPED_TRACE(std::string(kProps[p]) + " " + kNames[g]);
      BVertGroupProperty* group = prop->GetVertsGroupByName(kNames[g]);
      ASSERT_NE(group, nullptr);
      BArray<long> verts;
      group->GetVertsArray(verts);
      std::vector<long> got(verts.GetCount());
      for (long i = 0; i < verts.GetCount(); ++i) got[static_cast<size_t>(i)] = verts[i];
      std::vector<long> want;
      for (long v = 0; v < 4; ++v)
        if ((v == g) == (p == 0)) want.push_back(v);
      EXPECT_EQ(got, want);
    }
  }
}

// A channel's and a channel group's name holding a line break: the break is
// written as a blank (as every other name's is), so the rest of the name
// stays part of it.
TEST(SceneRoundTrip, ChannelAndGroupNamesWriteLineBreaksAsBlanks) {
  const std::string text =
      "{\nversion\n{\nnumber 4.5\n}\nactor crate\n{\ngeomCustom\n{\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n}\n"
      "channels\n{\nvalueParm lidDial\n{\nname Lid\n}\nvalueParm boxDial\n{\nname Box\n}\n"
      "groups\n{\ngroupNode Lids\n{\nparmNode lidDial\n}\n}\n}\n}\n}\n";
  testsupport::TempFolder folder;
  std::string saved;
  {
    FixtureRead first(folder, text, "first.dv3");
    ASSERT_EQ(first.result, 0);
    DEActor3D* crate = first.Actor("crate");
    ASSERT_TRUE(crate && crate->ParmHierarchy() && crate->ParmHierarchy()->fChildren.GetCount() == 1);
    crate->FindParmByInternalName("lidDial")->SetName("lid\nmin -5");
    crate->FindParmByInternalName("boxDial")->SetName("box\r\nline");
    crate->ParmHierarchy()->fChildren[0]->SetName("two\nlines");
    saved = SaveSceneText(first.s.scene, folder, "saved.dv3");
  }
  FixtureRead second(folder, saved, "second.dv3");
  ASSERT_EQ(second.result, 0);
  DEActor3D* crate = second.Actor("crate");
  ASSERT_NE(crate, nullptr);
  EXPECT_STREQ(crate->FindParmByInternalName("lidDial")->GetName(), "lid min -5");
  EXPECT_STREQ(crate->FindParmByInternalName("boxDial")->GetName(), "box  line");
  ASSERT_TRUE(crate->ParmHierarchy() && crate->ParmHierarchy()->fChildren.GetCount() == 1);
  EXPECT_STREQ(crate->ParmHierarchy()->fChildren[0]->fName, "two lines");
}

// Custom data keys with blanks, tabs or a leading double quote, on a figure
// and on a prop: a saved scene read again has each key with its value and
// flags, and no other keys.
TEST(SceneRoundTrip, CustomDataKeysWithBlanksOrALeadingQuoteReadBack) {
  const char* const kKeys[] = {"my key", "tab\tkey\vend", " edge ", "\"lead", "\"", "a b\"c", "", "plain", "tail\""};
  testsupport::TempFolder folder;
  testsupport::WriteBytes(folder.Path() + "/figure_hcb.obj",
                          testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/dengine/figure_hcb.obj"));
  std::string text = testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/dengine/figure_hcb.dv3");
  text.insert(text.rfind('}'), "actor crate\n{\ngeomCustom\n{\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n}\n}\n");
  std::string saved;
  {
    FixtureRead first(folder, text, "first.dv3");
    ASSERT_EQ(first.result, 0);
    DEActor3D* crate = first.Actor("crate");
    ASSERT_TRUE(crate && first.s.scene.NumFigures() == 1);
    int i = 0;
    for (const char* key : kKeys) {
      const std::string value = "value " + std::to_string(i);
      crate->SetCustomData(key, ("crate " + value).c_str(), i % 2, 1);
      first.s.scene.FigureAt(0)->SetCustomData(BString(key), BString(("figure " + value).c_str()), true, i % 2);
      ++i;
    }
    saved = SaveSceneText(first.s.scene, folder, "saved.dv3");
  }
  EXPECT_NE(saved.find("\t\tdata plain 1 1 crate value 7\n"), std::string::npos) << "plain keys are written as before";
  FixtureRead second(folder, saved, "second.dv3");
  ASSERT_EQ(second.result, 0);
  DEActor3D* crate = second.Actor("crate");
  ASSERT_TRUE(crate && second.s.scene.NumFigures() == 1);
  DEFigure* figure = second.s.scene.FigureAt(0);
  EXPECT_EQ(crate->AllCustomData().size(), std::size(kKeys));
  int i = 0;
  for (const char* key : kKeys) {
    SCOPED_TRACE(key);
    const std::string value = "value " + std::to_string(i);
    ASSERT_TRUE(crate->HasCustomData(key));
    EXPECT_EQ(crate->CustomData(key).c_str(), "crate " + value);
    EXPECT_EQ(crate->AllCustomData().at(key).flagA != 0, i % 2 != 0);
    ASSERT_TRUE(figure->HasCustomData(key));
    EXPECT_EQ(figure->CustomData(key).c_str(), "figure " + value);
    ++i;
  }
}

// Channels whose internal names hold line breaks, of the common kinds, a
// simple float and a morph target, with a value operation of another actor
// naming one of them: the saved scene reads back with each channel under
// its name with the breaks as blanks, its settings in its own block, and the
// operation bound to its source again.
TEST(SceneRoundTrip, ChannelNamesWriteLineBreaksAsBlanks) {
  testsupport::TempFolder folder;
  testsupport::WriteBytes(folder.Path() + "/figure_hcb.obj",
                          testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/dengine/figure_hcb.obj"));
  std::string text = testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/dengine/figure_hcb.dv3");
  text.insert(text.rfind('}'),
              "actor crate\n{\ngeomCustom\n{\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n}\nchannels\n{\n"
              "valueParm lidDial\n{\nmin -2\n}\nsimpleFloat floatDial\n{\nmax 7\n}\n}\n}\n"
              "actor lamp\n{\ngeomCustom\n{\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n}\nchannels\n{\n"
              "valueParm glow\n{\nvalueOpDeltaAdd\n_NO_FIG_\ncrate\nlidDial\ndeltaAddDelta 0.5\n}\n}\n}\n");
  std::string saved;
  {
    FixtureRead first(folder, text, "first.dv3");
    ASSERT_EQ(first.result, 0);
    DEActor3D* crate = first.Actor("crate");
    DEActor3D* hip = first.Actor("hip:1");
    ASSERT_TRUE(crate && hip && first.Actor("lamp"));
    ASSERT_TRUE(crate->FindParmByInternalName("lidDial") && crate->FindParmByInternalName("floatDial") &&
                hip->FindParmByInternalName("Lift"));
    ASSERT_EQ(first.Actor("lamp")->FindParmByInternalName("glow")->NumValueOperations(), 1);
    crate->FindParmByInternalName("lidDial")->SetInternalName("lid\nmax 9");
    crate->FindParmByInternalName("floatDial")->SetInternalName("float\r\nDial");
    hip->FindParmByInternalName("Lift")->SetInternalName("Lift\nUp");
    saved = SaveSceneText(first.s.scene, folder, "saved.dv3");
  }
  FixtureRead second(folder, saved, "second.dv3");
  ASSERT_EQ(second.result, 0);
  DEActor3D* crate = second.Actor("crate");
  DEActor3D* hip = second.Actor("hip:1");
  DEActor3D* lamp = second.Actor("lamp");
  ASSERT_TRUE(crate && hip && lamp);
  DEParm* lid = crate->FindParmByInternalName("lid max 9");
  DEParm* floatDial = crate->FindParmByInternalName("float  Dial");
  ASSERT_TRUE(lid && floatDial);
  EXPECT_FLOAT_EQ(lid->MinValue(), -2.0f);
  EXPECT_FLOAT_EQ(floatDial->MaxValue(), 7.0f);
  EXPECT_NE(hip->FindParmByInternalName("Lift Up"), nullptr);
  DEParm* glow = lamp->FindParmByInternalName("glow");
  ASSERT_TRUE(glow && glow->NumValueOperations() == 1);
  EXPECT_EQ(glow->ValueOperations()->GetAt(0)->OtherParm(), lid);
}

// A camera and a light each aimed at a prop of its own, the props renamed
// with line breaks: the saved scene reads back with each still aiming at
// its own prop, named with the breaks as blanks.
TEST(SceneRoundTrip, PointAtTargetsNamedWithLineBreaksStayAimedAt) {
  testsupport::TempFolder folder;
  testsupport::WriteBytes(folder.Path() + "/figure.obj", testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) +
                                                                                "/rendernode/two_figures/figure.obj"));
  const struct {
    const char* aimer;
    const char* target;
    const char* renamed;
    const char* read;
  } aims[] = {{"SIDE_CAMERA", "floor_card", "floor\ncard", "floor card"},
              {"SPOT_WARM", "hand_lamp", "hand\r\nlamp", "hand  lamp"}};
  std::string saved;
  {
    FixtureRead first(folder, testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/dengine/two_of_each.dv3"),
                      "first.dv3");
    ASSERT_EQ(first.result, 0);
    for (const auto& a : aims) {
      ASSERT_TRUE(first.Actor(a.aimer) && first.Actor(a.target));
      first.Actor(a.aimer)->SetPointAtTarget(first.Actor(a.target));
      first.Actor(a.target)->SetInternalName(a.renamed, false, false);
    }
    saved = SaveSceneText(first.s.scene, folder, "saved.dv3");
  }
  FixtureRead second(folder, saved, "second.dv3");
  ASSERT_EQ(second.result, 0);
  for (const auto& a : aims) {
    SCOPED_TRACE(a.aimer);
    DEActor3D* aimer = second.Actor(a.aimer);
    DEActor3D* target = second.Actor(a.read);
    ASSERT_TRUE(aimer && target);
    EXPECT_EQ(aimer->PointAtTarget(), target);
  }
}

// Body parts renamed with line breaks: the joints and smooth-scale channels
// of the parts below them name them as their own blocks do (the breaks as
// blanks), so each channel still bends with the part it names after a save.
TEST(SceneRoundTrip, JointsFindBodyPartsNamedWithLineBreaks) {
  testsupport::TempFolder folder;
  testsupport::WriteBytes(folder.Path() + "/figure_hcb.obj",
                          testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/dengine/figure_hcb.obj"));
  std::string text = testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/dengine/figure_hcb.dv3");
  const std::string head = "geomHandlerGeom 13 head\n\tchannels\n\t\t{\n";
  text.insert(text.find(head) + head.size(), "\t\tsmoothScaleY smoothy\n\t\t\t{\n\t\t\totherActor chest:1\n\t\t\t}\n");
  // Each joint channel of each part and the part it names, as read back.
  struct Joint {
    const char* part;
    const char* channel;
    const char* other;
  } const joints[] = {{"chest  upper:1", "twisty", "hip low:1"},
                      {"chest  upper:1", "jointx", "hip low:1"},
                      {"head:1", "twisty", "chest  upper:1"},
                      {"head:1", "jointx", "chest  upper:1"},
                      {"head:1", "smoothy", "chest  upper:1"}};
  std::string saved;
  {
    FixtureRead first(folder, text, "first.dv3");
    ASSERT_EQ(first.result, 0);
    ASSERT_TRUE(first.Actor("hip:1") && first.Actor("chest:1"));
    first.Actor("hip:1")->SetInternalName("hip\nlow:1", false, false);
    first.Actor("chest:1")->SetInternalName("chest\r\nupper:1", false, false);
    saved = SaveSceneText(first.s.scene, folder, "saved.dv3");
  }
  FixtureRead second(folder, saved, "second.dv3");
  ASSERT_EQ(second.result, 0);
  for (const Joint& j : joints) {
    SCOPED_TRACE(std::string(j.part) + " " + j.channel);
    DEActor3D* a = second.Actor(j.part);
    DEActor3D* other = second.Actor(j.other);
    ASSERT_TRUE(a && other);
    auto* d = dynamic_cast<DEDeformerParm*>(a->FindParmByInternalName(j.channel));
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->OtherActors().size(), 1u);
    EXPECT_EQ(d->OtherActors()[0], other);
  }
}

}  // namespace

namespace {

// The material of actor a named name, or null.
MEMaterial* OwnMaterialNamed(DEActor3D* a, const std::string& name) {
  for (long m = 0; a && m < a->NumOwnMaterials(); ++m)
    if (a->OwnMaterial(m)->InternalName().c_str() == name) return a->OwnMaterial(m);
  return nullptr;
}

}  // namespace

// Two props of one mesh whose faces use a material named with a leading
// double quote and one named the same without it, each material with a
// colour of its own: a saved scene read again gives every material of each
// prop its own colour back, not the other material's or the default.
TEST(SceneRoundTrip, MaterialNamesBeginningWithAQuoteKeepTheirSettings) {
  struct Case {
    const char* quoted;
    const char* plain;
  } const cases[] = {
      {"\"Odd\" One", "Odd\" One"},
      {"\"quoted\"", "quoted\""},
      {"\"lead", "lead"},
      {"\"two words\" and more", "two words\" and more"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quoted);
    const std::string quoted(c.quoted), plain(c.plain);
    const std::string geom = "geomCustom\n{\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl " + quoted + "\nf 1 2 3\nusemtl " +
                             plain + "\nf 1 3 2\n}\n";
    // Each prop's red for its quoted and its plain material; a name that
    // begins with a quote stands inside a pair of them.
    const float red[2][2] = {{0.125f, 0.25f}, {0.375f, 0.5f}};
    auto material = [](const std::string& name, float r) {
      return "material " + name + "\n{\nKdColor " + Format("%g", r) + " 0.75 0.75 1\n}\n";
    };
    std::string text = "{\nversion\n{\nnumber 4.5\n}\n";
    const char* const props[] = {"crate_left", "crate_right"};
    for (int p = 0; p < 2; ++p)
      text += std::string("prop ") + props[p] + "\n{\n" + geom + "name " + props[p] + "\n" +
              material("\"" + quoted + "\"", red[p][0]) + material(plain, red[p][1]) + "}\n";
    text += "}\n";
    testsupport::TempFolder folder;
    std::string saved;
    {
      FixtureRead first(folder, text, "first.dv3");
      ASSERT_EQ(first.result, 0);
      saved = SaveSceneText(first.s.scene, folder, "saved.dv3");
    }
    FixtureRead second(folder, saved, "second.dv3");
    ASSERT_EQ(second.result, 0);
    for (int p = 0; p < 2; ++p) {
      SCOPED_TRACE(props[p]);
      DEActor3D* a = second.Actor(props[p]);
      ASSERT_NE(a, nullptr);
      MEMaterial* q = OwnMaterialNamed(a, quoted);
      MEMaterial* m = OwnMaterialNamed(a, plain);
      ASSERT_TRUE(q && m);
      EXPECT_FLOAT_EQ(q->fKdColor.r, red[p][0]);
      EXPECT_FLOAT_EQ(m->fKdColor.r, red[p][1]);
    }
  }
}

// A figure whose geometry names a material with a leading double quote and
// one named the same without it, each with a colour of its own: the saved
// scene read again gives each figure material its own colour back.
TEST(SceneRoundTrip, FigureMaterialNamesBeginningWithAQuoteKeepTheirSettings) {
  const std::string quoted = "\"skin\" tone", plain = "skin\" tone";
  testsupport::TempFolder folder;
  std::string geometry = testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/dengine/figure_hcb.obj");
  geometry.replace(geometry.find("usemtl skin"), 11, "usemtl " + quoted);
  geometry.replace(geometry.find("usemtl face"), 11, "usemtl " + plain);
  testsupport::WriteBytes(folder.Path() + "/figure_hcb.obj", geometry);
  std::string text = testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/dengine/figure_hcb.dv3");
  text.insert(text.find("\tallowsBending 1\n"), "\tmaterial \"" + quoted + "\"\n\t\t{\n\t\tKdColor 0.125 0.75 0.75 1\n\t\t}\n" +
                                                    "\tmaterial " + plain + "\n\t\t{\n\t\tKdColor 0.25 0.75 0.75 1\n\t\t}\n");
  auto red = [](DEFigure* figure, const std::string& name) {
    for (MEMaterial* m = figure->Materials(); m; m = m->fNext)
      if (m->InternalName().c_str() == name) return m->fKdColor.r;
    return -1.0f;
  };
  std::string saved;
  {
    FixtureRead first(folder, text, "first.dv3");
    ASSERT_EQ(first.result, 0);
    ASSERT_EQ(first.s.scene.NumFigures(), 1);
    ASSERT_FLOAT_EQ(red(first.s.scene.FigureAt(0), quoted), 0.125f);
    ASSERT_FLOAT_EQ(red(first.s.scene.FigureAt(0), plain), 0.25f);
    saved = SaveSceneText(first.s.scene, folder, "saved.dv3");
  }
  FixtureRead second(folder, saved, "second.dv3");
  ASSERT_EQ(second.result, 0);
  ASSERT_EQ(second.s.scene.NumFigures(), 1);
  EXPECT_FLOAT_EQ(red(second.s.scene.FigureAt(0), quoted), 0.125f);
  EXPECT_FLOAT_EQ(red(second.s.scene.FigureAt(0), plain), 0.25f);
}

// Two props with two materials each, every material with an extra layer and
// a channel driving it, all named through the program with a line break, a
// leading quote, a lone quote or braces: the saved scene read again gives
// each layer both its names back (line breaks as blanks, as the material's
// own name has them), and each channel still drives its own material.
TEST(SceneRoundTrip, MaterialLayerAndChannelMaterialNamesReadBack) {
  struct Case {
    const char* name;
    const char* read;
  } const cases[] = {
      {"two\nlines", "two lines"}, {"\"lead", "\"lead"}, {"\"", "\""}, {"\"both\"", "\"both\""}, {"br{ace}", "br{ace}"},
  };
  const char* const props[] = {"crate_left", "crate_right"};
  const char* const tags[] = {" left A", " left B", " right A", " right B"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = "{\nversion\n{\nnumber 4.5\n}\n";
    for (const char* prop : props)
      text += std::string("prop ") + prop + "\n{\ngeomCustom\n{\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n}\n}\n";
    text += "}\n";
    testsupport::TempFolder folder;
    std::string saved;
    {
      FixtureRead first(folder, text, "first.dv3");
      ASSERT_EQ(first.result, 0);
      for (int p = 0; p < 2; ++p) {
        DEActor3D* a = first.Actor(props[p]);
        ASSERT_NE(a, nullptr);
        a->SetFlag(DEActor3D::kFlagOwnMaterials, true);
        for (int k = 0; k < 2; ++k) {
          const std::string name = c.name + std::string(tags[2 * p + k]);
          MEMaterial* m = a->AddMaterial(name.c_str());
          m->fKdColor.r = 0.125f * static_cast<float>(2 * p + k + 1);
          m->CreateNewLayer(("layer " + name).c_str(), name.c_str());
          auto* channel = static_cast<DEMaterialParm*>(
              DEScene::CreateObject(static_cast<DESceneObject::ID>(130), &first.s.scene, nullptr));
          a->AddParm(channel, false);
          channel->IParm(("shine" + std::to_string(k)).c_str(), 1, 84, a, 0);
          channel->SetMaterialName(name.c_str());
        }
      }
      saved = SaveSceneText(first.s.scene, folder, "saved.dv3");
    }
    FixtureRead second(folder, saved, "second.dv3");
    ASSERT_EQ(second.result, 0);
    for (int p = 0; p < 2; ++p) {
      DEActor3D* a = second.Actor(props[p]);
      ASSERT_NE(a, nullptr);
      for (int k = 0; k < 2; ++k) {
        const std::string name = c.read + std::string(tags[2 * p + k]);
        SCOPED_TRACE(name);
        MEMaterial* m = OwnMaterialNamed(a, name);
        ASSERT_NE(m, nullptr);
        EXPECT_FLOAT_EQ(m->fKdColor.r, 0.125f * static_cast<float>(2 * p + k + 1));
        ASSERT_EQ(m->NumLayers(), 2);
        EXPECT_EQ(m->Layer(1)->InternalName().c_str(), "layer " + name);
        EXPECT_EQ(m->Layer(1)->ExternalName().c_str(), name);
        auto* channel = dynamic_cast<DEMaterialParm*>(a->FindParmByInternalName(("shine" + std::to_string(k)).c_str()));
        ASSERT_NE(channel, nullptr);
        EXPECT_EQ(channel->MaterialName().c_str(), name);
        EXPECT_TRUE(channel->VerifyMtl());
        EXPECT_EQ(channel->Material(), m);
      }
    }
  }
}
