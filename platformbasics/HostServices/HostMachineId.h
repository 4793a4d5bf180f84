#pragma once

#include <cstddef>

// A six-byte identifier of this machine, stable across runs, that network
// messages use to tell machines apart.
//
// It is the hardware address of the first network interface (in the system's
// interface order) other than the loopback one that has a non-zero six-byte
// address. A machine without one gets a random identifier instead, made once
// and kept in the user's state folder ($XDG_STATE_HOME, else ~/.local/state)
// under "dravo"; such an identifier has the locally-administered bit set and
// the group bit clear, like any address that no vendor assigned.

enum { kHostMachineIdSize = 6 };

// Fills id and returns true; false only when no interface has an address and
// the state folder cannot be read or written.
bool HostMachineId(unsigned char id[kHostMachineIdSize]);

// The same with the folders given: netClassDir in place of /sys/class/net,
// stateDir in place of the user's state folder (its "dravo" subfolder is
// made when missing). A null netClassDir skips the interfaces.
bool HostMachineIdFrom(const char* netClassDir, const char* stateDir,
                       unsigned char id[kHostMachineIdSize]);
