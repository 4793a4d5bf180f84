#pragma once

#include "BString.h"
#include "TDInterface.h"

class DEKesmireInterface;
class DEScene;
class TR_World;

// The render interface: it keeps the client's scene, size and callbacks and
// drives the scanline front end of the scene in use (or a private one when
// there is no scene).
class TDInterfaceImpl : public TDInterface {
 public:
  TDInterfaceImpl() = default;
  ~TDInterfaceImpl() override;

  int UseDravoScene(DvrScene* scene, eDravoSceneUse use) override;
  int BeginScene(int width, int height, int frame) override;
  int EndScene() override;
  void SetBucketDrawCallback(BucketDrawProc proc) override { fBucketDraw = proc; }
  void SetCheckCancelCallback(CheckCancelProc proc) override { fCheckCancel = proc; }
  void SetErrorMessageCallback(MessageProc proc) override { fErrorMessage = proc; }
  void SetMessageCallback(MessageProc proc) override { fMessage = proc; }
  void SetRefreshCallback(RefreshProc proc) override { fRefresh = proc; }
  void SetShadowStatusCallback(RefreshProc proc) override { fShadowStatus = proc; }
  void SetRefreshCallbackData(void* data) override { fRefreshData = data; }
  void SetTextureCallbacks(TextureLookupProc lookup, TextureLoadProc load, TextureUnloadProc unload) override;
  int RenderFrame() override;
  void CancelRendering() override;
  int LoadFromXML(char* path, const char* tileFile) override;
  int GetWidth() override;
  int GetHeight() override;
  float GetGamma() override;
  bool IsShadowRender() override;
  int WriteXMLToFolder(const char* folder) override;

  // The front end of the scene in use; the private one (made on first need)
  // without a scene; null for a scene whose engine scene has none.
  DEKesmireInterface* KesmireInterface();
  // Prepares the scene in use for a frame.
  void PrepareDravoScene();
  // Hands a finished bucket of the world to the client's callback.
  static int KesmireBucketDrawProc(void* world);
  BucketDrawProc BucketDraw() const { return fBucketDraw; }

 private:
  DEScene* EngineScene() const;

  eDravoSceneUse fUse = kNoScene;
  DvrScene* fScene = nullptr;
  int fWidth = 256;
  int fHeight = 256;
  BucketDrawProc fBucketDraw = nullptr;
  RefreshProc fRefresh = nullptr;
  CheckCancelProc fCheckCancel = nullptr;
  MessageProc fMessage = nullptr;
  MessageProc fErrorMessage = nullptr;
  RefreshProc fShadowStatus = nullptr;
  void* fRefreshData = nullptr;
  TextureLookupProc fTextureLookup = nullptr;
  TextureLoadProc fTextureLoad = nullptr;
  TextureUnloadProc fTextureUnload = nullptr;
  DEKesmireInterface* fPrivate = nullptr;
};
