// cfitsio's own read and write, kept apart: its typedefs clash with ours.
#include <fitsio.h>

#include <string>

#include "cfitsio_io.h"

namespace cfitsio_io {

// cfitsio calls do nothing once status is non-zero, so the first failure carries through and one
// check at the end is enough. Any size other than 2 is treated as 32-bit.
bool Write(const char* path, int side, unsigned bytes, void* data) {
  fitsfile* f = nullptr;
  int status = 0;
  long axes[2] = {side, side};
  // The leading exclamation mark makes cfitsio replace an existing file instead of failing.
  fits_create_file(&f, (std::string("!") + path).c_str(), &status);
  fits_create_img(f, bytes == 2 ? USHORT_IMG : ULONG_IMG, 2, axes, &status);
  // The cast comes before the multiplication, so the pixel count is computed as a long and not as
  // an int.
  fits_write_img(f, bytes == 2 ? TUSHORT : TUINT, 1, long(side) * side, data, &status);
  fits_close_file(f, &status);
  return status == 0;
}

bool Read(const char* path, int side, unsigned bytes, void* data) {
  fitsfile* f = nullptr;
  int status = 0, any = 0;
  fits_open_file(&f, path, READONLY, &status);
  // With no null value given, cfitsio does not look for undefined pixels.
  fits_read_img(f, bytes == 2 ? TUSHORT : TUINT, 1, long(side) * side, nullptr, data, &any, &status);
  fits_close_file(f, &status);
  return status == 0;
}

bool WriteFloat(const char* path, int side, float* data) {
  fitsfile* f = nullptr;
  int status = 0;
  long axes[2] = {side, side};
  fits_create_file(&f, (std::string("!") + path).c_str(), &status);
  fits_create_img(f, FLOAT_IMG, 2, axes, &status);
  fits_write_img(f, TFLOAT, 1, long(side) * side, data, &status);
  fits_close_file(f, &status);
  return status == 0;
}

// The caller's buffer must hold side * side floats.
bool ReadFloat(const char* path, int side, float* data) {
  fitsfile* f = nullptr;
  int status = 0, any = 0;
  fits_open_file(&f, path, READONLY, &status);
  fits_read_img(f, TFLOAT, 1, long(side) * side, nullptr, data, &any, &status);
  fits_close_file(f, &status);
  return status == 0;
}

}  // namespace cfitsio_io
