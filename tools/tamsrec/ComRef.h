// A COM pointer that owns one reference; tamsrec keeps its own so that it
// needs nothing of the project but the public header.
#pragma once

#include <unknwn.h>

template <typename T>
class ComRef {
 public:
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() { reset(); }

  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  // Releases what it held, then hands out the address for an out parameter.
  T** put() {
    reset();
    return &m_p;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  void reset() {
    if (T* p = m_p) {
      m_p = nullptr;
      p->Release();
    }
  }

 private:
  T* m_p = nullptr;
};
