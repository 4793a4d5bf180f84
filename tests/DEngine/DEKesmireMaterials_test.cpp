// Materials for the scanline engine: the standard node table, classic
// materials into shader trees, material updates with texture binding,
// animated inputs, light channels and compound nodes.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "BFile.h"
#include "DEActor3D.h"
#include "DEChannelFactory.h"
#include "DEGeomHandler.h"
#include "DEIOFlags.h"
#include "DEKesmireCompoundNodes.h"
#include "DEKesmireInterface.h"
#include "DEKesmireMaterials.h"
#include "DEKesmireShaderNodeParm.h"
#include "DEKesmireShaderTree.h"
#include "DEKesmireStdShaderNodes.h"
#include "DEHairProp.h"
#include "DELight.h"
#include "DEMapInfo.h"
#include "DEMaterialBlock.h"
#include "DEPluginShaderNode.h"
#include "DEScene.h"
#include "DETextureHandler.h"
#include "MEMaterial.h"
#include "MEMaterialLayer.h"
#include "SMP_Nodes.h"
#include "TR_Objects.h"
#include "TR_Platform.h"
#include "TR_World.h"
#include "TempFolder.h"
#include "TestFiles.h"
#include "XMLStringRes.h"

namespace {

// Takes classic material values all the way into the engine's world: nodes are created by name
// from a shared table, put together as a shader tree on a material's layer, bound to texture slots
// and flattened into a render tree. The node table, the string resources, the texture handler and
// the current scene are process-wide, so the tests swap them through scope objects or save and
// restore them by hand. Front supplies a filled table and a world, and its interface makes the
// updates whose results the tests read back from the tree.
DEKesmireNodeCreationTable& Table() { return DEKesmireInterface::msNodeCreationTable; }

// Sets the process-wide string table for the scope.
struct StringTable {
  // The old pointer is saved in the initialiser, before the body overwrites the global, so scopes
  // can nest: an inner StringTable(nullptr) hands the outer table back when it ends. The table
  // itself is borrowed and has to outlive the scope.
  explicit StringTable(XMLStringRes* table) : saved(gXMLStringRes) { gXMLStringRes = table; }
  ~StringTable() { gXMLStringRes = saved; }
  XMLStringRes* saved;
};

// Refills the creation table under the current string table, and leaves a
// standard table behind for the other tests.
struct FreshTable {
  // The rows are removed first because AddStdShaderNodes leaves a filled table as it is. Without
  // the removal the rows would keep the names they were given under an earlier string table.
  FreshTable() {
    EXPECT_TRUE(DEKesmireInterface::RemoveStdShaderNodes());
    EXPECT_TRUE(DEKesmireInterface::AddStdShaderNodes());
  }
  // The refill runs with no string table, whatever the test had loaded, so the next test starts
  // from the same names. The inner scope ends after the refill and puts the test's own table back
  // for its StringTable to unwind.
  ~FreshTable() {
    DEKesmireInterface::RemoveStdShaderNodes();
    StringTable none(nullptr);
    DEKesmireInterface::AddStdShaderNodes();
  }
};

// A missing row or descriptor comes back as readable text instead of a null pointer, so a failed
// comparison prints which kind had no row.
const char* ExternalName(const char* kind) {
  DEKesmireNodeCreationTableItem* row = Table().ItemByName(kind);
  return row && row->fDescriptor ? row->fDescriptor->fPluginName : "<no row>";
}

}  // namespace

// ---- the standard node table ----

TEST(KesmireStdNodes, SeventyFiveRowsInOrderOnce) {
  FreshTable fresh;
  EXPECT_EQ(Table().NumItems(), 75);
  EXPECT_TRUE(DEKesmireInterface::AddStdShaderNodes());
  EXPECT_EQ(Table().NumItems(), 75) << "a filled table stays as it is";
  // The sampled positions include both ends, 0 and 74. A row added or dropped in between shifts
  // the samples after it: one extra row behind "s" at 19 would push "skin2" off 33.
  const struct {
    long index;
    const char* name;
  } order[] = {{0, "object"}, {1, "dravo"}, {3, "fresnel_blend"}, {19, "s"}, {33, "skin2"}, {58, "image_map"},
               {64, "movie"}, {68, "gamma"}, {71, "volume"}, {72, "PhysicalSurface"}, {74, "compoundOutput"}};
  for (const auto& o : order) EXPECT_STREQ(Table().Item(o.index)->fName, o.name) << o.index;
  DEKesmireNodeCreationTableItem* gamma = Table().ItemByName("gamma");
  ASSERT_NE(gamma, nullptr);
  EXPECT_EQ(gamma->fDescriptor->fEvaluator, SMP_shadernode_gamma);
  EXPECT_STREQ(gamma->fDescriptor->fDescription, "ToDo Description");
  EXPECT_EQ(Table().ItemByName("volume")->fDescriptor->fEvaluator, SMP_shadernode_volume);

  // With one row present the 75 go after it.
  ASSERT_TRUE(DEKesmireInterface::RemoveStdShaderNodes());
  // The descriptor and the row around it belong to the test, not to the standard set. With this
  // one row present the next fill still appends, giving 1 + 75 = 76 rows and moving "object" from
  // index 0 to 1, so it is the standard rows that stop a second fill and not just a table that
  // isn't empty.
  auto* descriptor = new DEPluginShaderNode("custom", "Custom", "", 0, 4096, 0, nullptr, nullptr);
  DEKesmireNodeCreationTableItem plugin(descriptor);
  Table().AddItem(&plugin);
  DEKesmireInterface::AddStdShaderNodes();
  EXPECT_EQ(Table().NumItems(), 76);
  EXPECT_STREQ(Table().Item(1)->fName, "object");
  // Removing takes every row out but leaves the plug-in's row to its owner.
  EXPECT_TRUE(DEKesmireInterface::RemoveStdShaderNodes());
  EXPECT_EQ(Table().NumItems(), 0);
  EXPECT_EQ(Table().ItemByName("phong"), nullptr);
  // Creating a kind that has no row gives null instead of a default node, so callers have to check
  // the result.
  EXPECT_EQ(DEKesmireInterface::CreateShaderNode("phong"), nullptr);
  EXPECT_EQ(plugin.fDescriptor, descriptor);
  // Removal left the descriptor alone, so the test deletes it. The row's pointer is cleared
  // afterwards, so that no dangling pointer is left in it when it goes out of scope.
  delete descriptor;
  plugin.fDescriptor = nullptr;
  DEKesmireInterface::AddStdShaderNodes();
}

TEST(KesmireStdNodes, ExternalNamesWithAndWithoutStringResources) {
  {
    // The string table is switched off before FreshTable refills, since the names are settled
    // during the fill. Without resources a kind has either a built-in name or an empty one:
    // "skin2" still reads "Subsurface Skin" while "blender" is blank.
    StringTable none(nullptr);
    FreshTable fresh;
    const struct {
      const char* kind;
      const char* name;
    } cases[] = {{"object", ""},        {"dravo", "DravoSurface"},       {"blender", ""},
                 {"fresnel_blend", "fresnel_blend"}, {"skin2", "Subsurface Skin"}, {"polygonhair", "polygonhair"},
                 {"volume", "volume"},  {"PhysicalSurface", "PhysicalSurface"}, {"compound", "Compound"},
                 {"compoundOutput", "CompoundOutput"}, {"edge_blend", ""}};
    for (const auto& c : cases) EXPECT_STREQ(ExternalName(c.kind), c.name) << c.kind;
  }
  XMLStringRes table;
  ASSERT_TRUE(table.OpenResFile((std::string(DRAVO_TEST_DATA_DIR) + "/../../resources/Runtime/ui/languages.xml").c_str()));
  // Declaration order matters here. On leaving, FreshTable refills first, then the global pointer
  // is restored, and last the resource object is destroyed, so the global does not point at a dead
  // table.
  StringTable loaded(&table);
  FreshTable fresh;
  const struct {
    const char* kind;
    const char* name;
  } cases[] = {{"object", "Object"},       {"dravo", "DravoSurface"},     {"blender", "Blender"},
               {"fresnel_blend", "Fresnel Blend"}, {"compound", "Compound"}, {"gamma", "Gamma"}};
  for (const auto& c : cases) EXPECT_STREQ(ExternalName(c.kind), c.name) << c.kind;
  EXPECT_STREQ(Table().ItemByName("phong")->fDescriptor->MainCategoryName().c_str(), "Lighting");
  EXPECT_STREQ(Table().ItemByName("phong")->fDescriptor->SubCategoryName().c_str(), "Specular");
  EXPECT_STREQ(Table().ItemByName("noise")->fDescriptor->SubCategoryName().c_str(), "Other");
}

