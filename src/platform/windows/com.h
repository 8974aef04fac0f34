// COM: owning interface pointers, the text COM hands out and the text it
// takes, and a single-threaded apartment for the calling thread.
#pragma once

#include <windows.h>

#include <objbase.h>

#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace tevara::platform::windows {

// An owning interface pointer (AddRef/Release).
template <class T>
class ComRef {
 public:
  ComRef() = default;
  ComRef(const ComRef& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  ComRef(ComRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComRef& operator=(ComRef other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~ComRef() {
    if (p_) p_->Release();
  }

  // Takes over a reference the caller already owns.
  static ComRef adopt(T* p) {
    ComRef ref;
    ref.p_ = p;
    return ref;
  }
  // Adds a reference of its own.
  static ComRef share(T* p) {
    if (p) p->AddRef();
    return adopt(p);
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out-parameters: releases what is held and gives the slot.
  T** put() {
    if (p_) p_->Release();
    p_ = nullptr;
    return &p_;
  }

  template <class U>
  ComRef<U> query(REFIID iid) const {
    ComRef<U> out;
    if (p_) p_->QueryInterface(iid, reinterpret_cast<void**>(out.put()));
    return out;
  }

 private:
  T* p_ = nullptr;
};

// The UTF-8 of a text COM handed out (CoTaskMemAlloc), which it frees; empty
// for nullptr.
std::string take_co_task_text(LPWSTR text);

// A copy of `text` in memory from CoTaskMemAlloc, as COM property getters
// hand out; nullptr stays nullptr.
inline LPWSTR co_task_copy(const std::wstring* text) {
  if (!text) return nullptr;
  const std::size_t bytes = (text->size() + 1) * sizeof(wchar_t);
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (out) std::memcpy(out, text->c_str(), bytes);
  return out;
}

// Puts the calling thread in a single-threaded apartment for the object's
// life (CoInitializeEx); a thread already in one stays as it is.
class ComApartment {
 public:
  explicit ComApartment(DWORD extra_flags = 0);
  ~ComApartment();
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

  // S_OK, S_FALSE (already initialised) or RPC_E_CHANGED_MODE (another
  // apartment model) are all usable; anything else is the failure.
  HRESULT result() const { return result_; }
  bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }

 private:
  HRESULT result_;
};

}  // namespace tevara::platform::windows
