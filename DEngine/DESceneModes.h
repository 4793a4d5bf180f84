#pragma once

class DEParm;

// Bytes a figure of the given type code needs loaded; 4,000,000 for codes
// outside the table.
long FigureMemNeeded(long type);
// Whether that much memory can be had; a shortage is shown to the user.
bool DravoCheckMem(long bytes);
// How fast a channel follows the mouse: the multiplier of a translation
// channel, the tracking scale of any other; 1 for null.
float GetDravoParmSensitivity(DEParm* parm);
void SetDravoParmSensitivity(DEParm* parm, const float& value);
