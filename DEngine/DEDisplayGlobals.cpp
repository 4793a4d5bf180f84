/*
 * Defines the process-wide display, printing and document switches with their starting values,
 * such as 300 for both printer resolutions. Units that include the header share these single
 * copies, and no function here changes them.
 */
#include "DEDisplayGlobals.h"

void* gSreeShell = nullptr;
void* gLockOffscreen = nullptr;
BPixMap* gSpecialPixMap = nullptr;
int32_t gDrawingOffscreen = 1;
int32_t gAlwaysChiclet = 1;
int32_t gDynamicsOn = 0;
int64_t gCurMode = 14;
int64_t gCurMovement = 1;
unsigned char gPrinting = 0;
int32_t gPrinterXres = 300;
int32_t gPrinterYres = 300;
unsigned char gHiRezPrinting = 0;
uint16_t gBackgroundColor[3] = {0, 0, 0};
char gDrvFilePath[1024] = "";
char gDrvFileFullPathName[1024] = "";
double gBgHRes = 0.0;
double gBgVRes = 0.0;
int32_t gPuttingToClip = 0;
unsigned char gUseInky = 1;
unsigned char gHiliteActor = 0;
bool gAdjustGammaForVue = false;
int16_t acquire_start = 0;
int16_t export_start = 0;
