// Holds one reference to an object and releases it when it goes, on every path.
#pragma once

#include <cstdint>
#include <utility>

#include "host_interfaces.h"

namespace lumov {

template <class T>
class ComRef;

// Asks `object` for interface T and owns what it hands out: empty when it does not answer T. An
// object that hands out a reference together with a failure code still has it released. `code`,
// when given, receives the object's answer.
template <class T, class Object>
ComRef<T> QueryAs(Object* object, int32_t* code = nullptr);

// Hands out `object` as the interface `iid` names, through an out argument typed as the
// contract types it; the caller owns what it receives.
template <class T, class Object>
int32_t QueryInto(Object* object, const GUID* iid, T** out) {
  return object->QueryInterface(iid, reinterpret_cast<void**>(out));
}

template <class T>
class ComRef {
 public:
  ComRef() = default;
  // Takes over a reference that the caller already owns.
  explicit ComRef(T* owned) : object(owned) {}
  ~ComRef() { Reset(); }
  ComRef(ComRef&& other) noexcept : object(std::exchange(other.object, nullptr)) {}
  ComRef& operator=(ComRef&& other) noexcept {
    if (this != &other) {
      Reset();
      object = std::exchange(other.object, nullptr);
    }
    return *this;
  }
  ComRef(const ComRef& other) : object(other.object) {
    if (object != nullptr) object->AddRef();
  }
  ComRef& operator=(const ComRef& other) {
    if (this != &other) *this = ComRef(other);
    return *this;
  }

  // Adds a reference of its own to an object the caller only borrows.
  static ComRef Share(T* borrowed) {
    if (borrowed != nullptr) borrowed->AddRef();
    return ComRef(borrowed);
  }

  T* get() const { return object; }
  T* operator->() const { return object; }
  T& operator*() const { return *object; }
  explicit operator bool() const { return object != nullptr; }

  // Releases what is held and hands out the emptied place for a call that fills it.
  T** Put() {
    Reset();
    return &object;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }

  void Reset() {
    if (object != nullptr) std::exchange(object, nullptr)->Release();
  }
  T* Detach() { return std::exchange(object, nullptr); }

  // The held object as interface U; empty when there is none or it does not answer U.
  template <class U>
  ComRef<U> QueryAs(int32_t* code = nullptr) const {
    if (object == nullptr) return ComRef<U>();
    return lumov::QueryAs<U>(object, code);
  }

 private:
  T* object = nullptr;
};

template <class T, class Object>
ComRef<T> QueryAs(Object* object, int32_t* code) {
  ComRef<T> result;
  const int32_t answer = object->QueryInterface(&T::kIid, result.PutVoid());
  if (code != nullptr) *code = answer;
  return result;
}

}  // namespace lumov
