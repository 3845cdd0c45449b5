// A handle owned by one holder, typed by how it is closed and by its empty
// value. Close() keeps the handle when closing fails, so that a file counts
// as closed only when the close succeeded and its holder can try again or
// set it aside. Portable: the close may be a system call or a call through
// the storage seam.
//
// `Closer` supplies the handle type, the empty value and the close:
//
//   struct CloseSomething {
//     using Handle = ...;
//     static Handle Empty();              // the value that owns nothing
//     bool operator()(Handle h) const;    // true when `h` is closed
//   };
//
// A closer may carry state (the storage a file belongs to); one without
// state costs nothing.
#pragma once

#include <utility>

namespace tams {

template <typename Closer>
class CUniqueHandle {
 public:
  using Handle = typename Closer::Handle;

  CUniqueHandle() = default;
  explicit CUniqueHandle(Closer closer) : m_Closer(std::move(closer)) {}
  // Takes over `handle`.
  explicit CUniqueHandle(Handle handle, Closer closer = Closer())
      : m_Closer(std::move(closer)), m_Handle(handle) {}
  CUniqueHandle(const CUniqueHandle&) = delete;
  CUniqueHandle& operator=(const CUniqueHandle&) = delete;
  CUniqueHandle(CUniqueHandle&& other) noexcept
      : m_Closer(other.m_Closer), m_Handle(other.release()) {}
  // Closes what this one held, kept or not, and takes over the other's.
  CUniqueHandle& operator=(CUniqueHandle&& other) noexcept {
    if (this != &other) {
      reset();
      m_Closer = other.m_Closer;
      m_Handle = other.release();
    }
    return *this;
  }
  // One attempt to close; a handle that would not close is then lost.
  ~CUniqueHandle() { reset(); }

  Handle get() const { return m_Handle; }
  bool IsOpen() const { return m_Handle != Closer::Empty(); }
  explicit operator bool() const { return IsOpen(); }

  // True when nothing is held any more: closed now, or empty already. After
  // false the handle is still held and still open.
  [[nodiscard]] bool Close() {
    if (!IsOpen()) return true;
    if (!m_Closer(m_Handle)) return false;
    m_Handle = Closer::Empty();
    return true;
  }

  // Closes what is held, whatever the close reports, and holds `handle`.
  void reset(Handle handle = Closer::Empty()) {
    if (IsOpen()) m_Closer(m_Handle);
    m_Handle = handle;
  }
  // Closes what is held and hands out the address of the empty handle, for a
  // call that makes one through an out-parameter.
  Handle* put() {
    reset();
    return &m_Handle;
  }
  // Gives up ownership without closing.
  [[nodiscard]] Handle release() {
    Handle handle = m_Handle;
    m_Handle = Closer::Empty();
    return handle;
  }

 private:
  Closer m_Closer{};
  Handle m_Handle = Closer::Empty();
};

}  // namespace tams