TEST(KesmireStdNodes, LightingKindsAndCreationByName) {
  DEKesmireInterface::AddStdShaderNodes();
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  std::unique_ptr<DEKesmireShaderNode> volume(DEKesmireInterface::CreateShaderNode("volume"));
  ASSERT_NE(volume, nullptr);
  // The current scene is process-wide, so it is saved here and put back once the kinds have been
  // checked. The same volume kind gives false with no current scene and true with one, so the
  // answer depends on the scene as well as on the node.
  DEScene* saved = DEScene::msCurrentScene;
  DEScene::msCurrentScene = nullptr;
  EXPECT_FALSE(DEKesmireInterface::IsLightingNode(volume.get())) << "no current scene";
  DEScene::msCurrentScene = &scene;
  // The kinds are asked about after the scene has set up its own interface; the call reports
  // success as 0.
  ASSERT_EQ(scene.InitKesmireInterface(), 0);
  const struct {
    const char* kind;
    bool lighting;
  } cases[] = {{"volume", true},           {"sphere_map", true}, {"ks_microfacet", true}, {"dravo", false},
               {"PhysicalSurface", false}, {"image_map", false}, {"fresnel", false}};
  for (const auto& c : cases) {
    std::unique_ptr<DEKesmireShaderNode> node(DEKesmireInterface::CreateShaderNode(c.kind));
    ASSERT_NE(node, nullptr) << c.kind;
    EXPECT_EQ(DEKesmireInterface::IsLightingNode(node.get()), c.lighting) << c.kind;
  }
  EXPECT_FALSE(DEKesmireInterface::IsLightingNode(nullptr));
  DEScene::msCurrentScene = saved;
  std::unique_ptr<DEKesmireShaderNode> s(DEKesmireInterface::CreateShaderNode("s"));
  ASSERT_NE(s, nullptr);
  // The u coordinate is registered under "s", so the class name and the lookup name differ. Asking
  // for "u" finds no row.
  EXPECT_NE(dynamic_cast<DEKesmireShaderNode_u_Texture_Coordinate*>(s.get()), nullptr);
  EXPECT_EQ(DEKesmireInterface::CreateShaderNode("u"), nullptr);
}

// ---- classic materials into trees ----

namespace {

// An interface without a scene but with a world, which is what the material calls need to do any
// work. The table is filled before the world is made. The world pointer is the one InitWorld
// returned at construction; after another InitWorld it has to be read again through front.World().
struct Front {
  Front() : front(nullptr) {
    DEKesmireInterface::AddStdShaderNodes();
    world = front.InitWorld();
  }
  DEKesmireInterface front;
  TR_World* world;
};

// A material whose shader trees go with it, as a scene's do.
struct Material : MEMaterial {
  // The trees hang on the layers through fShaderTree. This destructor body runs before the base
  // class is destroyed, so the layers are still there to be walked.
  ~Material() override { DEDeleteMaterialTrees(this); }
};

// Gives null both for a layer that does not exist and for a layer without a tree. The cast is
// unchecked, so fShaderTree has to hold a DEKesmireShaderTree. The tree stays the material's.
DEKesmireShaderTree* TreeOf(MEMaterial& m, long layer = 0) {
  return m.Layer(layer) ? static_cast<DEKesmireShaderTree*>(m.Layer(layer)->fShaderTree) : nullptr;
}

// For a colour the three numbers are red, green and blue. A value input keeps its value in the
// first and its range in the other two, so Roughness reads as the value, then 0 and 100. A null
// input ends this helper but not the test that called it.
void ExpectTriple(DEKesmireInput* in, float a, float b, float c) {
  ASSERT_NE(in, nullptr);
  EXPECT_FLOAT_EQ(in->fValues[0], a);
  EXPECT_FLOAT_EQ(in->fValues[1], b);
  EXPECT_FLOAT_EQ(in->fValues[2], c);
}

}  // namespace

TEST(KesmireMaterials, ClassicMaterialBecomesOneSurfaceNode) {
  Front f;
  ASSERT_NE(f.world, nullptr);
  // Roughness is the reciprocal of the exponent: 40 gives 0.025 and 0.5 gives 2. The exponents
  // 0.01 and 0 both give the fixed 0.02, which keeps a zero from being divided by and 0.01 from
  // turning into a roughness of 100.
  const struct {
    float exponent, roughness;
  } cases[] = {{40.0f, 1.0f / 40.0f}, {0.01f, 0.02f}, {0.0f, 0.02f}, {0.5f, 2.0f}};
  for (const auto& c : cases) {
    Material m;
    m.fKdColor = MEMaterialColor4{0.8f, 0.5f, 0.25f, 0.9f};
    m.fKsColor = MEMaterialColor4{0.1f, 0.2f, 0.3f, 0.7f};
    m.fNsExponent = c.exponent;
    m.fTMin = 0.25f;
    // This flag has to arrive as 1 in ReflectionLiteMult while ReflectionKdMult stays 0, so
    // swapping the two switches would be noticed.
    m.fFlags |= MEMaterial::kReflectThruLights;
    // The test makes no layer itself, yet layer 0 carries a tree after the call.
    f.front.UpdateShaderTreeFromDravoMtl(&m, false, nullptr);
    DEKesmireShaderTree* tree = TreeOf(m);
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(tree->NumNodes(), 1);
    // The L suffix makes the argument a long index, distinct from the form of Node that looks a
    // node up by name. The same goes for the other calls here with 0L, 1L and 2L.
    DEKesmireShaderNode* surface = tree->Node(0L);
    // A node has two names. The component name is its kind in the creation table, and the internal
    // name is what tree lookups such as Node("DravoSurface", false) search for.
    EXPECT_STREQ(surface->ComponentName(), "dravo");
    EXPECT_STREQ(surface->InternalName(), "DravoSurface");
    EXPECT_EQ(surface->LocX(), 10);
    EXPECT_EQ(surface->LocY(), 10);
    EXPECT_EQ(tree->RootNode(BRenderEngines::kScanline, false), surface);
    ExpectTriple(surface->InputByInternalName("Roughness"), c.roughness, 0, 100);
    ExpectTriple(surface->InputByInternalName("Diffuse_Color"), 0.8f, 0.5f, 0.25f);
    // The fourth component of each classic colour is split off into an input of its own: 0.9 from
    // fKdColor becomes Diffuse_Value and 0.7 from fKsColor becomes Highlight_Value.
    EXPECT_FLOAT_EQ(surface->InputByInternalName("Diffuse_Value")->fValues[0], 0.9f);
    EXPECT_FLOAT_EQ(surface->InputByInternalName("Highlight_Value")->fValues[0], 0.7f);
    EXPECT_FLOAT_EQ(surface->InputByInternalName("Transparency_Min")->fValues[0], 0.25f);
    ExpectTriple(surface->InputByInternalName("ReflectionLiteMult"), 1, 0, 1);
    ExpectTriple(surface->InputByInternalName("ReflectionKdMult"), 0, 0, 1);
    EXPECT_EQ(m.fShaderDirty, 1);
    // Brought up to date again, the same node takes the new colour.
    m.fKdColor.r = 0.1f;
    // The surface pointer was taken before this update, so reading 0.1 through it shows that the
    // node was kept and written to, not replaced. Links into the node therefore survive an update.
    f.front.UpdateShaderTreeFromDravoMtl(&m, false, nullptr);
    ASSERT_EQ(tree->NumNodes(), 1);
    EXPECT_FLOAT_EQ(surface->InputByInternalName("Diffuse_Color")->fValues[0], 0.1f);
    m.fKdColor.g = 0.75f;
    // Carries a changed colour into the existing surface node without the full update: green goes
    // from 0.5 to 0.75.
    f.front.UpdateColorFromDravo(&m);
    EXPECT_FLOAT_EQ(surface->InputByInternalName("Diffuse_Color")->fValues[1], 0.75f);
  }
  // Nothing happens without a world.
  DEKesmireInterface idle(nullptr);
  Material m;
  idle.UpdateShaderTreeFromDravoMtl(&m, false, nullptr);
  EXPECT_EQ(TreeOf(m), nullptr);
}

TEST(KesmireMaterials, RootKindsFollowTheOwner) {
  // The scene outlives the interface: the interface's holders live in it.
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  Front f;
  DELight light(DESceneObject::kLight, &scene, nullptr);
  DEActor3D prop(DESceneObject::kProp, &scene, nullptr);
  // The interface makes its own background holder.
  f.front.UpdateBGShaderFromDravo();
  ASSERT_NE(f.front.BackgroundHolder(), nullptr);
  DEActor3D& background = *f.front.BackgroundHolder();
  // No owner gives an empty kind here, although UpdateShaderTreeFromDravoMtl builds a "dravo"
  // surface when its owner is null. Code that asks for the kind has to deal with the empty string
  // itself.
  EXPECT_STREQ(f.front.ActorToRootNodeType(nullptr).c_str(), "");
  EXPECT_STREQ(f.front.ActorToRootNodeType(&light).c_str(), "light");
  EXPECT_STREQ(f.front.ActorToRootNodeType(&prop).c_str(), "dravo");
  EXPECT_STREQ(f.front.ActorToRootNodeType(&background).c_str(), "background");
}

