#pragma once

class BFile;
class DEParser;
class DEScene;

// The "camera" block of scene files and the camera set files.

// Reads one camera block into the camera of that name, found or made.
void* varnikDocCmd_cameraBlock(BFile* file, DEParser* parser, char* keyword, char* name, void* existing);
// Reads a camera set into the scene; the scene's cameras are keyed at the
// current frame first. 1.
int ReadCameraSet(DEScene* scene, const char* name, const char* folder);
// Writes the scene's cameras (only the current one with currentOnly) as a
// camera set; the file is replaced only once it is whole. True on success.
bool WriteCameraSet(DEScene* scene, const char* name, const char* folder, bool currentOnly, bool withKeys,
                    bool noRange);
