#pragma once

// Whether two open files hold the same bytes, read from their starts
// (positional reads: neither descriptor's offset moves). False when either
// cannot be read to its end.
bool BSameFileBytes(int a, int b);
