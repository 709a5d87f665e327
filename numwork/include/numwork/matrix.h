// Small dense matrix of doubles with 1-based indices, and the singular value
// decomposition the surface fit solves with.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

namespace numwork {

class CMatrix {
 public:
  CMatrix(uint32_t m, uint32_t n);
  ~CMatrix();
  CMatrix(const CMatrix&) = delete;
  CMatrix& operator=(const CMatrix&) = delete;

  uint32_t getDimM() const { return DimM; }
  uint32_t getDimN() const { return DimN; }

  double& operator()(uint32_t i, uint32_t j) {
    assert(i <= DimM && j <= DimN);
    return Data[(size_t)(i - 1) * DimN + (j - 1)];
  }
  double operator()(uint32_t i, uint32_t j) const {
    assert(i <= DimM && j <= DimN);
    return Data[(size_t)(i - 1) * DimN + (j - 1)];
  }
  // Element i of a row or column vector.
  double& operator[](uint32_t i) {
    assert(i <= DimM || i <= DimN);
    return Data[i - 1];
  }
  double operator[](uint32_t i) const {
    assert(i <= DimM || i <= DimN);
    return Data[i - 1];
  }

  // A = U W V^T: U replaces this matrix, W (DimN x DimN) gets the singular
  // values on its diagonal (unsorted, not negative), V (DimN x DimN).
  void SVDecompose(CMatrix* W, CMatrix* V);

 private:
  uint32_t DimM;
  uint32_t DimN;
  double* Data;
};

// x = V diag(1/w) U^T b, with 1/w taken as 0 where w is exactly 0.
void SVBackSubstitute(const CMatrix& U, const CMatrix& W, const CMatrix& V, const CMatrix& b,
                      CMatrix* x);

}  // namespace numwork
