#pragma once

// An object of the host's user interface: a window, a view or a dialog. The
// platform layer only passes such pointers on; it never looks inside.
struct HostUIObject;
