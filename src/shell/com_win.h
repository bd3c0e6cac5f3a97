// COM ownership for the Windows shell: one move-only owner per reference, callback
// objects made from lambdas, and strings the runtime hands out with CoTaskMemAlloc.
#pragma once

#include <windows.h>
// windows.h first: objbase.h needs its types.
#include <objbase.h>

#include <string_view>
#include <utility>

#include "os/win_handle.h"

namespace quorvex::win {

// Owns one reference of a COM object; Release() in the destructor.
template <class T>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  // Takes over a reference the caller owns (an out-parameter's or a new object's).
  explicit ComPtr(T* p) noexcept : p_(p) {}
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) reset(std::exchange(other.p_, nullptr));
    return *this;
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() { reset(); }

  // A new owner of one more reference to `p` (AddRef), for pointers that are borrowed.
  static ComPtr retain(T* p) noexcept {
    if (p != nullptr) p->AddRef();
    return ComPtr(p);
  }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  // Releases what is held and returns the slot for an out-parameter to fill.
  T** put() noexcept {
    reset();
    return &p_;
  }
  void reset(T* p = nullptr) noexcept {
    T* old = std::exchange(p_, p);
    if (old != nullptr) old->Release();
  }
  // Gives up the reference without releasing it (to an out-parameter, say).
  [[nodiscard]] T* release() noexcept { return std::exchange(p_, nullptr); }

  // The same object as interface U, or an empty owner when it does not have it (an
  // older runtime without a newer interface version, say).
  template <class U>
  ComPtr<U> query() const noexcept {
    ComPtr<U> out;
    if (p_ != nullptr) p_->QueryInterface(__uuidof(U), reinterpret_cast<void**>(out.put()));
    return out;
  }

 private:
  T* p_ = nullptr;
};

// A string the callee allocated with CoTaskMemAlloc (LPWSTR* out-parameters).
struct CoTaskMemTraits {
  using pointer = LPWSTR;
  static pointer invalid() noexcept { return nullptr; }
  static void close(pointer p) noexcept { ::CoTaskMemFree(p); }
};
using CoTaskString = UniqueAny<CoTaskMemTraits>;

// The text of an owned string; empty when there is none.
inline std::wstring_view text_of(const CoTaskString& s) noexcept {
  return s ? std::wstring_view(s.get()) : std::wstring_view();
}

// Ends through Release (delete this), never through a delete on an interface pointer,
// which have no virtual destructor by design.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// IUnknown for an object of ours that implements the interface `Top` (and, through it,
// Top's bases): a thread-safe count that starts at one, owned by whoever made it.
// QueryInterface answers IUnknown and whatever answers() accepts.
template <class Top>
class ComObject : public Top {
 public:
  virtual ~ComObject() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == __uuidof(IUnknown) || answers(iid)) {
      *out = static_cast<Top*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    return static_cast<ULONG>(::InterlockedIncrement(&refs_));
  }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = ::InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

 protected:
  // The interfaces besides IUnknown that QueryInterface hands out as `Top`.
  virtual bool answers(REFIID iid) const { return iid == __uuidof(Top); }

 private:
  LONG refs_ = 1;
};

// A COM object implementing the one-method callback interface `Interface` (an event
// handler or a completion handler: IUnknown plus Invoke) by calling `Fn`.
template <class Interface, class Fn, class Signature = decltype(&Interface::Invoke)>
class Callback;

template <class Interface, class Fn, class... Args>
class Callback<Interface, Fn, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final
    : public ComObject<Interface> {
 public:
  explicit Callback(Fn fn) : fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  Fn fn_;
};
#pragma GCC diagnostic pop

// A new callback object (one reference, owned by the result) that runs `fn`.
template <class Interface, class Fn>
ComPtr<Interface> make_callback(Fn fn) {
  return ComPtr<Interface>(new Callback<Interface, Fn>(std::move(fn)));
}

// A completion handler that runs `fn` on its first call only. A completion comes once
// by contract; a runtime that completed again would otherwise make a second view over
// the first, register every guard twice and count answers that never came.
template <class Interface, class Fn>
ComPtr<Interface> make_completion(Fn fn) {
  return make_callback<Interface>([fn = std::move(fn), done = false](auto... args) mutable {
    return std::exchange(done, true) ? S_OK : fn(args...);
  });
}

}  // namespace quorvex::win
