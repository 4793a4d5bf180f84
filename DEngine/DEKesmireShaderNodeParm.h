#pragma once

#include "DEParm.h"

class DEKesmireInput;

// The channel of one component of an animated shader input. Every new value
// is pushed back into the input, so the input's components follow the channel.
class DEKesmireShaderNodeParm : public DEParm {
 public:
  enum { kShaderNodeParmID = 150 };

  DEKesmireShaderNodeParm();
  ~DEKesmireShaderNodeParm() override;

  void DeletingProvider(BDependentProvider* gone) override;
  void DoFunction(float weight) override;
  void SetValue(float v) override;
  BString DefaultGroupName() override;

  // Binds the channel to component 0, 1 or 2 of the input.
  void SetDependentInput(DEKesmireInput* input, const int& component);
  DEKesmireInput* DependentInput() const { return fInput; }
  int Component() const { return fComponent; }

 private:
  void PushValue();

  DEKesmireInput* fInput;
  int32_t fComponent;
};
