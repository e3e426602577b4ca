#ifndef ZANT_CORE_SERVICES_UTF8_HH
#define ZANT_CORE_SERVICES_UTF8_HH

#include <cstddef>

namespace JsonWrapper {

// The length of the well-formed UTF-8 sequence at text[0], of the available bytes, or 0
// where there is none (overlong forms, surrogates and code points past U+10FFFF are not
// well formed).
inline size_t Utf8SequenceLength(const char* text, size_t available) {
  const unsigned char lead = static_cast<unsigned char>(text[0]);
  size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (available < length) return 0;
  for (size_t k = 1; k < length; ++k) {
    const unsigned char byte = static_cast<unsigned char>(text[k]);
    if (byte < (k == 1 ? low : 0x80) || byte > (k == 1 ? high : 0xbf)) return 0;
  }
  return length;
}

// Whether text[0, length) is well-formed UTF-8 (a NUL byte is U+0000, and well formed).
inline bool IsWellFormedUtf8(const char* text, size_t length) {
  for (size_t i = 0; i < length;) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t sequence = Utf8SequenceLength(text + i, length - i);
    if (sequence == 0) return false;
    i += sequence;
  }
  return true;
}

}  // namespace JsonWrapper

#endif
