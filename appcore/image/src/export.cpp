// Pictures of images through the framework's encoders, written by path
// through the atomic writer so that a failed encode never costs the old file.
#include "image/export.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "shell/message.h"
#include "shell/qmsg.h"
#include "shell/tavo.h"
#include "image/pixels.h"
#include "runlib/FIOR.h"
#include "runlib/Storage.h"
#include "views/vdlg.h"
#include "views/vmsg_.h"
#include "views/vstream.h"
#include "win/atomicfile.h"
#include "win/error.h"

namespace qimg {

namespace {

// Writes an image to a picture file, either as the view renders it (a DIB) or as its 16-bit
// planes. The SaveAs pair asks for a name, whose extension selects the format and the encoder
// option, then calls the Export pair. Both routes end in WriteByPath, which takes the encoder as a
// callable and reports encode and write failures itself, so its callers just pass on FALSE.
// ExportDIB stands apart: it writes to a handle and returns its error as text.
constexpr uint32_t kErrHigh = 127;

// Paths come as a pointer and a length limit, and need no terminator within that limit: high 3
// with "a.png" gives "a.p". A null path becomes an empty string, which WriteByPath rejects.
std::string PathText(uint32_t high, const char* path) {
  return std::string(path ? path : "", path ? strnlen(path, high) : 0);
}

void CannotCreate(const std::string& path) {
  appcore::ShowMessage(appcore::mtError, qmsg::High(qmsg::CannotCreateFile), qmsg::CannotCreateFile,
                       uint32_t(path.size()), path.c_str());
}

void ExportError(const std::string& path, const char* reason) {
  appcore::ShowMessage(appcore::mtError, qmsg::High(qmsg::ErrorExportingFile),
                       qmsg::ErrorExportingFile, uint32_t(path.size()), path.c_str(), kErrHigh,
                       reason);
}

// Runs one encoder into a new file at path. The picture is made in memory
// (TIFF seeks back over what it wrote) and replaces the old file only after
// all of it was written, synced and closed.
template <class Encode>
BOOLEAN WriteByPath(uint32_t high, const char* path, bool replace, Encode encode) {
  const std::string p = PathText(high, path);
  winfile::CAtomicFile file;
  // Begin runs ahead of the encoder, so a path that cannot be written is reported before time is
  // spent on encoding.
  if (p.empty() || file.Begin(p.c_str(), 0666, false, replace) != 0) {
    CannotCreate(p);
    return FALSE;
  }
  vstream::CMemoryStream picture;
  // Zeroed and one byte longer than the limit given to the encoder, so the message gets a
  // terminated reason even if the encoder leaves none.
  char err[kErrHigh + 1] = {};
  if (!encode(&picture, err)) {
    file.Abort();
    ExportError(p, err);
    return FALSE;
  }
  int e = file.Write(picture.data, size_t(picture.size));
  // e keeps the first failure: after a failed Write, Commit is skipped, so an incomplete picture
  // cannot replace the old file and strerror names the original cause.
  if (!e) e = file.Commit();
  if (e) {
    file.Abort();
    ExportError(p, strerror(e));
    return FALSE;
  }
  return TRUE;
}

BOOLEAN Only16bit() {
  appcore::ShowMessage(appcore::mtError, qmsg::High(qmsg::CanExportOnly16bit1), qmsg::CanExportOnly16bit1,
                       qmsg::High(qmsg::CanExportOnly16bit2), qmsg::CanExportOnly16bit2);
  return FALSE;
}

}  // namespace

uint32_t ExportOption(vimage::TImageFormat format) {
  switch (format) {
    case vimage::ifJPEG: return 75;
    case vimage::ifTIFF: return 2;
    default: return 0;
  }
}

// errHigh is the last index of errText, so the buffer must hold errHigh + 1 bytes: 127 needs 128.
// Unlike the path functions, this one shows no message itself and leaves that to the caller.
BOOLEAN ExportDIB(vimage::TBitmapInfoHeader* dib, HANDLE file, vimage::TImageFormat format,
                  uint32_t option, uint32_t errHigh, char* errText) {
  if (errText && errHigh) errText[0] = 0;
  vimage::CImage image;
  if (!dib || !image.Init(dib)) {
    if (errText) std::snprintf(errText, size_t(errHigh) + 1, "%s", qmsg::ImageHasNoPixels);
    return FALSE;
  }
  vimage::SetAlphaChannel(dib, nullptr, 255);
  return image.SaveToFileHandle(file, format, 0, 0, 0, option, errHigh, errText);
}

BOOLEAN ExportDIBToFile(vimage::TBitmapInfoHeader* dib, uint32_t high, const char* path,
                        vimage::TImageFormat format, uint32_t option, bool replace) {
  vimage::CImage image;
  // Tested before WriteByPath is entered, so a missing rendering leaves the target path untouched.
  if (!dib || !image.Init(dib)) {
    const std::string p = PathText(high, path);
    appcore::ShowMessage(appcore::mtError, qmsg::High(qmsg::ImageHasNoPixels),
                         qmsg::ImageHasNoPixels, uint32_t(p.size()), p.c_str());
    return FALSE;
  }
  vimage::SetAlphaChannel(dib, nullptr, 255);
  return WriteByPath(high, path, replace, [&](vstream::CStream* s, char* err) {
    return image.SaveToStream(s, format, option, kErrHigh, err) != 0;
  });
}

BOOLEAN ExportPlanes16ToFile(uint32_t width, uint32_t height, const uint16_t* plane1,
                             const uint16_t* plane2, const uint16_t* plane3, uint32_t high,
                             const char* path, vimage::TImageFormat format, uint32_t option,
                             bool replace) {
  const uint16_t* in[3] = {plane1, plane2, plane3};
  // Colour needs both further planes; if either is null, plane1 alone is written as a
  // single-channel picture.
  const int planes = plane2 && plane3 ? 3 : 1;
  // ExportPixels16 relies on this test: it passes zero sizes and null planes to get the message
  // for an image without usable pixels.
  if (!plane1 || width == 0 || height == 0) {
    const std::string p = PathText(high, path);
    appcore::ShowMessage(appcore::mtError, qmsg::High(qmsg::ImageHasNoPixels),
                         qmsg::ImageHasNoPixels, uint32_t(p.size()), p.c_str());
    return FALSE;
  }
  // Top-down rows for the encoder: the image's last row first.
  const uint64_t n = uint64_t(width) * height;
  // Planes beyond the count stay empty here and reach the encoder as null. Flipping into copies
  // leaves the caller's planes unchanged, at the cost of a second set in memory.
  std::vector<uint16_t> flipped[3];
  for (int k = 0; k < planes; ++k) {
    flipped[k].resize(n);
    // With height 3, output row 0 takes source row 2 and row 2 takes source row 0. Offsets are
    // computed in 64 bits, as 70000 x 70000 pixels would overflow 32.
    for (uint32_t y = 0; y < height; ++y)
      std::memcpy(&flipped[k][uint64_t(y) * width], in[k] + uint64_t(height - 1 - y) * width,
                  size_t(width) * 2);
  }
  return WriteByPath(high, path, replace, [&](vstream::CStream* s, char* err) {
    return vimage::SaveImage2(s, format, 16, width, height, flipped[0].data(),
                              planes == 3 ? flipped[1].data() : nullptr,
                              planes == 3 ? flipped[2].data() : nullptr, option, kErrHigh,
                              err) != 0;
  });
}

BOOLEAN CPixels::Export8bit(uint32_t high, const char* path, vimage::TImageFormat format,
                            uint32_t option) {
  SwapIn();
  // What the view shows: the current zoom and lookup table. Without pixels
  // there is no rendering, which ExportDIBToFile reports.
  vimage::TBitmapInfoHeader* dib = CreateDIB(FALSE, Zoom);
  const BOOLEAN ok = ExportDIBToFile(dib, high, path, format, option);
  // The DIB belongs to this method and is freed after the export, because the CImage in
  // ExportDIBToFile was initialised from it.
  if (dib) Storage::Free(&dib);
  return ok;
}

BOOLEAN ExportPixels16(CPixels* image, uint32_t high, const char* path, vimage::TImageFormat format,
                       uint32_t option, bool replace) {
  image->SwapIn();
  // This test must precede the casts below, which read the data as 16-bit samples. An image of
  // another depth is refused, not converted.
  if (image->BytesPerPixel != 2) return Only16bit();
  // A colour image with a missing plane is neither colour nor mono here, so it ends in the
  // no-pixels message instead of being written in grey.
  const bool colour = image->IsColor() && image->Red->HasPixels() && image->Green->HasPixels() &&
                      image->Blue->HasPixels();
  const bool mono = !image->IsColor() && image->HasPixels();
  if (!colour && !mono)
    return ExportPlanes16ToFile(0, 0, nullptr, nullptr, nullptr, high, path, format, option, replace);
  const uint32_t w = uint32_t(image->Width), d = uint32_t(image->Depth);
  if (colour)
    return ExportPlanes16ToFile(w, d, static_cast<uint16_t*>(image->Red->Data),
                                static_cast<uint16_t*>(image->Green->Data),
                                static_cast<uint16_t*>(image->Blue->Data), high, path, format, option, replace);
  return ExportPlanes16ToFile(w, d, static_cast<uint16_t*>(image->Data), nullptr, nullptr, high, path, format,
                              option, replace);
}

BOOLEAN CPixels::Export16bit(uint32_t high, const char* path, vimage::TImageFormat format,
                             uint32_t option) {
  return ExportPixels16(this, high, path, format, option, true);
}

namespace {

// Asks for a picture file name with the masks of the formats (PNG first);
// the chosen extension decides the format. FALSE when cancelled or the
// extension names none of them (said in a message). The folder is kept as
// "Last export path" either way.
BOOLEAN AskPictureName(const CPixels* image, bool sixteen, uint32_t high, char* path,
                       vimage::TImageFormat* format) {
  appcore::CTAVO* app = appcore::PTAVO;
  // An image with a path suggests that path without its extension; otherwise the last export
  // folder is offered. high is the last index of path, hence the + 1.
  if (image->Path[0]) {
    std::snprintf(path, size_t(high) + 1, "%s", image->Path);
    FIOR::RemoveExtensionA(high, path);
  } else {
    std::snprintf(path, size_t(high) + 1, "%s", app ? app->settings.Main.LastExportPath : "");
  }
  vlist::CList masks;
  vdlg::AddFileMask(&masks, qmsg::PNGFiles, "*.png");
  if (!sixteen) {
    vdlg::AddFileMask(&masks, qmsg::JPGFiles, "*.jpg");
    vdlg::AddFileMask(&masks, qmsg::BMPFiles, "*.bmp");
  }
  vdlg::AddFileMask(&masks, qmsg::TIFFiles, "*.tif");
  if (!sixteen) vdlg::AddFileMask(&masks, qmsg::GIFFiles, "*.gif");
  const uint32_t answer = vdlg::GetOutFileName(app, vmsg_::_FileSaveAs, high, path, &masks, nullptr, TRUE);
  masks.DisposeList();
  if (answer != vdlg::anOK) return FALSE;
  // Done ahead of the extension test, so a name refused for its extension still sets the folder
  // offered next time. A cancelled dialog has already returned and leaves the folder as it was.
  if (app) {
    char dir[260], name[260];
    FIOR::SplitPathA(high, path, sizeof dir - 1, dir, sizeof name - 1, name);
    std::snprintf(app->settings.Main.LastExportPath, sizeof app->settings.Main.LastExportPath, "%s", dir);
  }
  char ext[32] = "";
  FIOR::GetExtensionA(high, path, sizeof ext - 1, ext);
  *format = vimage::FormatFromExtension(ext);
  // The user may type an extension that the masks do not list. For a 16-bit export, a format other
  // than PNG or TIFF becomes ifNone, so it gets the message below.
  if (sixteen && *format != vimage::ifPNG && *format != vimage::ifTIFF) *format = vimage::ifNone;
  if (*format == vimage::ifNone) {
    appcore::ShowMessage(appcore::mtError, qmsg::High(qmsg::WrongFileNameExtension1),
                         qmsg::WrongFileNameExtension1, qmsg::High(qmsg::WrongFileNameExtension2),
                         qmsg::WrongFileNameExtension2, qmsg::High(qmsg::WrongFileNameExtension3),
                         qmsg::WrongFileNameExtension3);
    return FALSE;
  }
  return TRUE;
}

}  // namespace

BOOLEAN CPixels::SaveAs8bit() {
  char path[260];
  vimage::TImageFormat format = vimage::ifNone;
  if (!AskPictureName(this, false, sizeof path - 1, path, &format)) return FALSE;
  return Export8bit(sizeof path - 1, path, format, ExportOption(format));
}

BOOLEAN CPixels::SaveAs16bit() {
  SwapIn();
  // Export16bit repeats this test, but asking here spares the user from choosing a name for an
  // export that would be refused.
  if (BytesPerPixel != 2) return Only16bit();
  char path[260];
  vimage::TImageFormat format = vimage::ifNone;
  if (!AskPictureName(this, true, sizeof path - 1, path, &format)) return FALSE;
  return Export16bit(sizeof path - 1, path, format, ExportOption(format));
}

}  // namespace qimg
