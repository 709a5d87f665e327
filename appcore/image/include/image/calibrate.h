// Dark and flat calibration of an image. result selects where the pixels go:
// null gives a new registered image (stored there), the image itself works in
// place, another image is re-initialised when its size or type differs and
// takes the image's properties. Each returns 0 after an error message.
#pragma once

#include <cstdint>

#include "image/pixels.h"

namespace qimg {

uint8_t Dark(CPixels* image, CPixels* dark, CPixels** result);
uint8_t Dark2(CPixels* image, CPixels* darkHi, CPixels* darkLo, CPixels** result,
              uint16_t threshold);
uint8_t DarkFLat2(CPixels* image, CPixels* darkHi, CPixels* darkLo, CPixels* flatHi,
                  CPixels* flatLo, CPixels** result, uint16_t threshold);
bool Flat(CPixels* image, CPixels* flat, CPixels** result);
// flat1 for pixels up to the threshold, flat2 above it.
bool Flat2(CPixels* image, CPixels* flat1, CPixels* flat2, CPixels** result, uint16_t threshold);

}  // namespace qimg