TEST(KesmireMaterials, LightTreeSharesTheLightsChannels) {
  Front f;
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  DELight light(DESceneObject::kLight, &scene, nullptr);
  const struct {
    const char* name;
    int code;
    float value;
  } channels[] = {{"RED", 23, 0.5f}, {"GREEN", 24, 0.25f}, {"BLUE", 25, 1.0f}, {"INTENSITY", 29, 0.8f}};
  // Filled in the order of the table above, so made[0] to made[2] are red, green and blue and
  // made[3] is the intensity. The link checks below rely on that order.
  DEParm* made[4] = {};
  for (int i = 0; i < 4; ++i) {
    made[i] = DEMakeChannel(108, &light, channels[i].name, channels[i].code, channels[i].value, 0.01f, 0);
    ASSERT_NE(made[i], nullptr);
    made[i]->SetMinValue(0.0f);
    // The upper limit of 5 differs from the 10 shown by the Intensity input. Finding 5 on the
    // colour's green channel later shows that the range was taken from the light's channel.
    made[i]->SetMaxValue(5.0f);
    light.AddParm(made[i], false);
  }
  Material m;
  m.CreateNewLayer("Base", "Base");
  f.front.UpdateShaderTreeFromDravoMtl(&m, false, &light);
  DEKesmireShaderTree* tree = TreeOf(m);
  ASSERT_NE(tree, nullptr);
  DEKesmireShaderNode* node = tree->Node("Light", false);
  ASSERT_NE(node, nullptr);
  EXPECT_STREQ(node->ComponentName(), "light");
  EXPECT_EQ(tree->RootNode(BRenderEngines::kScanline, false), node);
  ExpectTriple(node->InputByInternalName("Intensity"), 0.8f, -1, 10);
  ExpectTriple(node->InputByInternalName("Color"), 0.5f, 0.25f, 1.0f);
  DEKesmireInput* color = node->InputByInternalName("Color");
  DEKesmireInput* intensity = node->InputByInternalName("Intensity");
  ASSERT_TRUE(color->ParmR() && color->ParmG() && color->ParmB());
  ASSERT_NE(intensity->ParmR(), nullptr);
  EXPECT_EQ(intensity->ParmG(), nullptr) << "a value input has one channel";
  // The link is held at both ends: the input's channel points to the light's and the light's
  // points back. Code that replaces either one has to mend the other.
  EXPECT_EQ(color->ParmR()->LinkedParm(), made[0]);
  EXPECT_EQ(made[0]->LinkedParm(), color->ParmR());
  EXPECT_EQ(made[3]->LinkedParm(), intensity->ParmR());
  EXPECT_FLOAT_EQ(color->ParmG()->MaxValue(), 5.0f);
  // Updating again makes no second set of channels.
  DEKesmireShaderNodeParm* red = color->ParmR();
  // The light's channels are already linked at this point. The update has to find that out and
  // leave them, or the pointers held by the light would refer to channels no longer in use.
  f.front.UpdateMaterial(&m, false, &light);
  EXPECT_EQ(color->ParmR(), red);
  EXPECT_EQ(HookupLightParms(nullptr, nullptr), -1);
}

TEST(KesmireMaterials, AnimatedInputsGetChannelsOnceAndHideThem) {
  Front f;
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  DEActor3D prop(DESceneObject::kProp, &scene, nullptr);
  Material m;
  m.CreateNewLayer("Base", "Base");
  f.front.UpdateShaderTreeFromDravoMtl(&m, false, &prop);
  DEKesmireShaderNode* surface = TreeOf(m)->Node("DravoSurface", false);
  ASSERT_NE(surface, nullptr);
  DEKesmireInput* colour = surface->InputByInternalName("Diffuse_Color");
  DEKesmireInput* value = surface->InputByInternalName("Roughness");
  // Turning animation on makes the channels the input needs: a colour gets three, a value input
  // gets the first alone.
  EXPECT_EQ(SetInputAnimStatus(true, colour), 0);
  EXPECT_EQ(SetInputAnimStatus(true, value), 0);
  ASSERT_TRUE(colour->ParmR() && colour->ParmG() && colour->ParmB());
  ASSERT_NE(value->ParmR(), nullptr);
  EXPECT_EQ(value->ParmG(), nullptr);
  EXPECT_FLOAT_EQ(value->ParmR()->MaxValue(), 100.0f) << "a value input's range is its own";
  DEKesmireShaderNodeParm* red = colour->ParmR();
  EXPECT_EQ(SetInputAnimStatus(true, colour), 0);
  EXPECT_EQ(colour->ParmR(), red) << "made once";
  EXPECT_EQ(SetInputAnimStatus(false, colour), 0);
  EXPECT_EQ(colour->ParmR(), red) << "hidden, not deleted";
  // Bit 0x400 marks a hidden channel. Turning animation off sets it and turning it on again clears
  // it, with the same channel object throughout, so pointers to it stay good.
  EXPECT_NE(red->Flags() & 0x400u, 0u);
  EXPECT_EQ(SetInputAnimStatus(true, colour), 0);
  EXPECT_EQ(red->Flags() & 0x400u, 0u);
  EXPECT_EQ(SetInputAnimStatus(true, nullptr), -1);
  // An input that stands alone, outside any node, is refused with -1 in the same way as null.
  DEKesmireInput loose;
  EXPECT_EQ(SetInputAnimStatus(true, &loose), -1);
}

// ---- textures into world slots ----

namespace {

struct Textures {
  // The list is initialised before the handler becomes the global one, so code that looks through
  // the global finds it ready. The previous handler is saved in the initialiser, before the body
  // overwrites the pointer.
  Textures() : handler(nullptr), saved(gTextureHandler) {
    handler.InitializeTextureList();
    gTextureHandler = &handler;
  }
  // The global is put back in the destructor body, which runs before the handler member is
  // destroyed, so it does not point at a handler being torn down.
  ~Textures() { gTextureHandler = saved; }
  // Gives the record an engine map of its own (the record frees it).
  static TR_pixMap* GiveEngineMap(DEMapInfo* record) {
    // The block comes from the platform allocator because the record frees it. It is zeroed, so
    // its data pointer is null and its bounds are empty, which is enough for it to be bound as a
    // map without a picture being read.
    auto* map = static_cast<TR_pixMap*>(TR_platform_calloc(nullptr, 1, sizeof(TR_pixMap)));
    record->SetKesmirePixMap(map);
    return map;
  }
  DETextureHandler handler;
  DETextureHandler* saved;
};

}  // namespace

TEST(KesmireTextures, ResolvingRegistersBindsAndReusesSlots) {
  Front f;
  Textures t;
  char out[2048];
  // Bad arguments give -1: the name NO_MAP, no output buffer and no world.
  EXPECT_EQ(DravoKesmireTextureLoadProc(f.world, "NO_MAP", true, out, false), -1);
  EXPECT_EQ(DravoKesmireTextureLoadProc(f.world, "/maps/wood.jpg", true, nullptr, false), -1);
  EXPECT_EQ(DravoKesmireTextureLoadProc(nullptr, "/maps/wood.jpg", true, out, false), -1);
  // Not loading: the file is only registered.
  const long before = t.handler.NumImageMaps();
  // The result is 0 here because nothing was bound, so with loading off a 0 does not mean slot 0.
  // The path is still written to the output buffer.
  EXPECT_EQ(DravoKesmireTextureLoadProc(f.world, "/maps/wood.jpg", false, out, false), 0);
  EXPECT_STREQ(out, "/maps/wood.jpg");
  EXPECT_EQ(t.handler.NumImageMaps(), before + 1);
  // Texture indexes count from 1, so the newest record sits at the old count plus one, which is
  // also the new count.
  DEMapInfo* record = t.handler.GetTextureByIndex(static_cast<unsigned long>(before + 1));
  ASSERT_NE(record, nullptr);
  // Loading with nothing to bind gives -1, never a handler index.
  EXPECT_EQ(DravoKesmireTextureLoadProc(f.world, "/maps/wood.jpg", true, out, false), -1);
  // With an engine map the texture takes the next free slot.
  const int count = f.world->textureCount;
  TR_pixMap* engineMap = Textures::GiveEngineMap(record);
  // The slot is the old textureCount and the count then goes up by one: with 3 textures in the
  // world the new one gets slot 3 and the count becomes 4.
  const int slot = DravoKesmireTextureLoadProc(f.world, "/maps/wood.jpg", true, out, false);
  EXPECT_EQ(slot, count);
  EXPECT_EQ(f.world->textureCount, count + 1);
  // The world frees its slots after a frame: the slot holds its own copy.
  ASSERT_NE(f.world->textures[slot], nullptr);
  EXPECT_NE(f.world->textures[slot], engineMap);
  EXPECT_EQ(record->KesmirePixMap(), engineMap);
  EXPECT_EQ(record->KesmireIndex(), slot) << "the record keeps its slot";
  // Bound already: the slot, without touching the world.
  TR_pixMap* first = f.world->textures[slot];
  // The name differs from the registered one in case alone, and it still finds the same record and
  // slot. Names are matched without regard to case.
  EXPECT_EQ(DravoKesmireTextureLoadProc(f.world, "/MAPS/WOOD.JPG", true, out, false), slot);
  EXPECT_EQ(f.world->textures[slot], first);
  // Forced: bound again into the same slot.
  EXPECT_EQ(DravoKesmireTextureLoadProc(f.world, "/maps/wood.jpg", true, out, true), slot);
  EXPECT_NE(f.world->textures[slot], nullptr);
  EXPECT_EQ(f.world->textureCount, count + 1);
}

