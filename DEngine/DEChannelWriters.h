#pragma once

class BFile;
class DEActor3D;
class DEInterp;
class DEParm;

// Writers of an actor's channels section in the form the channels reader
// takes back.

// The keyword that opens a channel's entry, or null for channels that are
// never stored.
const char* DEParmEntryKeyword(DEParm* parm);
// The selected-only option lets the channel through.
bool DEChannelEntryWanted(DEParm* parm);
// A pose-style write: channel bodies carry values and keys only.
bool DEPoseStyleWrite();
// A write that keeps only the value channels that drive more than morphs
// (gIOFlags 0x2000000) writes morph targets only of props attached to a
// figure (and only with 0x1000): true when parm's entry is left out so.
bool DEMorphsOfAttachedPropsOnly(DEParm* parm);
// The common body of an entry: header lines, keys, interpolation lock,
// static value.
void DEWriteParmBlock(BFile* file, DEParm* parm);
// The "keys" block of a channel's keyframe curve.
void DEWriteKeysBlock(BFile* file, DEParm* parm);
void DEWriteInterpKeys(BFile* file, DEInterp* curve, DEParm* parm);
void DEWriteKeyInterpInfo(BFile* file, DEInterp* curve, int index);
// One channel's entry: the channel's own writer when it has one.
void DEWriteChannelEntry(BFile* file, DEParm* parm);
// The whole section: "channels" (or "ikchannels") and every channel.
void DEWriteChannelBlock(BFile* file, DEActor3D* actor);
