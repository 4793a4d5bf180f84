#pragma once

// Length of the standard text form of a UUID: 8-4-4-4-12 hexadecimal digits
// separated by hyphens, without terminator.
constexpr unsigned kHostUUIDTextLength = 36;

// Makes a new random (version 4, RFC 4122 variant) UUID from the kernel's
// random source and writes its standard text form, lower-case and
// NUL-terminated, to text (kHostUUIDTextLength + 1 bytes). False, with text
// set to the empty string, when no random bytes could be had.
bool HostNewUUIDString(char* text);
