#pragma once

#include "BArray.h"
#include "BDependentProvider.h"

class DEMeasurement;
class DEScene;

// The kinds CreateNewMeasurement makes.
enum E_MeasurementType { kMeasureLine = 0, kMeasureAngle = 1, kMeasureCircle = 2, kMeasurePolyline = 3 };

// A scene's measurements in order, with the index of the current one. The
// list does not own them (they are scene actors); a measurement deleted
// elsewhere leaves the list through its dependency link.
class DEMeasuringModeData : public BDependentProvider {
 public:
  explicit DEMeasuringModeData(DEScene* scene = nullptr) : fScene(scene), fMeasurements(8, 4) {}
  ~DEMeasuringModeData() override {}

  void AddMeasurement(DEMeasurement* m);
  bool RemoveMeasurement(int i);
  void DeletingProvider(BDependentProvider* p) override;
  long NumMeasurements() const { return fMeasurements.GetCount(); }
  long Capacity() const { return fMeasurements.GetCapacity(); }
  DEMeasurement* Measurement(int i) const;
  DEMeasurement* MeasurementByInternalName(const char* name) const;
  long FindMeasurementIndex(DEMeasurement* m) const;
  long CurrentMeasurement() const { return fCurrentMeasurement; }
  void SetCurrentMeasurement(long i) { fCurrentMeasurement = i; }
  void UpdateScreenVerts();
  // The first switched-on measurement with a glued point under (x, y).
  bool MeasurementPointForScreenPos(int x, int y, long& mIndex, long& pIndex);
  // The first measurement, on or off, with an adjustment handle under (x, y).
  bool MeasurementAdjustmentPointForScreenPos(int x, int y, long& mIndex, long& aIndex);
  // A new measurement of the type added to the scene (this data's scene, or
  // the current one) and selected; null for an unknown type or no name.
  DEMeasurement* CreateNewMeasurement(E_MeasurementType type, const char* internalName, const char* name);

 private:
  DEScene* fScene;
  long fCurrentMeasurement = -1;
  BArray<DEMeasurement*> fMeasurements;
};
