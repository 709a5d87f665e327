// A palette file (.qpf): what loads saves to a file that loads to the same
// palettes; a failed load appends nothing.
#include <cstring>

#include "shell/message.h"
#include "shell/palette.h"
#include "fuzz_target.h"

namespace {

// A message sink that drops what it gets, so that messages about a refused file produce no output.
void Quiet(appcore::TMessageType, uint32_t, const char*, uint32_t, const char*, uint32_t, const char*) {}

int FuzzPaletteFile(const uint8_t* data, size_t size) {
  appcore::SetMessageSink(Quiet);
  const std::string path = tavo_fuzz::WriteScratch("colours.qpf", data, size);
  vlist::CList list;
  if (!appcore::LoadPalettes(&list, uint32_t(path.size()), path.c_str())) {
    tavo_fuzz::Check(list.count == 0, "palette file: a failed load appends nothing");
    list.DisposeList();
    return 0;
  }
  // The division rounds down, so a trailing partial record can't count as a palette: a file of two
  // and a half records allows two at most. An empty file allows none, so it must not load.
  tavo_fuzz::Check(list.count >= 1 && list.count <= size / appcore::PaletteRecordSize, "palette file: whole records");
  const std::string again = tavo_fuzz::ScratchDir() + "/again.qpf";
  tavo_fuzz::Check(appcore::SavePalettes(&list, uint32_t(again.size()), again.c_str()), "palette file: it saves");
  vlist::CList back;
  tavo_fuzz::Check(appcore::LoadPalettes(&back, uint32_t(again.size()), again.c_str()), "palette file: it loads again");
  tavo_fuzz::Check(back.count == list.count, "palette file: the same palettes");
  vlist::CListElem *a = nullptr, *b = nullptr;
  // Both lists advance in step and the loop stops as soon as either runs out. It would not notice
  // extra palettes at the end of one list; the count check above covers that.
  for (bool m = list.GetFirst(&a) && back.GetFirst(&b); m; m = list.GetNext(&a) && back.GetNext(&b)) {
    auto* pa = static_cast<qimg::CPaletteListElem*>(a);
    auto* pb = static_cast<qimg::CPaletteListElem*>(b);
    // Names are compared up to their terminator, so bytes behind it don't matter, while the
    // colours must match over the whole array.
    tavo_fuzz::Check(std::strcmp(pa->name, pb->name) == 0 && std::memcmp(pa->colors, pb->colors, sizeof pa->colors) == 0,
                     "palette file: names and colours kept");
  }
  list.DisposeList();
  back.DisposeList();
  return 0;
}

}  // namespace

TAVO_FUZZ_TARGET("palette_file", FuzzPaletteFile)
