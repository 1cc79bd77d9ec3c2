// Owning handles for GLib and GObject values, so that an early return or an
// exception never leaks a reference.
#pragma once

#include <glib-object.h>

#include <memory>
#include <type_traits>

namespace norv::shell {

struct GObjectUnref {
    void operator()(void* object) const {
        if (object) g_object_unref(object);
    }
};

// Holds one reference of a GObject (GtkWidget, WebKitWebView, GFile…).
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already owns (a `_new` or `_ref` result);
// a floating reference is sunk first, so the handle always owns a full one.
template <class T>
GObjectPtr<T> adopt(T* object) {
    if (object && g_object_is_floating(object)) g_object_ref_sink(object);
    return GObjectPtr<T>(object);
}

// Adds a reference of our own.
template <class T>
GObjectPtr<T> share(T* object) {
    return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

struct GFree {
    void operator()(void* memory) const { g_free(memory); }
};

// A string GLib allocated (g_strdup, g_file_get_path…).
using GCharPtr = std::unique_ptr<char, GFree>;

struct GErrorFree {
    void operator()(GError* error) const {
        if (error) g_error_free(error);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

}  // namespace norv::shell
