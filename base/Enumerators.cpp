/*
 * Walks a filter's pins or a pin's media types through one enumerator template. Next pulls items
 * from the list's Fetch, which advances the position, Skip measures against Count, and Clone
 * starts a new enumerator at the current position. No snapshot is taken: the source is asked again
 * on each fetch or count, and a reference keeps it alive meanwhile.
 */
#include "base/Enumerators.h"

#include "base/BaseFilter.h"
#include "base/BasePin.h"

namespace tams::base {

// ---- What is enumerated ----

ULONG CPinList::Count(Source* filter) { return static_cast<ULONG>(filter->GetPinCount()); }

// The pin has no count to ask for, so positions are probed until one fails: with three types, 0 to
// 2 give S_OK, 3 does not, and the result is 3. VFW_S_NO_MORE_ITEMS is a success code, hence the
// comparison with S_OK.
ULONG CMediaTypeList::Count(Source* pin) {
  AM_MEDIA_TYPE probe;
  ULONG count = 0;
  for (;;) {
    ZeroMemory(&probe, sizeof(probe));
    if (pin->GetMediaType(static_cast<int>(count), &probe) != S_OK) return count;
    // Each probe owns its format block and pUnk, which the next round's ZeroMemory would otherwise
    // leak.
    CoTaskMemFree(probe.pbFormat);
    if (probe.pUnk != nullptr) probe.pUnk->Release();
    ++count;
  }
}

Fetched CPinList::Fetch(Source* filter, ULONG& position, Item* item) {
  if (position >= Count(filter)) return Fetched::kEnd;
  // The position advances even when there is no pin, or Next would ask for the same index forever.
  CBasePin* pin = filter->GetPin(static_cast<int>(position++));
  if (pin == nullptr) return Fetched::kNone;
  *item = pin;
  pin->AddRef();
  return Fetched::kItem;
}

Fetched CMediaTypeList::Fetch(Source* pin, ULONG& position, Item* item) {
  auto* type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (type == nullptr) return Fetched::kEnd;
  ZeroMemory(type, sizeof(*type));
  if (pin->GetMediaType(static_cast<int>(position), type) != S_OK) {
    CoTaskMemFree(type);
    return Fetched::kEnd;
  }
  ++position;
  *item = type;
  return Fetched::kItem;
}

// ---- The enumerator ----

template <typename List>
const CInterfaceEntry<CEnumerator<List>> CEnumerator<List>::kInterfaces[] = {
    {&IID_IUnknown, InterfaceOf<typename List::Interface>},
    {List::kIid, InterfaceOf<typename List::Interface>},
    {},
};

template <typename List>
CEnumerator<List>::CEnumerator(Source* source, ULONG position)
    : CEnumerator::CComObject(/*outer=*/nullptr), m_pSource(source), m_Position(position) {
  m_pSource->AddRef();
}

template <typename List>
CEnumerator<List>::~CEnumerator() {
  m_pSource->Release();
}

template <typename List>
STDMETHODIMP CEnumerator<List>::Next(ULONG cItems, Item* ppItems, ULONG* pcFetched) {
  if (ppItems == nullptr) return E_POINTER;
  // Without pcFetched, a caller asking for several could not learn how many arrived; for one item
  // the result code tells.
  if (pcFetched == nullptr && cItems > 1) return E_INVALIDARG;
  ULONG fetched = 0;
  while (fetched < cItems) {
    const Fetched result = List::Fetch(m_pSource, m_Position, &ppItems[fetched]);
    if (result == Fetched::kEnd) break;
    // An empty index neither counts nor ends the loop: with pins at 0 and 2 only, Next(2) returns
    // both and leaves the position at 3.
    if (result == Fetched::kItem) ++fetched;
  }
  if (pcFetched != nullptr) *pcFetched = fetched;
  return fetched == cItems ? S_OK : S_FALSE;
}

template <typename List>
STDMETHODIMP CEnumerator<List>::Skip(ULONG cItems) {
  const ULONG count = List::Count(m_pSource);
  // Compared first because the unsigned subtraction would wrap if the list had shrunk below the
  // position. With 3 items and position 1, 2 are left: Skip(2) succeeds, Skip(3) does not.
  const ULONG left = m_Position < count ? count - m_Position : 0;
  if (cItems > left) return S_FALSE;  // and the position stays
  m_Position += cItems;
  return S_OK;
}

template <typename List>
STDMETHODIMP CEnumerator<List>::Reset() {
  m_Position = 0;
  return S_OK;
}

template <typename List>
STDMETHODIMP CEnumerator<List>::Clone(typename List::Interface** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  return MakeObject<CEnumerator>(ppEnum, m_pSource, m_Position);
}

// The member bodies are visible only here, so each list type needs its instantiation in this
// place.
template class CEnumerator<CPinList>;
template class CEnumerator<CMediaTypeList>;

}  // namespace tams::base
