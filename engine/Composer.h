// Text appended into a bounded buffer of UTF-16 units.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/WinTypes.h"

namespace tams {

// Text past the capacity is cut, but the length keeps counting so the caller
// can tell.
class CComposer {
 public:
  CComposer(WCHAR* buffer, std::size_t capacity) : m_buffer(buffer), m_capacity(capacity) {
    m_buffer[0] = 0;
  }
  CComposer& Add(const WCHAR* text) {
    if (text != nullptr) {
      for (; *text != 0; ++text) Put(*text);
    }
    return *this;
  }
  CComposer& Add(const WCHAR* text, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) Put(text[i]);
    return *this;
  }
  CComposer& Add(WCHAR c) {
    Put(c);
    return *this;
  }
  CComposer& AddNumber(std::int32_t value) {
    WCHAR digits[12];
    int count = 0;
    std::int64_t v = value;
    const bool negative = v < 0;
    if (negative) v = -v;
    do {
      digits[count++] = static_cast<WCHAR>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    if (negative) Put('-');
    while (count > 0) Put(digits[--count]);
    return *this;
  }
  std::size_t Length() const { return m_length; }

 private:
  void Put(WCHAR c) {
    if (m_length + 1 < m_capacity) {
      m_buffer[m_length] = c;
      m_buffer[m_length + 1] = 0;
    }
    ++m_length;
  }
  WCHAR* m_buffer;
  std::size_t m_capacity;
  std::size_t m_length = 0;
};

}  // namespace tams
