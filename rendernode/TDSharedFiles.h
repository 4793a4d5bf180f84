#pragma once

// Files of a frame that carry the same bytes under two names (a pre-pass
// whose objects are the frame's own) keep both names and share one copy
// on disk.

// When other holds the same bytes as kept (two regular files of one file
// system), other becomes a hard link to kept, in one step (a link made
// beside it and renamed over it), so that a reader of either name never
// finds it missing or part-written. True when the two names share one
// file afterwards; false (both left as they were) when they differ or
// cannot be linked.
bool TDShareIdenticalFile(const char* kept, const char* other);

// Whether path names a named pipe (through links too). Opening one waits
// until something opens its other end: a node that opened a scene,
// description or tile file that is a pipe would wait for ever, unable to
// end when told to.
bool TDIsPipe(const char* path);
