/*
 * Declares FITS read and write helpers for square images on plain types, without exposing
 * fitsio.h.
 */
#pragma once

namespace cfitsio_io {
bool Write(const char* path, int side, unsigned bytes, void* data);
bool Read(const char* path, int side, unsigned bytes, void* data);
// BITPIX -32 images of floats.
bool WriteFloat(const char* path, int side, float* data);
bool ReadFloat(const char* path, int side, float* data);
}  // namespace cfitsio_io
