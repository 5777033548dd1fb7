# Delay-import libraries for the system DLLs that are not "known DLLs"
# (platform/system_dlls_win32.cpp says why). Each is built from the toolchain's
# own import library, with every function it names, under the same file name
# in a folder searched before the toolchain's: every `-lcrypt32` of the
# program's link, whoever asks for it, then takes the delayed one.
#
# Included by platform/CMakeLists.txt; also run as a script at build time:
#   cmake -DNM=... -DDLLTOOL=... -DIMPORT_LIBRARY=... -DDLL=crypt32.dll
#         -DSYMBOL_PREFIX=_|"" -DOUTPUT=.../libcrypt32.a -P delay_import_win32.cmake

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
  execute_process(COMMAND ${NM} -g --defined-only ${IMPORT_LIBRARY} OUTPUT_VARIABLE symbols RESULTS_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${NM} cannot read ${IMPORT_LIBRARY}")
  endif()
  # "I __imp_<name>" for every export; a function also has "T <name>", a
  # data export has not (data cannot be delay-loaded: left out, so using one
  # fails the link instead of the program).
  string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
  set(imported)
  set(functions)
  foreach(line IN LISTS lines)
    if(line MATCHES " I __imp_${SYMBOL_PREFIX}([^ ]+)$")
      list(APPEND imported "${CMAKE_MATCH_1}")
    elseif(line MATCHES " T ${SYMBOL_PREFIX}([^ ]+)$")
      list(APPEND functions "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES imported)
  set(definition "LIBRARY \"${DLL}\"\nEXPORTS\n")
  set(count 0)
  foreach(name IN LISTS imported)
    if(name IN_LIST functions)
      string(APPEND definition "${name}\n")
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
  if(count EQUAL 0)
    message(FATAL_ERROR "${IMPORT_LIBRARY} names no function of ${DLL}")
  endif()
  file(WRITE ${OUTPUT}.def "${definition}")
  # 32-bit names carry their argument size (@8); the DLL's exports do not.
  set(kill_at)
  if(SYMBOL_PREFIX STREQUAL "_")
    set(kill_at --kill-at)
  endif()
  file(REMOVE ${OUTPUT})
  execute_process(COMMAND ${DLLTOOL} ${kill_at} --input-def ${OUTPUT}.def --dllname ${DLL} --output-delaylib ${OUTPUT}
                  RESULTS_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${DLLTOOL} could not make ${OUTPUT}")
  endif()
  return()
endif()

# The system DLLs our programs import, or could through the libraries'
# links, that Windows 7 to 11 do not treat as known DLLs. A new import from
# another one fails tests/windows/system_dlls.
set(LAUNCHER_DELAYED_DLLS bcrypt crypt32 secur32 winmm)

set(delayed_folder ${CMAKE_CURRENT_BINARY_DIR}/delayed)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(symbol_prefix _)
else()
  set(symbol_prefix "")
endif()
set(delayed_libraries)
foreach(dll IN LISTS LAUNCHER_DELAYED_DLLS)
  find_library(LAUNCHER_IMPORT_${dll} ${dll} REQUIRED)
  add_custom_command(
    OUTPUT ${delayed_folder}/lib${dll}.a
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DDLLTOOL=${CMAKE_DLLTOOL} -DIMPORT_LIBRARY=${LAUNCHER_IMPORT_${dll}}
            -DDLL=${dll}.dll -DSYMBOL_PREFIX=${symbol_prefix} -DOUTPUT=${delayed_folder}/lib${dll}.a
            -P ${CMAKE_CURRENT_LIST_FILE}
    DEPENDS ${LAUNCHER_IMPORT_${dll}} ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "Delay-import library for ${dll}.dll"
    VERBATIM)
  list(APPEND delayed_libraries ${delayed_folder}/lib${dll}.a)
endforeach()
file(MAKE_DIRECTORY ${delayed_folder})
add_custom_target(delayed_imports DEPENDS ${delayed_libraries})
add_dependencies(platform delayed_imports)
# Every program links the platform library: each gets the delayed libraries
# first, and the hook and the search limit of system_dlls_win32.cpp, which
# nothing calls by name (hence the undefined symbol that pulls it in).
target_link_directories(platform BEFORE INTERFACE ${delayed_folder})
target_link_options(platform INTERFACE "LINKER:--undefined=${symbol_prefix}__pfnDliNotifyHook2")