TEST(KesmireTextures, LoadingAFileBindsTheRecordsOwnEngineMap) {
  Front f;
  Textures t;
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  t.handler.SetScene(&scene);
  testsupport::TempFolder folder;
  const std::string path = folder.File("panel.png");
  std::filesystem::copy_file(std::string(DRAVO_TEST_DATA_DIR) + "/textures/wood.png", path);
  char out[2048];
  const int slot = DravoKesmireTextureLoadProc(f.world, path.c_str(), true, out, false);
  ASSERT_GE(slot, 0);
  // The lookup gives a pointer to the place that holds the record pointer, so both levels are
  // checked before use.
  DEMapInfo** holder = t.handler.GetTextureByName(path.c_str());
  ASSERT_TRUE(holder && *holder);
  DEMapInfo* record = *holder;
  // The handler loaded the pixels; the slot holds a copy of the record's
  // engine map.
  const TR_pixMap* own = record->KesmirePixMap();
  ASSERT_NE(own, nullptr);
  ASSERT_NE(own->data, nullptr);
  EXPECT_GT(own->bounds.right, 0.0f);
  const TR_pixMap* bound = f.world->textures[slot];
  ASSERT_NE(bound, nullptr);
  EXPECT_NE(bound, own);
  ASSERT_NE(bound->data, nullptr);
  // The pixels are copied as well as the map around them. If the slot shared the record's pixels,
  // freeing the world's slots after a frame would leave the record with dead data.
  EXPECT_NE(bound->data, own->data);
  EXPECT_EQ(bound->flags, own->flags);
  EXPECT_EQ(bound->rowBytes, own->rowBytes);
  EXPECT_FLOAT_EQ(bound->bounds.bottom, own->bounds.bottom);
  // The bottom bound is a float that serves as the number of rows. Row bytes times rows covers the
  // whole pixel block, including any padding at the end of a row.
  EXPECT_EQ(memcmp(bound->data, own->data, static_cast<size_t>(own->rowBytes) * static_cast<size_t>(own->bounds.bottom)), 0);
  EXPECT_EQ(record->KesmireIndex(), slot);
  ASSERT_NE(f.world->texturePaths[slot], nullptr);
  EXPECT_STREQ(f.world->texturePaths[slot], record->FullPath());
  // Asked again under another case: the same slot, nothing new in the world.
  const int count = f.world->textureCount;
  std::string upper = path;
  // Puts the file name alone into upper case, so ".../panel.png" becomes ".../PANEL.PNG" and the
  // folder part keeps its case.
  for (size_t i = upper.rfind('/') + 1; i < upper.size(); ++i) upper[i] = static_cast<char>(toupper(upper[i]));
  EXPECT_EQ(DravoKesmireTextureLoadProc(f.world, upper.c_str(), true, out, false), slot);
  EXPECT_EQ(f.world->textures[slot], bound);
  // Forced: a fresh copy in the same slot, the old one released.
  EXPECT_EQ(DravoKesmireTextureLoadProc(f.world, path.c_str(), true, out, true), slot);
  EXPECT_EQ(f.world->textureCount, count);
  ASSERT_NE(f.world->textures[slot], nullptr);
  // A slot of a world that was cleared is not trusted: the next free one.
  f.front.InitWorld();
  EXPECT_EQ(record->KesmireIndex(), -1);
  const int again = DravoKesmireTextureLoadProc(f.front.World(), path.c_str(), true, out, false);
  ASSERT_GE(again, 0);
  EXPECT_LT(again, f.front.World()->textureCount);
  EXPECT_NE(f.front.World()->textures[again], nullptr);
}

TEST(KesmireTextures, MaterialUpdateResolvesImageNodesAndKeepsDisplacementBounds) {
  Front f;
  Textures t;
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  DEActor3D prop(DESceneObject::kProp, &scene, nullptr);
  Material m;
  m.CreateNewLayer("Base", "Base");
  f.front.UpdateShaderTreeFromDravoMtl(&m, false, &prop);
  DEKesmireShaderTree* tree = TreeOf(m);
  DEKesmireShaderNode* surface = tree->Node("DravoSurface", false);
  DEKesmireShaderNode* image = DEKesmireInterface::CreateShaderNode("image_map");
  ASSERT_TRUE(surface && image);
  tree->AddNode(image);
  image->InputByInternalName("Image_Source")->SetTheString("/maps/stone.png");
  // Links the surface's colour to the image node, so the update meets an image that feeds the
  // surface as well as the noise node, which is linked further down.
  surface->InputByInternalName("Diffuse_Color")->SetNodeOutputViaIncomingNode(image);
  DEKesmireShaderNode* noise = DEKesmireInterface::CreateShaderNode("noise");
  tree->AddNode(noise);

  // A linked displacement raises the bound; an unlinked one leaves it.
  prop.RenderAttributes().displacementBounds = 0.3f;
  DEKesmireInput* displacement = surface->InputByInternalName("Displacement");
  // The value 0.1 is set while the input has no incoming node, so the prop's bound stays 0.3. Once
  // noise is linked and the value is 0.6, the bound follows it up to 0.6.
  displacement->SetValue(0.1f);
  f.front.UpdateMaterial(&m, false, &prop);
  EXPECT_FLOAT_EQ(prop.RenderAttributes().displacementBounds, 0.3f);
  displacement->SetNodeOutputViaIncomingNode(noise);
  displacement->SetValue(0.6f);
  f.front.UpdateMaterial(&m, false, &prop);
  EXPECT_FLOAT_EQ(prop.RenderAttributes().displacementBounds, 0.6f);

  // Registered only: slot 0 and the path kept; a failed bind clears the flag.
  DEKesmireInput* source = image->InputByInternalName("Image_Source");
  ExpectTriple(source, 0, 0, 0);
  EXPECT_STREQ(source->GetTheString(), "/maps/stone.png");
  // The second argument asks for the textures to be bound, where the earlier updates just
  // registered them. This picture cannot be bound, so the first value becomes -1, and the cleared
  // fStringChanged keeps later updates from trying the same name again.
  f.front.UpdateMaterial(&m, true, &prop);
  ExpectTriple(source, -1, 0, 0);
  EXPECT_EQ(source->fStringChanged, 0);
  EXPECT_NE(tree->RenderTree(), nullptr) << "the tree is flattened for the world";
  // The node takes the evaluator the world has for its kind.
  EXPECT_EQ(image->fEvaluator, SMP_shadernode_image);
  // The tree goes with this call, so the tree, image, surface and source pointers must not be used
  // after it.
  f.front.ClearMaterial(&m);
  EXPECT_EQ(TreeOf(m), nullptr);
}

// Classic map lines naming pictures in a folder beside the scene
// ("maps/oak.png"), registered while the content folder is another one:
// each map node names its own file beside the scene. A name that is there
// in neither folder keeps its content-folder path and is not marked
// missing, so that it is still looked for when the scene's textures load.
TEST(KesmireTextures, ClassicMapsOfPicturesInAFolderBesideTheSceneNameThoseFiles) {
  Front f;
  Textures t;
  testsupport::TempFolder scene, content;
  const std::string oak = scene.File("maps/oak.png"), pores = scene.File("maps/pores.png");
  std::filesystem::create_directories(scene.File("maps"));
  std::filesystem::copy_file(std::string(DRAVO_TEST_DATA_DIR) + "/textures/wood.png", oak);
  std::filesystem::copy_file(std::string(DRAVO_TEST_DATA_DIR) + "/textures/bumps16.png", pores);
  // The scene folder has to be set before the maps are registered, because the names are relative
  // and the content folder is passed as the other place to look. Although content is passed in,
  // "maps/oak.png" resolves to the file beside the scene.
  DESetSceneFolderForGeometry(scene.Path().c_str());
  struct Map {
    long index;
    std::string want;
  };
  const Map texture{t.handler.AddTextureMap("maps/oak.png", content.Path().c_str()), oak};
  const Map bump{t.handler.AddTextureMap("maps/pores.png", content.Path().c_str()), pores};
  const Map later{t.handler.AddTextureMap("maps/later.png", content.Path().c_str()), content.File("maps/later.png")};
  // Pictures registered in a fresh list get indexes from 2 upwards. This is checked before the
  // indexes go into the material, where a lower number would not stand for one of these pictures.
  for (const Map& map : {texture, bump, later}) ASSERT_GE(map.index, 2);
  Material m;
  m.fTextureMapIndex = m.fSpecularMapIndex = static_cast<int32_t>(texture.index);
  m.fBumpMapIndex = static_cast<int32_t>(bump.index);
  m.fReflectionMapIndex = static_cast<int32_t>(later.index);
  f.front.UpdateShaderTreeFromDravoMtl(&m, false, nullptr);
  DESetSceneFolderForGeometry(nullptr);
  DEKesmireShaderTree* tree = TreeOf(m);
  ASSERT_NE(tree, nullptr);
  DEKesmireShaderNode* surface = tree->Node("DravoSurface", false);
  ASSERT_NE(surface, nullptr);
  // The reflection picture is one link further away than the other two: the surface takes its
  // reflection from Sphere_Map, and Sphere_Map takes its Color from the image node. That is why
  // the reflection case starts from the sphere.
  DEKesmireShaderNode* sphere = tree->Node("Sphere_Map", false);
  ASSERT_NE(sphere, nullptr);
  const struct {
    const char* what;
    DEKesmireShaderNode* node;
    const Map& map;
  } cases[] = {{"texture", surface->InputByInternalName("Diffuse_Color")->IncomingNode(false), texture},
               {"bump", surface->InputByInternalName("Gradient_Bump")->IncomingNode(false), bump},
               {"reflection", sphere->InputByInternalName("Color")->IncomingNode(false), later}};
  for (const auto& c : cases) {
    ASSERT_NE(c.node, nullptr) << c.what;
    EXPECT_EQ(std::string(c.node->InputByInternalName("Image_Source")->GetTheString()), c.map.want) << c.what;
  }
  EXPECT_EQ(t.handler.GetTextureByIndex(static_cast<unsigned long>(later.index))->State(), DEMapInfo::kUnresolved);
}

