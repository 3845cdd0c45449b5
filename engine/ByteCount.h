// A 64-bit byte counter that one thread at a time changes (the engine's
// writer, under its locks) and any thread reads without a lock, with the
// subset of std::atomic's interface the engine uses.
//
// Where a 64-bit load or store is not one plain instruction (32-bit x86), an
// atomic of 64 bits goes through the x87 unit and a stack slot, whose two
// halves stall the store that follows on every buffer written. There the
// value is kept in two 32-bit halves under a sequence count instead: the
// writer bumps the count to odd, stores the halves and bumps it to even; a
// reader retries while the count is odd or moved. On x86 all of it is plain
// moves.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace tams {

template <bool kSplit>
class CByteCountOf;

template <>
class CByteCountOf<false> {
 public:
  constexpr explicit CByteCountOf(std::uint64_t value = 0) : m_value(value) {}
  std::uint64_t load(std::memory_order order) const { return m_value.load(order); }
  void store(std::uint64_t value, std::memory_order order) { m_value.store(value, order); }

 private:
  std::atomic<std::uint64_t> m_value;
};

template <>
class CByteCountOf<true> {
 public:
  constexpr explicit CByteCountOf(std::uint64_t value = 0)
      : m_low(static_cast<std::uint32_t>(value)), m_high(static_cast<std::uint32_t>(value >> 32)) {}

  // Any thread; never a value that was not stored.
  std::uint64_t load(std::memory_order) const {
    for (;;) {
      const std::uint32_t before = m_sequence.load(std::memory_order_acquire);
      const std::uint32_t low = m_low.load(std::memory_order_relaxed);
      const std::uint32_t high = m_high.load(std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_acquire);
      if ((before & 1) == 0 && m_sequence.load(std::memory_order_relaxed) == before)
        return (std::uint64_t{high} << 32) | low;
      std::this_thread::yield();  // the writer may have been preempted mid-store
    }
  }

  // One thread at a time: the caller's lock orders the writers.
  void store(std::uint64_t value, std::memory_order) {
    const std::uint32_t sequence = m_sequence.load(std::memory_order_relaxed);
    m_sequence.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    m_low.store(static_cast<std::uint32_t>(value), std::memory_order_relaxed);
    m_high.store(static_cast<std::uint32_t>(value >> 32), std::memory_order_relaxed);
    m_sequence.store(sequence + 2, std::memory_order_release);
  }

 private:
  std::atomic<std::uint32_t> m_sequence{0};  // odd while a store is under way
  std::atomic<std::uint32_t> m_low;
  std::atomic<std::uint32_t> m_high;
};

using CByteCount = CByteCountOf<(sizeof(void*) < sizeof(std::uint64_t))>;

}  // namespace tams
