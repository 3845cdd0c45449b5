// The module-wide count of live objects of the base layer, which
// DllCanUnloadNow consults. Every COM object the module creates (the filter
// object with its filter and pin, pages, class factories, enumerators,
// allocators and their samples) holds one count while it lives.
#pragma once

#include <atomic>

namespace tams::base {

class CBaseObject {
 public:
  CBaseObject() { s_live.fetch_add(1, std::memory_order_relaxed); }
  CBaseObject(const CBaseObject&) : CBaseObject() {}
  CBaseObject& operator=(const CBaseObject&) = default;
  virtual ~CBaseObject() { s_live.fetch_sub(1, std::memory_order_release); }

  static long LiveObjects() { return s_live.load(std::memory_order_acquire); }

 private:
  static inline std::atomic<long> s_live{0};
};

}  // namespace tams::base
