#pragma once

#include <string>

// A bundle: the folder a program or plug-in keeps its resources in. The layer
// only stores bundle pointers and compares them; what a bundle names is read
// through the functions below.
struct HostBundle {
  std::string path;  // absolute path of the bundle
};

// The running program's own bundle: its executable file. Built on first use
// and kept for the life of the process; null when the path cannot be found.
HostBundle* HostBundle_Main();

// Absolute path of the bundle; empty for null.
std::string HostBundle_Path(const HostBundle* bundle);

// The folder that holds the bundle, without a final slash; empty when the
// path has no folder part or for null.
std::string HostBundle_ContainingFolder(const HostBundle* bundle);
