#pragma once

class MEMaterial;

// The scene SDK's record of one material of the mesh engine: it views the
// material, or owns it when made so.
class DvrMaterial {
 public:
  static DvrMaterial* Create(MEMaterial* material, bool owns) { return new DvrMaterial(material, owns); }
  static void Dispose(DvrMaterial* material) { delete material; }

  DvrMaterial(MEMaterial* material, bool owns) : mMaterial(material), mOwns(owns) {}
  virtual ~DvrMaterial();
  DvrMaterial(const DvrMaterial&) = delete;
  DvrMaterial& operator=(const DvrMaterial&) = delete;

  virtual MEMaterial* Material() const { return mMaterial; }

 private:
  MEMaterial* mMaterial;
  bool mOwns;
};
