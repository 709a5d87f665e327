// The application object's list of registered image sets.
#pragma once

#include "basetools/vlist.h"

namespace qimgset {
class CImageSet;
}

namespace appcore {

class CImageSetListElem final : public vlist::CListElem {
 public:
  qimgset::CImageSet* Set;
  explicit CImageSetListElem(qimgset::CImageSet* set = nullptr) : Set(set) {}
};

}  // namespace appcore
