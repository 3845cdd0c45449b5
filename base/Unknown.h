// IUnknown of the base layer, written once. CUnknown is the non-delegating
// unknown with the one reference count: an object of its own, or the inner
// part of an aggregate. CComObject adds interfaces to it (or to a class built
// on it): their IUnknown methods go to the owner, which is the aggregating
// object when there is one, and QueryInterface is answered from the class's
// table of interfaces before its base's.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <atomic>
#include <new>
#include <utility>

#include "base/BaseObject.h"

namespace tams::base {

// Its table has the layout of IUnknown's, so a pointer to it can stand as
// the owner's IUnknown when the object is not aggregated.
struct INonDelegatingUnknown {
  virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;
};

class CUnknown : public INonDelegatingUnknown, public CBaseObject {
 public:
  // `outer` is the aggregating object, or null for an object of its own.
  explicit CUnknown(IUnknown* outer)
      : m_pUnknown(outer != nullptr
                       ? outer
                       : reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(this))) {}
  ~CUnknown() override = default;
  CUnknown(const CUnknown&) = delete;
  CUnknown& operator=(const CUnknown&) = delete;

  // INonDelegatingUnknown. The count starts at 0; AddRef and Release return
  // the new count but at least 1, and 0 from the release that deletes.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) NonDelegatingAddRef() override {
    const LONG count = m_cRef.fetch_add(1, std::memory_order_relaxed) + 1;
    return static_cast<ULONG>(count > 1 ? count : 1);
  }
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override {
    const LONG count = m_cRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count != 0) return static_cast<ULONG>(count > 1 ? count : 1);
    // Calls made during the teardown must not bring the count to 0 again.
    m_cRef.store(1, std::memory_order_relaxed);
    FinalRelease();
    delete this;
    return 0;
  }

  IUnknown* GetOwner() const { return m_pUnknown; }

 protected:
  // Teardown that needs the whole object, the derived parts included: runs
  // at the last release, before the delete. Not run when a factory deletes
  // an object that failed to construct.
  virtual void FinalRelease() {}

  // What the IUnknown methods of every interface of the object reach.
  HRESULT OwnerQueryInterface(REFIID riid, void** ppv) const {
    return m_pUnknown->QueryInterface(riid, ppv);
  }
  ULONG OwnerAddRef() const { return m_pUnknown->AddRef(); }
  ULONG OwnerRelease() const { return m_pUnknown->Release(); }

 private:
  std::atomic<LONG> m_cRef{0};  // the object's own count; the owner's when not aggregated
  IUnknown* const m_pUnknown;   // the owner: the aggregator, or this object
};

// One row of a class's interface table: an identifier and the interface of
// the object that answers it, or null when that part is missing.
template <typename T>
struct CInterfaceEntry {
  const IID* piid;
  IUnknown* (*pfnGet)(T* object);
};

// The row's getter for an interface the class derives from.
template <typename I, typename T>
IUnknown* InterfaceOf(T* object) {
  return static_cast<I*>(object);
}

// Hands out `unknown` through `ppv` with one reference added through it.
inline HRESULT GetInterface(IUnknown* unknown, void** ppv) {
  *ppv = unknown;
  unknown->AddRef();
  return S_OK;
}

// An object of the base layer: `Base` is CUnknown, or a class built on it
// (or a pin's, which counts on its filter), and `Interfaces` the interfaces
// this class adds. `Derived` lists what it answers in
// `static const CInterfaceEntry<Derived> kInterfaces[]`, which ends with an
// empty row; what is not there is asked of `Base`.
template <typename Derived, typename Base, typename... Interfaces>
class CComObject : public Base, public Interfaces... {
 public:
  using Base::Base;

  // IUnknown of every interface
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return this->OwnerQueryInterface(riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return this->OwnerAddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return this->OwnerRelease(); }

  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    for (const CInterfaceEntry<Derived>* row = Derived::kInterfaces; row->piid != nullptr; ++row) {
      if (IsEqualIID(riid, *row->piid)) {
        IUnknown* unknown = row->pfnGet(static_cast<Derived*>(this));
        if (unknown != nullptr) return GetInterface(unknown, ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
      }
    }
    return Base::NonDelegatingQueryInterface(riid, ppv);
  }
};

// Makes a T from `args` and hands out its interface I with the first
// reference; E_OUTOFMEMORY and null when there is no memory.
template <typename T, typename I, typename... Args>
HRESULT MakeObject(I** ppv, Args&&... args) {
  T* object = new (std::nothrow) T(std::forward<Args>(args)...);
  *ppv = object;
  if (object == nullptr) return E_OUTOFMEMORY;
  static_cast<I*>(object)->AddRef();
  return S_OK;
}

}  // namespace tams::base
