// The pin and media-type enumerators that filters and pins hand out: one
// template over what is enumerated. Each is an object of its own with its
// own count, holding a reference on what it enumerates.
#pragma once

#include "base/DShow.h"

#include "base/Unknown.h"

namespace tams::base {

class CBaseFilter;
class CBasePin;

// What fetching one position of a list gave.
enum class Fetched { kItem, kNone, kEnd };

// What an enumerator interface I with identifier `iid` hands out: items T
// of a source S.
template <typename I, const IID* iid, typename S, typename T>
struct CList {
  using Interface = I;
  using Source = S;
  using Item = T;
  static constexpr const IID* kIid = iid;
};

// The filter's pins, by index; an index without a pin is passed over.
struct CPinList : CList<IEnumPins, &IID_IEnumPins, CBaseFilter, IPin*> {
  static ULONG Count(Source* filter);
  // The pin at `position` into *item with a reference, moving past it.
  static Fetched Fetch(Source* filter, ULONG& position, Item* item);
};

// The pin's own media types, from position 0, each a copy in task memory.
struct CMediaTypeList : CList<IEnumMediaTypes, &IID_IEnumMediaTypes, CBasePin, AM_MEDIA_TYPE*> {
  static ULONG Count(Source* pin);
  // A copy of the type at `position` into *item, moving past it.
  static Fetched Fetch(Source* pin, ULONG& position, Item* item);
};

template <typename List>
class CEnumerator final : public CComObject<CEnumerator<List>, CUnknown, typename List::Interface> {
 public:
  using Source = typename List::Source;
  using Item = typename List::Item;

  // Holds a reference on `source` while it lives.
  CEnumerator(Source* source, ULONG position);
  ~CEnumerator() override;

  // IUnknown (its identity is the enumerator interface) and the enumerator
  static const CInterfaceEntry<CEnumerator> kInterfaces[];

  // The enumerator interface
  STDMETHODIMP Next(ULONG cItems, Item* ppItems, ULONG* pcFetched) override;
  STDMETHODIMP Skip(ULONG cItems) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(typename List::Interface** ppEnum) override;

 private:
  Source* const m_pSource;
  ULONG m_Position;
};

using CEnumPins = CEnumerator<CPinList>;
using CEnumMediaTypes = CEnumerator<CMediaTypeList>;

extern template class CEnumerator<CPinList>;
extern template class CEnumerator<CMediaTypeList>;

}  // namespace tams::base
