#pragma once

// A font of the host's text service. The platform layer only passes such
// pointers on; it never looks inside.
struct HostFont;