TEST(KesmireTextures, MaterialTextureMapAddsAnImageNode) {
  Front f;
  Textures t;
  Material m;
  BPath path("/maps/brick.png", BPath::kPosixPath, nullptr);
  // Each missing part has a code of its own: -1 for the path, -2 for the material and, at the end
  // of the test, -3 for the texture handler.
  EXPECT_EQ(DESetMaterialTextureMap(&m, nullptr, nullptr, false), -1);
  EXPECT_EQ(DESetMaterialTextureMap(nullptr, nullptr, &path, false), -2);
  f.front.UpdateShaderTreeFromDravoMtl(&m, false, nullptr);
  char label[] = "bricks";
  EXPECT_EQ(DESetMaterialTextureMap(&m, label, &path, true), 0);
  EXPECT_GE(m.fTextureMapIndex, 2);
  EXPECT_STREQ(m.fTextureLabel.c_str(), "bricks");
  EXPECT_FLOAT_EQ(m.fKsColor.r, 0.0f);
  DEKesmireShaderTree* tree = TreeOf(m);
  ASSERT_EQ(tree->NumNodes(), 2);
  DEKesmireShaderNode* image = tree->Node(1L);
  EXPECT_STREQ(image->ComponentName(), "image_map");
  // The three numbers tell the states of an image source apart. This call leaves -1 in all three,
  // an update that just registers the file leaves 0, 0, 0, a failed bind leaves -1, 0, 0, and a
  // successful bind writes the slot into all three.
  ExpectTriple(image->InputByInternalName("Image_Source"), -1, -1, -1);
  EXPECT_EQ(tree->Node("DravoSurface", false)->InputByInternalName("Diffuse_Color")->IncomingNode(false), image);
  // The handler is taken away to reach the third error code. The destructor of Textures puts the
  // earlier handler back, so nothing needs restoring here.
  gTextureHandler = nullptr;
  EXPECT_EQ(DESetMaterialTextureMap(&m, nullptr, &path, false), -3);
}

// ---- compound nodes ----

namespace {

// Returns the node it was given so that creating and naming fit in one expression. The name
// matters, because it becomes the prefix of whatever the compound exposes, as in "Blend:" or
// "image_map:".
DEKesmireShaderNode* Named(DEKesmireShaderNode* node, const char* name) {
  node->SetInternalName(name);
  return node;
}

}  // namespace

TEST(KesmireCompound, NewCompoundHasOnlyItsOutputNode) {
  DEKesmireShaderNode_Compound compound(nullptr);
  EXPECT_EQ(compound.NumInputs(), 0);
  EXPECT_EQ(compound.NumOutputs(), 0);
  ASSERT_NE(compound.CompoundTree(), nullptr);
  ASSERT_EQ(compound.CompoundTree()->NumNodes(), 1);
  DEKesmireShaderNode_CompoundOutput* outputs = compound.CompoundOutputNode();
  ASSERT_NE(outputs, nullptr);
  EXPECT_EQ(outputs->LocX(), 10);
  EXPECT_EQ(outputs->LocY(), 10);
  EXPECT_EQ(outputs->ParentCompoundNode(), &compound);
  // The tree already holds one node, but the output node is not counted as contained, so a new
  // compound reports 0.
  EXPECT_EQ(compound.NumContainedNodes(), 0);
  EXPECT_STREQ(compound.InternalName(), "compound");
  EXPECT_EQ(compound.Organizer()->fX, 300);
  EXPECT_EQ(compound.Organizer()->fY, 10);
}

TEST(KesmireCompound, ExposedInputsAndOutputs) {
  DEKesmireShaderTree outer(nullptr);
  auto* compound = new DEKesmireShaderNode_Compound(nullptr);
  outer.AddNode(compound);
  DEKesmireShaderNode* image = Named(new DEKesmireShaderNode_Image_Map(nullptr), "image_map");
  DEKesmireShaderNode* blend = Named(new DEKesmireShaderNode_DravoSurface(nullptr), "Blend");
  compound->CompoundTree()->AddNode(image);
  compound->CompoundTree()->AddNode(blend);
  DEKesmireInputsOrganizer* organizer = compound->Organizer();

  DEKesmireInput* exposed = nullptr;
  // A nonzero result means the entry was added. The second argument receives the input created on
  // the compound itself, which is a separate object from the inner input it stands for.
  // InputInSubTreeInCompoundNode leads from the shown one back to the inner one.
  EXPECT_NE(organizer->AppendExposedInput(blend->Input(0), &exposed), 0);
  ASSERT_NE(exposed, nullptr);
  EXPECT_EQ(organizer->AppendExposedInput(blend->Input(0), nullptr), 0) << "exposed once";
  EXPECT_EQ(compound->NumInputs(), 1);
  EXPECT_EQ(std::string(exposed->GetInternalName()), std::string("Blend:") + blend->Input(0)->GetInternalName());
  EXPECT_EQ(organizer->FindExposedInputIndex(exposed->GetInternalName()), 0);
  EXPECT_EQ(InputInSubTreeInCompoundNode(exposed), blend->Input(0));
  // Adds inputs 1 to 4 behind input 0, so entry n stands for blend input n. The moves below are
  // read against that starting order.
  for (int i = 1; i < 5; ++i) ASSERT_NE(organizer->AppendExposedInput(blend->Input(i), nullptr), 0);
  EXPECT_EQ(organizer->MoveExposedInput(2, 2), 1);
  EXPECT_EQ(organizer->InputInSubTree(2), blend->Input(2));
  EXPECT_EQ(organizer->MoveExposedInput(0, 5), 0);
  // The target comes first and the source second: entry 4 is taken out and put at the front,
  // turning 0 1 2 3 4 into 4 0 1 2 3. The first exposed input therefore ends up at position 1.
  // Moving to or from 5 fails, as five entries end at 4.
  EXPECT_EQ(organizer->MoveExposedInput(0, 4), 1);
  EXPECT_EQ(organizer->InputInSubTree(0), blend->Input(4));
  EXPECT_EQ(compound->Input(0), exposed) << "the node's inputs do not move";
  // A move reorders the entries and not the node's inputs. Until this call brings them into line,
  // an index into the entries and the same index into the compound's inputs can mean different
  // things.
  organizer->UpdateCompoundNode();
  ASSERT_EQ(compound->NumInputs(), 5);
  EXPECT_EQ(compound->Input(1), exposed) << "rebuilt in entry order";
  // Position 9 lies past the end of the five entries, so the insertion is refused with 0 and the
  // entries stay as they were.
  EXPECT_EQ(organizer->InsertExposedInput(9, image->Input(0), nullptr), 0);
  EXPECT_NE(organizer->InsertExposedInput(0, image->Input(0), nullptr), 0);
  EXPECT_EQ(organizer->InputInSubTree(0), image->Input(0));

  DEKesmireShaderNode_CompoundOutput* outputs = compound->CompoundOutputNode();
  DEKesmireOutput* color = image->Output(0L);
  ASSERT_NE(color, nullptr);
  color->fInternalName = "Color";
  // The shown name is made from the inner node's name and the output's name, "image_map" and
  // "Color". The display name is taken from the node alone.
  DEKesmireOutput* shown = outputs->NewExposedOutput(color);
  ASSERT_NE(shown, nullptr);
  EXPECT_STREQ(shown->fInternalName.c_str(), "image_map:Color");
  EXPECT_STREQ(shown->fDisplayName.c_str(), image->fDisplayName.c_str());
  EXPECT_EQ(ExposedOutputOnCompoundNode(color), shown);
  // A stub is an output with no inner source, and its linked input starts out white.
  DEKesmireOutput* stub = outputs->AddExposedOutputStub("Extra");
  ASSERT_NE(stub, nullptr);
  ExpectTriple(stub->fLinkedInput, 1, 1, 1);
  EXPECT_EQ(compound->NumOutputs(), 2);
  EXPECT_TRUE(outputs->MoveExposedOutput(0, 1));
  EXPECT_EQ(compound->Output(0L), stub);
  // Each exposed output pairs an output on the compound with an input on the output node. Moving
  // or deleting has to treat both lists alike, or the outputs would show the wrong inner values.
  EXPECT_EQ(outputs->Input(0), stub->fLinkedInput);
  // The stub stands first after the move, so this deletes the stub and the image's output moves
  // back to index 0. The stub pointer is dead from here on.
  EXPECT_TRUE(outputs->DeleteExposedOutput(0L));
  EXPECT_EQ(compound->NumOutputs(), 1);
  EXPECT_EQ(outputs->NumInputs(), 1);
  EXPECT_EQ(compound->Output(0L), shown);
  EXPECT_FALSE(outputs->DeleteExposedOutput(7L));

  // An output node in a tree without a compound moves its inputs alone.
  DEKesmireShaderTree loose(nullptr);
  auto* lone = new DEKesmireShaderNode_CompoundOutput(nullptr);
  loose.AddNode(lone);
  lone->CreateInput("a", SMP_InputColor, 1, 1, 1, "a");
  lone->CreateInput("b", SMP_InputColor, 1, 1, 1, "b");
  // With no compound around the output node there is nowhere to put the shown output, so the stub
  // is refused with null. Moving inputs still works, within the range of the two that exist.
  EXPECT_EQ(lone->AddExposedOutputStub("x"), nullptr);
  EXPECT_TRUE(lone->MoveExposedOutput(0, 1));
  EXPECT_STREQ(lone->Input(0)->GetInternalName(), "b");
  EXPECT_FALSE(lone->MoveExposedOutput(0, 2));
}

