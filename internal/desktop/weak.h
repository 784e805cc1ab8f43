// A pointer to a GObject that GLib nulls when the object is finalized, so that code holding
// a window or a view it does not own never touches one that is gone. Set and reset on the
// main thread.
#pragma once

#include <glib-object.h>

namespace vantrell::desktop {

template <class T>
class Weak {
 public:
  Weak() = default;
  explicit Weak(T* object) { Set(object); }
  Weak(const Weak&) = delete;
  Weak& operator=(const Weak&) = delete;
  ~Weak() { Reset(); }

  void Set(T* object) {
    Reset();
    ptr_ = object;
    if (ptr_ != nullptr) g_object_add_weak_pointer(G_OBJECT(ptr_), slot());
  }
  void Reset() {
    if (ptr_ != nullptr) g_object_remove_weak_pointer(G_OBJECT(ptr_), slot());
    ptr_ = nullptr;
  }
  T* get() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  gpointer* slot() { return reinterpret_cast<gpointer*>(&ptr_); }
  T* ptr_ = nullptr;
};

}  // namespace vantrell::desktop
