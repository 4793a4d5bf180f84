#include "DEKesmireShaderNodeParm.h"

#include "DEKesmireShaderNode.h"
#include "PB_Assert.h"
#include "XMLStringRes.h"

DEKesmireShaderNodeParm::DEKesmireShaderNodeParm()
    : DEParm(static_cast<DESceneObject::ID>(kShaderNodeParmID)), fInput(nullptr), fComponent(0) {}

DEKesmireShaderNodeParm::~DEKesmireShaderNodeParm() = default;

void DEKesmireShaderNodeParm::SetDependentInput(DEKesmireInput* input, const int& component) {
  if (fInput) {
    // The input it leaves forgets it too: otherwise that input keeps a
    // pointer it is no longer told about, and uses it after the channel is
    // gone. Rebinding the same slot links it afresh below.
    fInput->ReleaseParm(this);
    RemoveProvider(fInput);
  }
  fInput = input;
  fComponent = component;
  if (!input) return;
  switch (component) {
    case 0:
      input->SetParmR(this);
      break;
    case 1:
      input->SetParmG(this);
      break;
    case 2:
      input->SetParmB(this);
      break;
    default:
      break;
  }
}

void DEKesmireShaderNodeParm::PushValue() {
  float value = 0.0f;
  GetValue(&value);
  if (fInput) fInput->UpdateValueForParm(value, fComponent, true);
}

void DEKesmireShaderNodeParm::SetValue(float v) {
  DEParm::SetValue(v);
  PushValue();
}

void DEKesmireShaderNodeParm::DoFunction(float) { PushValue(); }

void DEKesmireShaderNodeParm::DeletingProvider(BDependentProvider* gone) {
  if (gone == fInput) fInput = nullptr;
  DEParm::DeletingProvider(gone);
}

BString DEKesmireShaderNodeParm::DefaultGroupName() {
  BString name;
  if (!gXMLStringRes || !gXMLStringRes->GetStringRes(83, 38, name, true, true)) {
    PB_CallAssert_("DEngine/DEKesmireShaderNodeParm", __LINE__);
    return BString();
  }
  return name;
}
