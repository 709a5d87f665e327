// The fixed English texts of the image sets, their lists and windows.
#pragma once

#include <cstdint>

namespace qimgset::txt {

// Fixed English labels, questions and tips as compile-time character arrays, with a helper that
// gives the length of such a text without a run-time count. Because the texts are arrays and not
// pointers, their size stays part of their type, and that is what the helper reads.
inline constexpr char AddImagesFromFile[] = "Add image(s) from file";
inline constexpr char AddOpenedImages[] = "Add opened image(s)";
inline constexpr char RemoveSelectedImages[] = "Remove selected image(s)";
inline constexpr char RemoveAllImages[] = "Remove all images";
inline constexpr char RemoveImagesQ1[] = "Do you want to remove";
inline constexpr char RemoveImagesQ2[] = "selected image(s) from set?";
inline constexpr char ChooseFromOpenedImages[] = "Choose from opened images";
inline constexpr char Ignore[] = "<ignore>";
inline constexpr char Filter[] = "Filter:";
inline constexpr char TimeSeconds[] = "Time [s]:";
inline constexpr char Select[] = "Select";
inline constexpr char All[] = "All";
inline constexpr char None[] = "None";
inline constexpr char OK[] = "OK";
inline constexpr char Cancel[] = "Cancel";
inline constexpr char SumOfSet[] = "sum of set";
inline constexpr char MeanOfSet[] = "mean of set";
inline constexpr char MedianOfSet[] = "median of set";
inline constexpr char MeanOfMedianHalfOfSet[] = "mean of median half of set";

// Ends in a space, so whatever is appended to it needs no separator of its own.
inline constexpr char ImageSetPrefix[] = "ImageSet ";
inline constexpr char ImageSetName[] = "Image Set Name";
inline constexpr char SaveAllModified[] = "Save all modified images";
inline constexpr char SaveAllAs[] = "Save all images under different name";
inline constexpr char NameImageSet[] = "Name Image Set";
inline constexpr char TransformImagesInSet[] = "Transform Images in Set";
inline constexpr char DetermineSensorParameters[] = "Determine Sensor Parameters from Photon Transfer Curve";
// One message cut into three pieces. No piece carries a space or line break at its end, so whoever
// joins them has to put one in between.
inline constexpr char OverwriteModified1[] = "Original files of all modified images";
inline constexpr char OverwriteModified2[] = "in set will be overwritten.";
inline constexpr char OverwriteModified3[] = "Continue with saving of all modified images?";
inline constexpr char Items[] = "Items:";
inline constexpr char Opened[] = "Opened:";
inline constexpr char Warning[] = "Warning";
inline constexpr char PathTooLong[] = "The dropped file's path is too long:";

// HIGH of a text: its length.
template <unsigned long N>
constexpr uint32_t High(const char (&)[N]) {
  // N counts the terminating zero as well: for All, an array of 4 characters, the result is 3. A
  // plain pointer does not match the parameter.
  return uint32_t(N - 1);
}

}  // namespace qimgset::txt