TEST(KesmireCompound, FlatteningNumbersInnerNodesAndNamesTheOuterCompound) {
  DEKesmireShaderNode_Compound outer(nullptr);
  auto* phong = new DEKesmireShaderNode_Phong(nullptr);
  auto* inner = new DEKesmireShaderNode_Compound(nullptr);
  inner->CompoundTree()->AddNode(new DEKesmireShaderNode_Clay(nullptr));
  inner->CompoundTree()->AddNode(new DEKesmireShaderNode_DravoSurface(nullptr));
  outer.CompoundTree()->AddNode(phong);
  outer.CompoundTree()->AddNode(inner);
  // The count is of render records, not of tree nodes. The output node counts for nothing, clay
  // for one and the surface for two, its object and dravo records, which makes 3. The outer
  // compound adds phong and arrives at 4.
  EXPECT_EQ(inner->NumContainedNodes(), 3);
  EXPECT_EQ(outer.NumContainedNodes(), 4);
  // Numbering goes down through the nested trees in order: phong takes 10, clay 11 and the surface
  // starts at 12. The compounds have no record of their own and keep -1. In the inner tree the
  // numbered nodes begin at index 1, since node 0 is the output node.
  outer.SetIndex(10);
  EXPECT_EQ(outer.Index(), -1);
  EXPECT_EQ(phong->Index(), 10);
  EXPECT_EQ(inner->Index(), -1);
  EXPECT_EQ(inner->CompoundTree()->Node(1L)->Index(), 11);
  EXPECT_EQ(inner->CompoundTree()->Node(2L)->Index(), 12);
}

// ---- a compound material saved, read back and rendered ----

namespace {

// Root takes its diffuse colour from "Group:Tint", the output Tint of the compound Group, and Tint
// is the output of the inner node Blend by way of exposedAs. Blend's Attenuation is shown in the
// same way as the compound's input Edge, with 3 inside and 0.5 outside. Curve is linked to nothing
// and still gets a record when the tree is flattened.
const char kCompoundScene[] =
    "{\nprop a\n{\nmaterial Skin\n{\nKdColor 1 1 1 1\nshaderTree\n{\n"
    "node \"dravo\" \"Root\"\n{\nnodeInput \"Diffuse_Color\"\n{\nnode \"Group:Tint\"\n}\n}\n"
    "node \"compound\" \"Group\"\n{\nname \"Group\"\n"
    "output \"Tint\"\n{\nname \"Tint\"\n}\n"
    "nodeInput \"Edge\"\n{\nname \"Edge\"\nvalue 0.5 0 0\n}\n"
    "shaderTree\n{\n"
    "node \"edge_blend\" \"Blend\"\n{\noutput \"out\"\n{\nexposedAs \"Tint\"\n}\n"
    "nodeInput \"Attenuation\"\n{\nvalue 3 0 0\nexposedAs \"Edge\"\n}\n}\n"
    "node \"gamma\" \"Curve\"\n{\n}\n"
    "}\n}\n"
    "tindrelRoot \"Root\"\n}\n}\n}\n}\n";

// Copies of what a render tree holds, one entry per record in each vector. The copies are needed
// because the scene and its materials are gone by the time the two results are compared.
struct Flat {
  std::vector<std::string> kinds;
  std::vector<SMP_evaluator> evaluators;
  std::vector<std::vector<float>> values;
  std::vector<std::vector<int>> links;
};

Flat Render(DEScene& scene, Front& f) {
  Flat flat;
  MEMaterial* m = scene.GetActorByInternalName("a") ? scene.GetActorByInternalName("a")->FindMaterial("Skin") : nullptr;
  // The helper returns a value, so it cannot use ASSERT, which returns without one. EXPECT records
  // the failure and the plain check that follows leaves with an empty result. The loop condition
  // tests the render pointer for the same reason.
  EXPECT_NE(m, nullptr);
  if (!m) return flat;
  f.front.UpdateMaterial(m, false, scene.GetActorByInternalName("a"));
  DEKesmireShaderTree* tree = TreeOf(*m);
  TR_shaderTree_* render = tree ? tree->RenderTree() : nullptr;
  EXPECT_NE(render, nullptr);
  for (int i = 0; render && i < render->numNodes; ++i) {
    const SMP_node& n = render->nodes[i];
    flat.kinds.push_back(n.componentName);
    flat.evaluators.push_back(n.evaluator);
    std::vector<float> values;
    std::vector<int> links;
    // Each input adds its colour values and the index of the node it is linked to, so both what an
    // input holds and where it reads from are compared.
    for (int k = 0; k < n.inputSize; ++k) {
      for (float v : n.inputs[k].theColor) values.push_back(v);
      links.push_back(n.inputs[k].nodeIndex);
    }
    flat.values.push_back(values);
    flat.links.push_back(links);
  }
  return flat;
}

}  // namespace

TEST(KesmireCompound, SavedCompoundMaterialReadsBackAndRendersTheSame) {
  Front f;
  testsupport::TempFolder folder;
  DEGeomHandler handler;
  DEGeomHandler* savedHandler = gGeomHandler;
  gGeomHandler = &handler;
  // The flags are global and are cleared so that what another test left in them cannot change how
  // the script is read.
  gIOFlags = 0;
  Flat first, second;
  const std::string path = folder.File("scene.dv3");
  ASSERT_TRUE(testsupport::WriteBytes(path, kCompoundScene));
  {
    DEScene scene(nullptr, DEScene::NewMovie, nullptr);
    ASSERT_EQ(scene.ReadScript(path.c_str(), 0, nullptr, 0, 0, 1), 0);
    first = Render(scene, f);
    std::unique_ptr<BFile> out(BFile::OpenFile(folder.File("saved.dv3").c_str(), BFile::kOpenWrite, false));
    ASSERT_TRUE(out);
    // writeMaterial puts out the body of the material without the lines around it. The test opens
    // the scene, the prop and the material by hand and closes the three braces after the call.
    out->printf("{\nprop a\n{\nmaterial Skin\n{\n");
    ASSERT_EQ(writeMaterial(out.get(), scene.GetActorByInternalName("a")->FindMaterial("Skin")), 0);
    out->printf("}\n}\n}\n");
    // The file is closed before the second scene reads it, so that everything written has reached
    // it.
    out->Close();
  }
  {
    DEScene scene(nullptr, DEScene::NewMovie, nullptr);
    ASSERT_EQ(scene.ReadScript(folder.File("saved.dv3").c_str(), 0, nullptr, 0, 0, 1), 0);
    second = Render(scene, f);
  }
  gGeomHandler = savedHandler;
  // The count is checked before the comparisons, because two empty results from failed renders
  // would otherwise compare as equal.
  ASSERT_EQ(first.kinds.size(), 4u) << "object and dravo records, then the two inner nodes";
  EXPECT_EQ(first.kinds, second.kinds);
  EXPECT_EQ(first.evaluators, second.evaluators);
  EXPECT_EQ(first.values, second.values);
  EXPECT_EQ(first.links, second.links);
  for (SMP_evaluator e : first.evaluators) EXPECT_NE(e, nullptr);
}

// ---- owners and classic maps ----

