// Median filter over (2r+1) x (2r+1) windows clipped to the frame, with an
// optional subtraction of a scaled median.
#pragma once

#include <cstdint>

namespace numwork {

// Window message sent to the progress window after every finished row:
// wParam done*65535/h, lParam the text "N %".
constexpr unsigned kProgressMessage = 1125;

// dst gets the median of each pixel's window (the mean of the two middle
// values for an even count, truncated). 32-bit frames are binned over
// [lo, hi] into at most 262144 bins; a bin gives its lower edge. With
// subtract set, dst = src + max(offset, 0) - median * perMille / 1000, at
// least 0 and at most the saturated value, perMille clamped to 1..1000.
// A raised abort flag skips the remaining rows and the subtraction.
// With sums the statistics of a 16-bit frame's medians are gathered
// (frame.h); true when they were (not for 32-bit frames, a subtraction or
// an abort).
struct ValueSums;
bool Median(void* progressWindow, unsigned char* abort, void* src, void* dst, int w, int h,
            int pixelType, unsigned lo, unsigned hi, int r, int offset, int perMille,
            unsigned char subtract, unsigned char newImage, ValueSums* sums = nullptr);

}  // namespace numwork
