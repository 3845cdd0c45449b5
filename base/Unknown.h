// The COM identity of the base layer: a non-delegating unknown that is
// either an object of its own or the inner part of an aggregate. Every
// interface of a derived class forwards QueryInterface, AddRef and Release
// to the owner, which is the aggregating object when there is one.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <atomic>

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
  explicit CUnknown(IUnknown* outer);
  ~CUnknown() override = default;
  CUnknown(const CUnknown&) = delete;
  CUnknown& operator=(const CUnknown&) = delete;

  // INonDelegatingUnknown
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

  IUnknown* GetOwner() const { return m_pUnknown; }

 protected:
  std::atomic<LONG> m_cRef{0};  // the object's own count; the owner's when not aggregated

 private:
  IUnknown* const m_pUnknown;  // the owner: the aggregator, or this object
};

// Hands out `unknown` through `ppv` with one reference added through it.
inline HRESULT GetInterface(IUnknown* unknown, void** ppv) {
  *ppv = unknown;
  unknown->AddRef();
  return S_OK;
}

}  // namespace tams::base

// The IUnknown methods of an interface of a CUnknown-derived class.
#define TAMS_DECLARE_IUNKNOWN                                             \
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {         \
    return GetOwner()->QueryInterface(riid, ppv);                         \
  }                                                                       \
  STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); } \
  STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }
