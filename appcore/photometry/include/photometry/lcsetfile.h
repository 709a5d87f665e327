// The light-curve learning set file: a header of three lines, then one line per
// curve ("1;" variable or "0;" not, and 512 values with 5 decimals, each
// followed by ";"), CR LF line ends. Qt-free: the reader does its work without
// the GUI and answers with the fault text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qpmtool {

constexpr char kLearningSetHeader[] = "neural_network_light_curve_learning_set";
// The longest line read: the writer makes at most 2 + 512 x 9 = 4610 characters.
constexpr size_t kLearningSetLineMax = 8192;

struct TLearningCurve {
  float Values[512];
  uint8_t IsVar;
};

// Reads the text of a set. Every complete curve line goes to add(context, curve)
// in file order; a faulty line ends the reading and adds nothing of itself.
// True at the end of the file or at an empty line; false with the fault
// ("Expected ;", "Only supported version 1", ...) in fault.
bool ReadLearningSet(const char* data, size_t size, void (*add)(void* context, const TLearningCurve& curve),
                     void* context, std::string* fault);
// Whether the header lines alone are sound (fault as above).
bool CheckLearningSetHeader(const char* data, size_t size, std::string* fault);

// The header lines and one line per curve appended to out.
void WriteLearningSetHeader(std::string* out);
void WriteLearningCurve(const TLearningCurve& curve, std::string* out);

}  // namespace qpmtool
