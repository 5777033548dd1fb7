# The Windows back-end, cross-built with mingw-w64 (scripts/windows): Win32
# windows, GDI, the shell and COM. Each target takes its platform files and
# libraries from here: backend_<target>_sources (names in the target's own
# folder) and backend_<target>_libraries (linked privately). Included once,
# from the top-level CMakeLists.txt.

# windows.h without winsock.h (libcurl brings winsock2.h) and without the
# min and max macros, wherever a header brings it in.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
# The shipped programs' manifest, version information and debug files.
enable_language(RC)
include(${PROJECT_SOURCE_DIR}/app/windows/windows_program.cmake)

# platform/: the system's own calls, and system DLLs from the system folder
# only, in every program.
set(backend_platform_sources
  files_win32.cpp
  folder_lock_win32.cpp
  memory_win32.cpp
  messagebox_win32.cpp
  pages_win32.cpp
  process_win32.cpp
  processors_win32.cpp
  proxy_win32.cpp
  resources_win32.cpp
  system_dlls_win32.cpp
)
set(backend_platform_libraries shell32 user32)
# Run in platform/ once the target exists: the delay-import libraries.
set(backend_platform_steps delay_import_win32.cmake)

# platform/desktop/: the shell and GDI.
set(backend_platform_desktop_sources
  fonts_win32.cpp
  front_win32.cpp
  mainloop_win32.cpp
  shell_win32.cpp
  taskbar_win32.cpp
)
set(backend_platform_desktop_libraries gdi32 user32 shell32 ole32 uuid)

# forms/: text with GDI, timers on the thread's message queue, PNG through
# libpng.
find_package(PNG REQUIRED)
set(backend_forms_sources
  label_gdi.cpp
  timer_win32.cpp
)
set(backend_forms_libraries PNG::PNG gdi32 user32)

# forms/host/: popup windows, GDI regions, and the browser.
option(LAUNCHER_WEBBROWSER2 "Embed the browser with the system's WebBrowser control (IWebBrowser2)" ON)
set(backend_formhost_sources
  form_win32.cpp
  region_win32.cpp
)
set(backend_formhost_libraries gdi32 user32)
set(backend_formhost_system_includes)
set(backend_formhost_definitions)
if(LAUNCHER_WEBBROWSER2)
  list(APPEND backend_formhost_sources webbrowser_win32.cpp webbrowser_site_win32.cpp)
  list(APPEND backend_formhost_libraries ole32 oleaut32 uuid)
else()
  list(APPEND backend_formhost_sources webbrowser_none.cpp)
endif()

# Units/DownloaderThread/ (the update engine): update.bat run by cmd; what
# static libcurl (sockets, Schannel) and libcrypto (random source) need.
set(backend_engine_sources run/update_script_win32.cpp)
set(backend_engine_libraries ws2_32 crypt32 secur32 bcrypt advapi32)

# Units/ (unit Misc): the shortcut is a shell link.
set(backend_misc_sources Misc_win32.cpp)
set(backend_misc_libraries ole32 uuid shell32)

# tools/executable/: a stamped executable replaces the old one through
# MoveFileExW, written through to the disk.
set(backend_executable_sources replace_file_win32.cpp)
set(backend_executable_libraries)

# A shipped program's manifest, version information and debug file:
# app/windows/<target>.rc.
function(launcher_backend_program target)
  launcher_windows_program(${target} windows/${target}.rc)
endfunction()
