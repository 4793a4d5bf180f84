// Smooth-translation channels between a body part and its parent, and the
// joint set-up copied between actors.
#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEScene.h"

void DEActor3D::CreateSmoothTranChannels() {
  if (!IsA(kBodyPart)) return;
  ValidateTranslationParms();
  if (Parent()) CreateSmoothTran(Parent());
}

void DEActor3D::CopyJointZonesFrom(DEActor3D* source, bool, bool, bool copyNewJoints) {
  if (!source || !fScene) return;
  fScene->CopyAllJointParms(source->Figure(), source->InternalName().c_str(), InternalName().c_str(), false, Figure(),
                            copyNewJoints);
}
