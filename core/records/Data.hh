#ifndef ZANT_CORE_RECORDS_DATA_HH
#define ZANT_CORE_RECORDS_DATA_HH

#include <memory>

#include "core/records/Spill.hh"

namespace ZANT {

// The record of one spill's data, as modules hand it on. Owns its spill.
class Data {
 public:
  Data() {}
  Data(const Data& other) : _spill(CloneSpill(other)) {}
  Data& operator=(const Data& other) {
    if (this != &other) _spill.reset(CloneSpill(other));
    return *this;
  }
  virtual ~Data() {}

  // Null when the record carries no spill.
  Spill* GetSpill() const { return _spill.get(); }
  // Takes ownership and deletes the spill held before.
  void SetSpill(Spill* spill) {
    if (spill != _spill.get()) _spill.reset(spill);
  }

 private:
  static Spill* CloneSpill(const Data& other) {
    return other._spill ? new Spill(*other._spill) : nullptr;
  }

  std::unique_ptr<Spill> _spill;
};

}  // namespace ZANT

#endif
