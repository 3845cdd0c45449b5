// A COM pointer that owns one reference. Made from a raw pointer it adds
// its own reference; attach() takes over one the caller owns. put() releases
// what it held before handing out the address, so it can receive an out
// parameter again.
#pragma once

#include <unknwn.h>

namespace tams::base {

template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  explicit ComPtr(T* p) : m_p(p) {
    if (m_p) m_p->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.m_p) {}
  ComPtr(ComPtr&& other) noexcept : m_p(other.detach()) {}
  ~ComPtr() { reset(); }
  ComPtr& operator=(ComPtr other) noexcept {
    T* old = m_p;
    m_p = other.m_p;
    other.m_p = old;
    return *this;
  }

  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  T** put() {
    reset();
    return &m_p;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  // Takes over a reference the caller owns, releasing the one held before.
  void attach(T* p) {
    reset();
    m_p = p;
  }
  T* detach() {
    T* p = m_p;
    m_p = nullptr;
    return p;
  }
  void reset() {
    if (m_p) {
      T* p = m_p;
      m_p = nullptr;
      p->Release();
    }
  }
  template <typename U>
  HRESULT As(ComPtr<U>* out) const {
    return m_p->QueryInterface(__uuidof(U), out->put_void());
  }

 private:
  T* m_p = nullptr;
};

}  // namespace tams::base
