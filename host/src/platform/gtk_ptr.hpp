#pragma once
// Owning handles for GLib allocations, released where they go out of scope.
#include <glib-object.h>

#include <memory>

namespace morel::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using ObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already owns (a `_new` result, say).
template <typename T>
ObjectPtr<T> adopt(T* object) {
  return ObjectPtr<T>(object);
}
// Adds a reference of our own to an object somebody else owns.
template <typename T>
ObjectPtr<T> retain(T* object) {
  return ObjectPtr<T>(static_cast<T*>(object ? g_object_ref(object) : nullptr));
}

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using StringPtr = std::unique_ptr<gchar, GFree>;

struct GErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

}  // namespace morel::gtk
