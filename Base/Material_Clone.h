#pragma once

class MEMaterial;

// Copies the display settings of src into dst: names, flag words, colours,
// surface values, map file paths (each set path copied, unset ones leave
// dst's as they were) and map indices; then calls extra(dst, src) when
// given, for data the caller copies itself, and marks dst for an update.
// While BaseEnvironment::dravoSDKOnly is set the optional map records are
// copied too. Nothing happens when either material is null.
void Material_Clone(MEMaterial* dst, MEMaterial* src, void (*extra)(MEMaterial* dst, MEMaterial* src));