TEST(KesmireMaterials, HairBackgroundAndAtmosphereRoots) {
  // The scene outlives the interface: the interface's holders live in it.
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  Front f;
  DEHairProp hair(DESceneObject::kHairProp, &scene, nullptr);
  Material m;
  m.fKdColor = MEMaterialColor4{0.5f, 0.25f, 1.0f, 1};
  m.fKsColor = MEMaterialColor4{0.1f, 0.2f, 0.3f, 1};
  m.fNsExponent = 0.0f;
  f.front.UpdateShaderTreeFromDravoMtl(&m, false, &hair);
  DEKesmireShaderTree* tree = TreeOf(m);
  ASSERT_NE(tree, nullptr);
  DEKesmireShaderNode* surface = tree->Node("DravoSurface", false);
  DEKesmireShaderNode* strands = tree->Node("Hair", false);
  DEKesmireShaderNode* noise = tree->Node("Noise", false);
  ASSERT_TRUE(surface && strands && noise);
  // The surface's own diffuse colour is black for hair. The classic colour goes into the Hair node
  // instead and reaches the surface through AlternateDiffuse.
  ExpectTriple(surface->InputByInternalName("Diffuse_Color"), 0, 0, 0);
  ExpectTriple(surface->InputByInternalName("Roughness"), 0.02f, 0, 100);
  EXPECT_EQ(strands->LocX(), 240);
  // The root colour is 0.7 times the classic colour and the tip takes it in full: 0.5, 0.25 and 1
  // become 0.35, 0.175 and 0.7.
  ExpectTriple(strands->InputByInternalName("Root_Color"), 0.35f, 0.175f, 0.7f);
  ExpectTriple(strands->InputByInternalName("Tip_Color"), 0.5f, 0.25f, 1.0f);
  ExpectTriple(strands->InputByInternalName("Specular_Color"), 0.1f, 0.2f, 0.3f);
  EXPECT_EQ(surface->InputByInternalName("AlternateDiffuse")->IncomingNode(false), strands);
  EXPECT_EQ(strands->InputByInternalName("Root_Color")->IncomingNode(false), noise);
  EXPECT_EQ(strands->InputByInternalName("Tip_Color")->IncomingNode(false), noise);
  // One noise node, running from 0.5 to 1, feeds both the root and the tip colour, so the two vary
  // together along the hair.
  EXPECT_FLOAT_EQ(noise->InputByInternalName("min")->fValues[0], 0.5f);
  EXPECT_FLOAT_EQ(noise->InputByInternalName("max")->fValues[0], 1.0f);
  EXPECT_EQ(tree->RootNode(BRenderEngines::kScanline, false), surface);
  // Again: the same three nodes.
  f.front.UpdateShaderTreeFromDravoMtl(&m, false, &hair);
  EXPECT_EQ(tree->NumNodes(), 3);

  f.front.UpdateBGShaderFromDravo();
  ASSERT_NE(f.front.BackgroundHolder(), nullptr);
  DEActor3D& holder = *f.front.BackgroundHolder();
  Material bg;
  f.front.UpdateShaderTreeFromDravoMtl(&bg, false, &holder);
  DEKesmireShaderNode* root = TreeOf(bg) ? TreeOf(bg)->Node("Background", false) : nullptr;
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(root->ComponentName(), "background");
  EXPECT_EQ(root->LocX(), 10);
  ExpectTriple(root->InputByInternalName("Color"), 1, 1, 1);
  ExpectTriple(root->InputByInternalName("Highlight_Color"), 0, 0, 0);
  EXPECT_EQ(TreeOf(bg)->RootNode(BRenderEngines::kScanline, false), root);

  // The test makes no call for the atmosphere itself; its holder is already there by now.
  ASSERT_NE(f.front.AtmosphereHolder(), nullptr);
  DEActor3D& air = *f.front.AtmosphereHolder();
  Material atmosphere;
  f.front.UpdateShaderTreeFromDravoMtl(&atmosphere, false, &air);
  ASSERT_NE(TreeOf(atmosphere), nullptr);
  ASSERT_EQ(TreeOf(atmosphere)->NumNodes(), 1);
  EXPECT_STREQ(TreeOf(atmosphere)->Node(0L)->ComponentName(), "atmosphere");
  f.front.UpdateShaderTreeFromDravoMtl(&atmosphere, false, &air);
  EXPECT_EQ(TreeOf(atmosphere)->NumNodes(), 1) << "an existing atmosphere is kept";
}

TEST(KesmireMaterials, ClassicMapsBecomeImageNodes) {
  Front f;
  Textures t;
  const long texture = t.handler.AddTextureMap("/maps/skin.png", nullptr);
  const long reflection = t.handler.AddTextureMap("/maps/sky.png", nullptr);
  const long bump = t.handler.AddTextureMap("/maps/pores.bum", nullptr);
  ASSERT_GE(texture, 2);
  // Both settings of the flag run through the same maps, so the one expected difference is whether
  // the highlight shares the diffuse picture.
  for (bool ignoreKs : {false, true}) {
    Material m;
    m.fTextureMapIndex = m.fSpecularMapIndex = 0;
    m.fTextureMapIndex = static_cast<int32_t>(texture);
    m.fReflectionMapIndex = static_cast<int32_t>(reflection);
    m.fBumpMapIndex = static_cast<int32_t>(bump);
    m.fReflectionColor = MEMaterialColor4{1, 0.5f, 0.25f, 0.5f};
    m.fReflectionStrength = 0.75f;
    m.fBumpStrength = 0.3f;
    m.fTextureColor.a = 0.6f;
    if (ignoreKs) m.fFlags |= MEMaterial::kKsIgnoreTexture;
    f.front.UpdateShaderTreeFromDravoMtl(&m, false, nullptr);
    DEKesmireShaderTree* tree = TreeOf(m);
    ASSERT_NE(tree, nullptr);
    DEKesmireShaderNode* surface = tree->Node("DravoSurface", false);
    DEKesmireShaderNode* diffuse = surface->InputByInternalName("Diffuse_Color")->IncomingNode(false);
    ASSERT_NE(diffuse, nullptr);
    EXPECT_STREQ(diffuse->ComponentName(), "image_map");
    EXPECT_EQ(diffuse->LocX(), 300);
    EXPECT_STREQ(diffuse->InputByInternalName("Image_Source")->GetTheString(), "/maps/skin.png");
    ExpectTriple(diffuse->InputByInternalName("Image_Source"), 0, 0, 0);
    EXPECT_FLOAT_EQ(diffuse->InputByInternalName("Texture_Strength")->fValues[0], 0.6f);
    // No specular map is named, so the highlight is linked to the very node that feeds the diffuse
    // colour. With kKsIgnoreTexture set it has no incoming node.
    EXPECT_EQ(surface->InputByInternalName("Highlight_Color")->IncomingNode(false), ignoreKs ? nullptr : diffuse);
    DEKesmireShaderNode* sphere = tree->Node("Sphere_Map", false);
    ASSERT_NE(sphere, nullptr);
    EXPECT_EQ(surface->InputByInternalName("Reflection_Color")->IncomingNode(false), sphere);
    // The colour is shown multiplied by its alpha of 0.5, so 1, 0.5 and 0.25 become 0.5, 0.25 and
    // 0.125.
    ExpectTriple(surface->InputByInternalName("Reflection_Color"), 0.5f, 0.25f, 0.125f);
    EXPECT_FLOAT_EQ(surface->InputByInternalName("Reflection_Value")->fValues[0], 0.75f);
    DEKesmireShaderNode* sky = sphere->InputByInternalName("Color")->IncomingNode(false);
    ASSERT_NE(sky, nullptr);
    EXPECT_STREQ(sky->InputByInternalName("Image_Source")->GetTheString(), "/maps/sky.png");
    DEKesmireShaderNode* pores = surface->InputByInternalName("Gradient_Bump")->IncomingNode(false);
    ASSERT_NE(pores, nullptr) << "a new bump node feeds the gradient bump";
    // The bump input has both a link and a value: the link brings the picture and the value
    // carries the classic bump strength.
    EXPECT_FLOAT_EQ(surface->InputByInternalName("Gradient_Bump")->fValues[0], 0.3f);
    // The root gives back the classic values it was made from: the reflection
    // colour (shown times its alpha), the strengths.
    surface->UpdateDravoMaterial();
    // Green has to come back as the classic 0.5 and not as the 0.25 shown on the node. Writing
    // back the shown colour would darken the reflection at every round trip.
    EXPECT_FLOAT_EQ(m.fReflectionColor.g, 0.5f);
    EXPECT_FLOAT_EQ(m.fReflectionColor.a, 0.5f);
    EXPECT_FLOAT_EQ(m.fReflectionStrength, 0.75f);
    EXPECT_FLOAT_EQ(m.fBumpStrength, 0.3f);
    EXPECT_FLOAT_EQ(m.fTextureColor.a, 0.6f);
    // Up to date again: the map nodes are found, not made twice.
    const long nodes = tree->NumNodes();
    f.front.UpdateShaderTreeFromDravoMtl(&m, false, nullptr);
    EXPECT_EQ(tree->NumNodes(), nodes);
  }
}

