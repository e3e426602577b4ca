#ifndef ZANT_CORE_RECORDS_OWNEDPOINTERS_HH
#define ZANT_CORE_RECORDS_OWNEDPOINTERS_HH

#include <memory>
#include <vector>

namespace ZANT {

// Helpers for the records' lists of owned pointers (kept as raw pointers because the data
// model's interface hands them in and out that way). A null entry stays null.

// A new object copied from *item, or null.
template <class T>
T* CloneOrNull(const T* item) {
  return item != nullptr ? new T(*item) : nullptr;
}

// Deep copies of every entry; on a failure part-way nothing is leaked.
template <class T>
std::vector<T*> ClonePointers(const std::vector<T*>& items) {
  std::vector<std::unique_ptr<T>> copies;
  copies.reserve(items.size());
  for (const T* item : items) copies.emplace_back(CloneOrNull(item));
  std::vector<T*> result;
  result.reserve(copies.size());
  for (auto& copy : copies) result.push_back(copy.release());
  return result;
}

// Deletes every entry and empties the list.
template <class T>
void DeletePointers(std::vector<T*>* items) {
  for (T* item : *items) delete item;
  items->clear();
}

// A new list of deep copies, or null.
template <class T>
std::vector<T*>* CloneList(const std::vector<T*>* items) {
  return items != nullptr ? new std::vector<T*>(ClonePointers(*items)) : nullptr;
}

// Deletes a list and every entry in it.
template <class T>
void DeleteList(std::vector<T*>* items) {
  if (items == nullptr) return;
  DeletePointers(items);
  delete items;
}

}  // namespace ZANT

#endif
