#pragma once

// A plain notice to the user: a header line and a message, no icon, no sound,
// one default button. This host has no notification service that a library
// can count on (there may be no desktop session at all), so the notice goes
// to the standard error stream as "header" and "message" lines and the call
// returns at once: there is nothing for the user to dismiss. Null texts count
// as empty.
void HostShowPlainAlert(const char* header, const char* message);
