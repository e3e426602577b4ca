/*
 * Packs the members a record keeps into one block of text in a shared store, with offsets telling
 * where each name of a field table falls among them. The builder gathers text and offsets while
 * members arrive in ascending byte order of their names, then copies both into a block. The
 * finished members point into that block and share ownership of the store, which keeps the text
 * alive.
 */
#include "core/records/FlatText.hh"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace ZANT {

namespace {

constexpr std::size_t kMinChunk = 4096;
constexpr std::size_t kMaxGrownChunk = std::size_t(1) << 22;  // later chunks grow to 4 MiB
constexpr std::size_t kAlignment = alignof(std::uint32_t);

std::uint32_t ReadWord(const char* at) {
  std::uint32_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

void WriteWord(char* at, std::uint32_t word) { std::memcpy(at, &word, sizeof word); }

}  // namespace

FlatTextStore::FlatTextStore(std::size_t expected_bytes)
    : next_chunk_(((expected_bytes != 0 ? expected_bytes : kMinChunk) + kAlignment - 1) /
                  kAlignment * kAlignment) {}

// Rounding each length up to a multiple of 4 (10 takes 12) keeps the next block aligned for its
// words. When a chunk has too little room, its rest stays unused and a new chunk starts; earlier
// blocks never move.
char* FlatTextStore::Allocate(std::size_t length) {
  const std::size_t padded = (length + kAlignment - 1) / kAlignment * kAlignment;
  if (padded > room_) {
    const std::size_t size = std::max(padded, next_chunk_);
    // Reserved first, so that emplace_back cannot throw while growing the list and lose the new
    // array.
    chunks_.reserve(chunks_.size() + 1);
    chunks_.emplace_back(new char[size]);
    free_ = chunks_.back().get();
    room_ = size;
    next_chunk_ = std::min(std::max(next_chunk_ * 2, kMinChunk), kMaxGrownChunk);
  }
  char* block = free_;
  free_ += padded;
  room_ -= padded;
  return block;
}

std::string_view FlatMembers::Text() const {
  if (block_ == nullptr) return std::string_view();
  const std::uint32_t fields = ReadWord(block_ + 4);
  return std::string_view(block_ + 8 + 8 * fields, ReadWord(block_));
}

// Entries 2i and 2i + 1 are where field i starts and ends in the text, equal when it is absent.
std::size_t FlatMembers::Cut(std::size_t index) const {
  if (block_ == nullptr) return 0;
  if (index >= 2 * std::size_t(ReadWord(block_ + 4))) {
    throw std::out_of_range("a field past the table that the kept members were cut by");
  }
  return ReadWord(block_ + 8 + 4 * index);
}

FlatMembersBuilder::FlatMembersBuilder(const std::string_view* fields, std::size_t field_count)
    : fields_(fields), field_count_(field_count) {
  cuts_.reserve(2 * field_count);
}

void FlatMembersBuilder::CutUpTo(std::string_view name) {
  const std::uint32_t offset = static_cast<std::uint32_t>(text_.size());
  if (at_field_) {
    cuts_.push_back(offset);
    at_field_ = false;
  }
  while (next_field_ < field_count_ && fields_[next_field_] < name) {
    cuts_.push_back(offset);
    cuts_.push_back(offset);
    ++next_field_;
  }
}

// With fields b and d and a 6-byte member a already added, starting d records 6, 6 for the absent
// b and 6 as the start of d. The end of d waits for the next name or Finish.
void FlatMembersBuilder::StartMember(std::string_view name) {
  if (text_.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("the kept members of a record pass 4 GiB of text");
  }
  CutUpTo(name);
  if (next_field_ < field_count_ && fields_[next_field_] == name) {
    cuts_.push_back(static_cast<std::uint32_t>(text_.size()));
    ++next_field_;
    at_field_ = true;
  }
}

void FlatMembersBuilder::AddMember(std::string_view name, std::string_view member_text) {
  StartMember(name);
  text_.append(member_text.data(), member_text.size());
  text_.push_back(',');
}

std::size_t FlatMembersBuilder::StoreBytes() const {
  return text_.empty() ? 0 : 8 + 8 * field_count_ + text_.size();
}

FlatMembers FlatMembersBuilder::Finish(const std::shared_ptr<FlatTextStore>& store) {
  FlatMembers members;
  // Without text nothing is allocated, and the null block left in the result reads as empty.
  if (!text_.empty()) {
    if (text_.size() > std::numeric_limits<std::uint32_t>::max()) {
      throw std::length_error("the kept members of a record pass 4 GiB of text");
    }
    // Every field not passed yet cuts at the end.
    const std::uint32_t end = static_cast<std::uint32_t>(text_.size());
    if (at_field_) cuts_.push_back(end);
    for (; next_field_ < field_count_; ++next_field_) {
      cuts_.push_back(end);
      cuts_.push_back(end);
    }
    const std::size_t header = 8 + 8 * field_count_;
    char* block = store->Allocate(header + text_.size());
    WriteWord(block, static_cast<std::uint32_t>(text_.size()));
    WriteWord(block + 4, static_cast<std::uint32_t>(field_count_));
    for (std::size_t i = 0; i < cuts_.size(); ++i) WriteWord(block + 8 + 4 * i, cuts_[i]);
    std::memcpy(block + header, text_.data(), text_.size());
    members.store_ = store;
    members.block_ = block;
  }
  text_.clear();
  cuts_.clear();
  next_field_ = 0;
  at_field_ = false;
  return members;
}

}  // namespace ZANT
