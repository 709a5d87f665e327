// Every fixed English text a user can see in the core library. Each is an
// exported character array sized to its text, so (qmsg::High(text), text) is
// the text whole: HIGH equals its length. Numbered entries (UnsavedPixels1 to
// UnsavedPixels3) are the lines of one message box. DownloadVersion ends in a
// line break; the download address of the settings follows it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qmsg {

#define QMSG(name, text) extern char name[sizeof(text)];
#include "shell/qmsg_texts.inc"
#undef QMSG

// The number of texts.
extern const uint32_t Count;

// HIGH of a text: its length (the array holds the text and its NUL).
template <size_t N>
constexpr uint32_t High(const char (&)[N]) {
  return uint32_t(N - 1);
}

void Init_();

}  // namespace qmsg