TEST(KesmireCompound, OutputDependenceAndRebuiltInputs) {
  DEKesmireShaderTree outer(nullptr);
  auto* compound = new DEKesmireShaderNode_Compound(nullptr);
  outer.AddNode(compound);
  DEKesmireShaderNode* blend = Named(new DEKesmireShaderNode_DravoSurface(nullptr), "Blend");
  DEKesmireShaderNode* other = Named(new DEKesmireShaderNode_Phong(nullptr), "Other");
  compound->CompoundTree()->AddNode(blend);
  compound->CompoundTree()->AddNode(other);
  DEKesmireInputsOrganizer* organizer = compound->Organizer();
  DEKesmireInput* own = nullptr;
  DEKesmireInput* others = nullptr;
  ASSERT_NE(organizer->AppendExposedInput(blend->InputByInternalName("Diffuse_Color"), &own), 0);
  ASSERT_NE(organizer->AppendExposedInput(other->Input(0), &others), 0);
  DEKesmireOutput* shown = compound->CompoundOutputNode()->NewExposedOutput(blend->Output(0L));
  ASSERT_NE(shown, nullptr);
  // The dependence is worked out on the inner nodes. The shown output comes from Blend and the
  // first input leads into Blend, so they are tied. The second input leads into Other, which is
  // not linked to Blend, and can take this output without a loop.
  EXPECT_TRUE(compound->OutputDependsOnInput(shown, own)) << "the output's node would feed itself";
  EXPECT_FALSE(compound->OutputDependsOnInput(shown, others));
  EXPECT_FALSE(compound->OutputDependsOnInput(blend->Output(0L), own)) << "not an output of the compound";
  DEKesmireInput stranger;
  EXPECT_FALSE(compound->OutputDependsOnInput(shown, &stranger));

  // An entry whose shown input is not on the node gets a fresh one, and the
  // entry follows it.
  DEKesmireInput elsewhere;
  // The entry is built by hand from an inner input and a shown input that is not on the compound.
  // The update replaces the shown one, and the new input is named after the inner input alone,
  // without the "Other:" prefix that an ordinary exposure would add.
  ASSERT_NE(organizer->AppendExposedInput(DEKesmireInputsOrganizerItem{other->Input(1), &elsewhere}), 0);
  organizer->UpdateCompoundNode();
  ASSERT_EQ(compound->NumInputs(), 3);
  EXPECT_EQ(compound->Input(0), own);
  EXPECT_EQ(compound->Input(1), others);
  EXPECT_EQ(organizer->ExposedInput(2), compound->Input(2));
  EXPECT_STREQ(compound->Input(2)->GetInternalName(), other->Input(1)->GetInternalName());
  EXPECT_EQ(InputInSubTreeInCompoundNode(compound->Input(2)), other->Input(1));
  // Removing an entry with its input keeps the rest parallel.
  EXPECT_TRUE(organizer->RemoveExposedInput(1L, true));
  ASSERT_EQ(compound->NumInputs(), 2);
  EXPECT_EQ(organizer->ExposedInput(1), compound->Input(1));
}

TEST(KesmireTextures, ReloadBindsAgainAndClearingDropsTrees) {
  Front f;
  Textures t;
  Material m;
  m.CreateNewLayer("Base", "Base");
  f.front.UpdateShaderTreeFromDravoMtl(&m, false, nullptr);
  DEKesmireShaderTree* tree = TreeOf(m);
  DEKesmireShaderNode* image = DEKesmireInterface::CreateShaderNode("image_map");
  tree->AddNode(image);
  DEKesmireInput* source = image->InputByInternalName("Image_Source");
  source->SetTheString("/maps/leaf.png");
  const long index = t.handler.AddTextureMap("/maps/leaf.png", nullptr);
  // The record gets an engine map by hand, so the reload has something to bind although the file
  // does not exist.
  TR_pixMap* engineMap = Textures::GiveEngineMap(t.handler.GetTextureByIndex(static_cast<unsigned long>(index)));
  f.front.ReloadMaterialTextures(&m, nullptr);
  // An image source keeps its slot as a float in the first value, so it is turned back into an
  // integer before it indexes the world's textures.
  const int slot = static_cast<int>(source->fValues[0]);
  ASSERT_GE(slot, 0);
  ASSERT_NE(f.world->textures[slot], nullptr);
  EXPECT_NE(f.world->textures[slot], engineMap) << "the world's own copy";
  const int count = f.world->textureCount;
  f.front.ReloadMaterialTextures(&m, nullptr);
  EXPECT_NE(f.world->textures[slot], nullptr) << "forced into the same slot";
  EXPECT_EQ(f.world->textureCount, count);
  EXPECT_FLOAT_EQ(source->fValues[0], static_cast<float>(slot));
  // A texture that cannot be bound is not tried again.
  source->SetTheString("/maps/missing.png");
  f.front.ReloadMaterialTextures(&m, nullptr);
  ExpectTriple(source, -1, 0, 0);
  EXPECT_EQ(source->fStringChanged, 0);

  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  auto* prop = new DEActor3D(DESceneObject::kProp, &scene, nullptr);
  scene.AddActorToEnd(prop, false, false);
  MEMaterial* own = prop->AddMaterial("Skin");
  ASSERT_NE(own, nullptr);
  f.front.UpdateShaderTreeFromDravoMtl(own, false, prop);
  ASSERT_NE(TreeOf(*own), nullptr);
  // This interface belongs to the scene, unlike Front's, and so reaches the material through the
  // scene's actors. It clears a tree that the other interface built, which works because the tree
  // hangs on the material and not on the interface that made it.
  DEKesmireInterface sceneFront(&scene);
  sceneFront.InitWorld();
  sceneFront.ClearSceneMaterials();
  EXPECT_EQ(TreeOf(*own), nullptr);
}

// Two pictures of their own, a picture of one pixel, and files that are cut
// short, empty or missing, resolved into one world: each picture keeps the
// slot it was given with its own size and path, the bad files bind nothing
// and take no slot, and a material's image nodes take the slot of their own
// file or are left unresolved.
TEST(KesmireTextures, PicturesOfTheirOwnAndDamagedFilesInOneWorld) {
  Front f;
  Textures t;
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  t.handler.SetScene(&scene);
  testsupport::TempFolder folder;
  const std::string data = std::string(DRAVO_TEST_DATA_DIR) + "/textures/";
  // The three sizes differ, 5 by 3, 16 by 16 and 1 by 1, so a picture that ended up in another
  // one's slot would show in its bounds.
  struct Picture {
    const char* name;
    const char* from;
    float width, height;
  } pictures[] = {{"bark.png", "wood.png", 5, 3}, {"tiles.png", "checker16.png", 16, 16}, {"dot.png", "dot1x1.png", 1, 1}};
  for (const Picture& p : pictures) std::filesystem::copy_file(data + p.from, folder.File(p.name));
  const std::string tiles = folder.ReadFile("tiles.png");
  // Half of a valid picture: the file opens and begins correctly, then ends too soon, which is a
  // different failure from the empty file and the missing one.
  folder.WriteFile("cut.png", tiles.substr(0, tiles.size() / 2));
  folder.WriteFile("empty.png", "");

  char out[2048];
  std::vector<int> slots;
  for (const Picture& p : pictures) {
    const int slot = DravoKesmireTextureLoadProc(f.world, folder.File(p.name).c_str(), true, out, false);
    ASSERT_GE(slot, 0) << p.name;
    // The slots are stored in the order of the pictures, so the same index refers to a picture and
    // to its slot in the checks below.
    slots.push_back(slot);
  }
  EXPECT_EQ(std::set<int>(slots.begin(), slots.end()).size(), 3u) << "a slot each";
  // Taken after the three good loads. The bad files and the repeated requests have to leave it
  // unchanged, and so does the material update at the end.
  const int count = f.world->textureCount;
  for (const char* bad : {"cut.png", "empty.png", "missing.png"})
    EXPECT_EQ(DravoKesmireTextureLoadProc(f.world, folder.File(bad).c_str(), true, out, false), -1) << bad;
  EXPECT_EQ(f.world->textureCount, count) << "a file that cannot be read takes no slot";
  // Asked again, forced or not, each picture comes back in its own slot.
  EXPECT_EQ(DravoKesmireTextureLoadProc(f.world, folder.File("bark.png").c_str(), true, out, true), slots[0]);
  EXPECT_EQ(DravoKesmireTextureLoadProc(f.world, folder.File("tiles.png").c_str(), true, out, false), slots[1]);
  for (size_t i = 0; i < slots.size(); ++i) {
    const TR_pixMap* map = f.world->textures[slots[i]];
    ASSERT_NE(map, nullptr) << pictures[i].name;
    ASSERT_NE(map->data, nullptr) << pictures[i].name;
    EXPECT_FLOAT_EQ(map->bounds.right, pictures[i].width) << pictures[i].name;
    EXPECT_FLOAT_EQ(map->bounds.bottom, pictures[i].height) << pictures[i].name;
    ASSERT_NE(f.world->texturePaths[slots[i]], nullptr);
    EXPECT_EQ(std::string(f.world->texturePaths[slots[i]]), folder.File(pictures[i].name));
  }

  Material m;
  m.CreateNewLayer("Base", "Base");
  f.front.UpdateShaderTreeFromDravoMtl(&m, false, nullptr);
  DEKesmireShaderTree* tree = TreeOf(m);
  ASSERT_NE(tree, nullptr);
  DEKesmireShaderNode* good = DEKesmireInterface::CreateShaderNode("image_map");
  DEKesmireShaderNode* cut = DEKesmireInterface::CreateShaderNode("image_map");
  // Neither image node is linked to the surface, and both are still resolved, so the update goes
  // through the nodes of the tree and not just those that feed the root.
  tree->AddNode(good);
  tree->AddNode(cut);
  DEKesmireInput* goodSource = good->InputByInternalName("Image_Source");
  DEKesmireInput* cutSource = cut->InputByInternalName("Image_Source");
  goodSource->SetTheString(folder.File("tiles.png").c_str());
  cutSource->SetTheString(folder.File("cut.png").c_str());
  f.front.UpdateMaterial(&m, true, nullptr);
  // The good node finds the slot its file was given earlier, the second one, and no new slot is
  // taken. Success writes the slot into all three values, while a failed bind changes the first to
  // -1 and leaves 0 in the others.
  ExpectTriple(goodSource, static_cast<float>(slots[1]), static_cast<float>(slots[1]), static_cast<float>(slots[1]));
  ExpectTriple(cutSource, -1, 0, 0);
  EXPECT_EQ(cutSource->fStringChanged, 0) << "not tried again until its file is named anew";
  EXPECT_EQ(f.world->textureCount, count);
}
