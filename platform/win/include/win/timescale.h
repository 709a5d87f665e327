// A faster clock for tests: the tick clock and the window timers run scale
// times as fast as the real one, so a test of a program that waits seconds of
// ticks or timers takes a fraction of them. Nothing in the program sets it.
#pragma once

#include "win/base.h"

// From now on GetTickCount and GetTickCount64 advance scale ms per real ms
// (without a jump), and a timer set with SetTimer fires after its period
// divided by scale (timers already running keep theirs). 1, the default, is
// the real clock; a scale of 0 or below is taken as 1. Sleep and the time-outs
// of waits keep the real clock. Returns the previous scale.
double SetWinTimeScale(double scale);
double WinTimeScale();
