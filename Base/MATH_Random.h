#pragma once

// Plain random numbers from the C library generator (srand/rand), plus a fast
// mode that replays a fixed table of 817 values.
//
// The fast table is filled once per process, on the first fast call, with
// rand() / 2147483647.0 per entry (so it consumes 817 values of the C library
// generator at that moment); seeding afterwards only moves the table index.
// Fast sequences are therefore reproducible within one run after
// MATH_RandomSeed. The C library generator itself is shared process-wide.

extern "C" {

// srand(seed); the fast index becomes seed mod 816.
void MATH_RandomSeed(unsigned long seed);
// Seeds as MATH_RandomSeed with the millisecond clock.
void MATH_Randomize(void);

// rand() / 2147483647.0, in [0, 1].
double MATH_Random(void);
// a + (b - a) * MATH_Random().
double MATH_Random2(double a, double b);

// The next entry of the fast table (the index cycles through 0 ... 816).
double MATH_RandomFast(void);
// a + (b - a) * the next fast table entry.
double MATH_Random2Fast(double a, double b);

}  // extern "C"
