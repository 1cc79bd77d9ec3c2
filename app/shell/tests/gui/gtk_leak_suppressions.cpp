// GTK, GLib's type system and the font stack keep caches for the process's
// life and never free them. The leak checker skips allocations made inside
// them; our own objects are still checked. Their frames are found only by the
// slow unwinder (the libraries have no frame pointers).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libgtk-3.so\n"
           "leak:libgdk-3.so\n"
           "leak:libpango-1.0.so\n"
           "leak:libpangoft2-1.0.so\n"
           "leak:libpangocairo-1.0.so\n"
           "leak:libharfbuzz.so\n"
           "leak:libcairo.so\n"
           "leak:libX11.so\n"
           "leak:libwebkit2gtk-4.1.so\n"
           "leak:libjavascriptcoregtk-4.1.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\n"
           "leak:g_type_\n"
           "leak:g_dbus_\n"
           // What libraries set up when they are loaded; GLib's quark table
           // made there is replaced, never freed, once a process has more
           // than 2,048 quarks (a web view beside a file chooser).
           "leak:call_init\n";
}

extern "C" const char* __lsan_default_options() {
    return "fast_unwind_on_malloc=0";
}

// The undefined-behaviour checker reads its suppressions from a file.
extern "C" const char* __ubsan_default_options() {
    return "print_stacktrace=1:suppressions=" NORV_SHELL_UBSAN_SUPPRESSIONS;
}
