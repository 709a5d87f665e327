#pragma once

namespace cfitsio_io {
bool Write(const char* path, int side, unsigned bytes, void* data);
bool Read(const char* path, int side, unsigned bytes, void* data);
}  // namespace cfitsio_io
