#include "TDInterfaceImpl.h"

#include <cstdio>

int TDInterfaceImpl::UseDravoScene(DvrScene* scene, eDravoSceneUse use) {
  fUse = use;
  fScene = use == kNoScene ? nullptr : scene;
  return 0;
}

int TDInterfaceImpl::BeginScene(int width, int height, int /*frame*/) {
  fWidth = width;
  fHeight = height;
  return 0;
}

int TDInterfaceImpl::EndScene() { return 0; }

void TDInterfaceImpl::SetTextureCallbacks(TextureLookupProc lookup, TextureLoadProc load, TextureUnloadProc unload) {
  fTextureLookup = lookup;
  fTextureLoad = load;
  fTextureUnload = unload;
}

int TDInterfaceImpl::RenderFrame() {
  if (fXMLOnly)
    fprintf(stderr, "Scanline rendering is not built yet: no render description was written to %s.\n",
            fXMLFolder.c_str());
  else
    fprintf(stderr, "Scanline rendering is not built yet: nothing was rendered.\n");
  return -3;
}

int TDInterfaceImpl::LoadFromXML(char* path, const char* /*tileFile*/) {
  if (!path) return 0;
  fprintf(stderr, "Scanline rendering is not built yet: %s cannot be loaded.\n", path);
  return -1;
}

int TDInterfaceImpl::WriteXMLToFolder(const char* folder) {
  fXMLOnly = folder != nullptr;
  fXMLFolder = folder ? folder : "";
  return 0;
}
