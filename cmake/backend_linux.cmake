# The Linux desktop back-end: GTK 3 on X11, cairo and Pango, the GLib main
# loop, GIO, D-Bus and fontconfig, the freedesktop shortcut. Each target
# takes its platform files and libraries from here: backend_<target>_sources
# (names in the target's own folder) and backend_<target>_libraries (linked
# privately). Included once, from the top-level CMakeLists.txt. A server-tools
# build (LAUNCHER_SERVER_TOOLS_ONLY) asks for none of the desktop's libraries.
find_package(PkgConfig REQUIRED)

# platform/: Linux system calls (syncfs, /proc/self/exe, glibc's spawn file
# actions, the affinity mask and the control groups' CPU quota) beside what
# any POSIX system has.
set(backend_platform_sources
  cgroup_linux.cpp
  files_linux.cpp
  folder_lock_linux.cpp
  memory_linux.cpp
  messagebox_posix.cpp
  pages_posix.cpp
  process_linux.cpp
  processors_linux.cpp
  proxy_linux.cpp
  resources_posix.cpp
)
set(backend_platform_libraries)
set(backend_platform_steps)

if(LAUNCHER_SERVER_TOOLS_ONLY)
  # A server's tools: forms without text, drawing or timers, PNG through
  # libpng; neither the desktop platform nor the form host.
  pkg_check_modules(FORMS_DEPS REQUIRED IMPORTED_TARGET GLOBAL libpng)
  set(backend_forms_sources)
  set(backend_forms_libraries PkgConfig::FORMS_DEPS)
else()
  # platform/desktop/: GTK's dialogs on the GLib main loop, GIO, D-Bus and
  # fontconfig; another launcher's windows raised through Xlib.
  pkg_check_modules(DESKTOP REQUIRED IMPORTED_TARGET gtk+-3.0 gio-2.0 fontconfig pangocairo pangofc x11)
  set(backend_platform_desktop_sources
    fonts_fontconfig.cpp
    front_x11.cpp
    mainloop_glib.cpp
    shell_gio.cpp
    taskbar_dbus.cpp
  )
  set(backend_platform_desktop_libraries PkgConfig::DESKTOP)

  # forms/: text with Pango over cairo, timers on the GLib main loop, PNG
  # through libpng.
  pkg_check_modules(FORMS_DEPS REQUIRED IMPORTED_TARGET GLOBAL cairo pangocairo libpng glib-2.0)
  set(backend_forms_sources
    label_pango.cpp
    surface_cairo.cpp
    timer_glib.cpp
  )
  set(backend_forms_libraries PkgConfig::FORMS_DEPS)

  # forms/host/: GTK windows on X11, cairo regions, and the browser.
  option(LAUNCHER_WEBKIT "Embed the browser with WebKitGTK" ON)
  pkg_check_modules(FORMHOST_DEPS REQUIRED IMPORTED_TARGET gtk+-3.0 cairo x11)
  set(backend_formhost_sources
    form_gtk.cpp
    region_cairo.cpp
  )
  set(backend_formhost_libraries PkgConfig::FORMHOST_DEPS)
  set(backend_formhost_system_includes)
  set(backend_formhost_definitions)
  if(LAUNCHER_WEBKIT)
    # WebKitGTK is loaded when the first document is to be shown, not linked:
    # its libraries alone would add some 25 MB to every launcher's memory.
    pkg_check_modules(WEBKIT IMPORTED_TARGET webkit2gtk-4.1)
    set(webkit_library libwebkit2gtk-4.1.so.0)
    if(NOT WEBKIT_FOUND)
      pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.0)
      set(webkit_library libwebkit2gtk-4.0.so.37)
    endif()
    list(APPEND backend_formhost_sources webbrowser_webkit.cpp)
    list(APPEND backend_formhost_libraries ${CMAKE_DL_LIBS})
    set(backend_formhost_system_includes ${WEBKIT_INCLUDE_DIRS})
    set(backend_formhost_definitions WEBKIT_LIBRARY="${webkit_library}")
  else()
    list(APPEND backend_formhost_sources webbrowser_none.cpp)
  endif()
endif()

# Units/DownloaderThread/ (the update engine): the self-update's script is a
# POSIX shell script run by sh.
set(backend_engine_sources run/update_script_posix.cpp)
set(backend_engine_libraries)

# Units/ (unit Misc): the shortcut is a freedesktop .desktop file.
set(backend_misc_sources Misc_freedesktop.cpp)
set(backend_misc_libraries platform_desktop)

# tools/executable/: a stamped executable replaces the old one by rename,
# keeping its mode.
set(backend_executable_sources replace_file_posix.cpp)
set(backend_executable_libraries)

# What makes a shipped program shippable: its debug file beside it
# (cmake/debug_file.cmake), made by the build before Skinwright appends a
# launcher's resource bundle (objcopy would drop bytes after the ELF image).
# Sanitizer builds keep their symbols for their reports.
function(launcher_backend_program target)
  if(NOT LAUNCHER_SANITIZE STREQUAL "")
    return()
  endif()
  launcher_split_debug(${target})
endfunction()
