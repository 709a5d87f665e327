// The field description file: what reads writes a file that reads and writes
// to the same bytes again; an unreadable file changes nothing.
#include <string>

#include "fuzz_target.h"
#include "field/field.h"

namespace {

// Reads the input into a tree and a list, writes them, reads that file into a second pair and
// writes again.
int FuzzFieldDescription(const uint8_t* data, size_t size) {
  const std::string in = tavo_fuzz::WriteScratch("in.qfd", data, size);
  vtree::CAVLTree named;
  vlist::CList list;
  if (qpmtool::ReadFieldDescription(in.c_str(), &named, &list)) {
    const std::string once = tavo_fuzz::ScratchDir() + "/once.qfd";
    const std::string twice = tavo_fuzz::ScratchDir() + "/twice.qfd";
    tavo_fuzz::Check(qpmtool::WriteFieldDescription(once.c_str(), &named, &list, 1), "field description: writes");
    vtree::CAVLTree named2;
    vlist::CList list2;
    tavo_fuzz::Check(qpmtool::ReadFieldDescription(once.c_str(), &named2, &list2), "field description: reads back");
    // Only the counts are compared here; differences in content are left to the byte comparison.
    tavo_fuzz::Check(named2.count == named.count && list2.count == list.count, "field description: same parts");
    tavo_fuzz::Check(qpmtool::WriteFieldDescription(twice.c_str(), &named2, &list2, 1), "field description: again");
    // Compares the two written files, not the input, whose layout may differ from what the writer
    // produces.
    tavo_fuzz::Check(tavo_fuzz::ReadWhole(once) == tavo_fuzz::ReadWhole(twice), "field description: same bytes");
    named2.DisposeTree();
    list2.DisposeList();
  }
  // Outside the condition, so the first pair is released after a failed read as well.
  named.DisposeTree();
  list.DisposeList();
  return 0;
}

}  // namespace

TAVO_FUZZ_TARGET("field_description", FuzzFieldDescription)
