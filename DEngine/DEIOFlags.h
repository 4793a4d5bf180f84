#pragma once

#include <cstdint>

// Read and write options of the scene text reader and writers. gIOFlags is
// set by whoever starts a read or a write; the blocks test its bits. Some
// bits mean one thing when reading and another when writing, or one thing
// to channels and another to materials: those carry one name per meaning.
extern int64_t gIOFlags;
// Further reading and writing modes.
extern int64_t gIOFlags2;
// The frame range of a ranged write.
extern long gIOStartFrame;
extern long gIOEndFrame;

enum : int64_t {
  kIOMergeIntoExisting = 0x1,        // read into the scene's existing figure and channels
  kIODepthMapPropsOnly = 0x2,        // write: depth-map channels only for props attached to a figure
  kIOPoseRead = 0x4,                 // read: values go into existing channels
  kIOPoseWrite = 0x4,                // write: most channel kinds are left out
  kIONoAnimationLayers = 0x4,        // write: no animation layer blocks
  kIONoClearFigureKeys = 0x10,       // write: no "clearFigureKeys" line
  kIODefaultBits = 0x20,
  kIOChannelCreated = 0x80,          // the current entry created its channel
  kIOCustomGeomScale = 0x800,        // with kIOPoseWrite: scale channels of custom geometry
  kIOFigurePropsFull = 0x1000,       // with kIOPoseWrite: props attached to figures in full
  kIOScaleSetWrite = 0x2000,
  kIOPosePropChannels = 0x4000,      // pose read: props may receive new channels
  kIONoBodyActor = 0x8000,           // write: no "BODY" actor
  kIOFaceSetWrite = 0x10000,
  kIOMirrorRead = 0x20000,           // read: negate keyed Y and Z rotations afterwards
  kIONoClamp = 0x20000,              // channel values are not clamped to their limits
  kIORightHandNames = 0x20000,       // write: actors under their right-hand names only
  kIOHandSetWrite = 0x40000,
  kIONoDeformerProps = 0x80000,      // write: no deformer, zone or base props
  kIODeformerInclusion = 0x100000,
  kIOSelectedOnly = 0x200000,        // write only the selection
  kIOIKChannels = 0x400000,          // channels section written and read as "ikchannels"
  kIOSkipMaterials = 0x400000,       // material blocks are skipped whole
  kIONoSoundFile = 0x400000,         // read: the movie block's sound track is not taken
  kIODeformerPropChans = 0x1000000,
  kIOValueChannelsDriving = 0x2000000,
  kIOAddLights = 0x4000000,          // lights read from a file join the scene; new channels allowed
  kIOCurrentFigureOnly = 0x8000000,
  kIONoNewMaterials = 0x10000000,    // materials an object lacks are never added
  kIOScriptNameFromRead = 0x10000000, // the name read also becomes gScriptName
  kIOMaterialRead = 0x20000000,      // a material-only read
  kIOAskForNewMaterials = 0x40000000,
  kIOHighBit = 0x80000000LL
};

// Bits of gIOFlags2.
enum : int64_t {
  kIO2WriteReposing = 0x1,
  kIO2ReposeSecondPass = 0x2,        // as a whole value: second reading pass of the repose tool
  kIO2NewChannelsInPose = 0x4,
  kIO2ValueChannelsOnly = 0x10,
  kIO2FullPaths = 0x20,
  kIO2KeepLayers = 0x40,
  kIO2WriteDialPalettes = 0x200,
  kIO2MorphInjection = 0x400,
  kIO2WriteGraphPalettes = 0x800,
  kIO2NoValueOps = 0x1000,
  kIO2ScaleChannels = 0x2000
};
