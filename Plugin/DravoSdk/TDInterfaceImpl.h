#pragma once

#include "BString.h"
#include "TDInterface.h"

// The render interface. It keeps the client's scene, size and callbacks.
//
// The scanline engine it drives is not part of the build yet: rendering a
// frame and loading a render description say so on standard error and fail.
class TDInterfaceImpl : public TDInterface {
 public:
  TDInterfaceImpl() = default;
  ~TDInterfaceImpl() override = default;

  int UseDravoScene(DvrScene* scene, eDravoSceneUse use) override;
  int BeginScene(int width, int height, int frame) override;
  int EndScene() override;
  void SetBucketDrawCallback(BucketDrawProc proc) override { fBucketDraw = proc; }
  void SetCheckCancelCallback(CheckCancelProc proc) override { fCheckCancel = proc; }
  void SetErrorMessageCallback(MessageProc proc) override { fErrorMessage = proc; }
  void SetMessageCallback(MessageProc proc) override { fMessage = proc; }
  void SetTextureCallbacks(TextureLookupProc lookup, TextureLoadProc load, TextureUnloadProc unload) override;
  int RenderFrame() override;
  void CancelRendering() override {}
  int LoadFromXML(char* path, const char* tileFile) override;
  int GetWidth() override { return 0; }
  int GetHeight() override { return 0; }
  int WriteXMLToFolder(const char* folder) override;

 private:
  eDravoSceneUse fUse = kNoScene;
  DvrScene* fScene = nullptr;
  int fWidth = 256;
  int fHeight = 256;
  BucketDrawProc fBucketDraw = nullptr;
  CheckCancelProc fCheckCancel = nullptr;
  MessageProc fMessage = nullptr;
  MessageProc fErrorMessage = nullptr;
  TextureLookupProc fTextureLookup = nullptr;
  TextureLoadProc fTextureLoad = nullptr;
  TextureUnloadProc fTextureUnload = nullptr;
  bool fXMLOnly = false;
  BString fXMLFolder;
};
