# The skin controls: image pack, image button, image progress bar.
add_library(skin STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Alprogressbar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Imgbtn.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Pngpack.cpp
)
target_link_libraries(skin PUBLIC forms PRIVATE OpenSSL::Crypto)

# Unit MainWnd's settings record; the window's own target comes with the window.
add_library(settings STATIC
  ${CMAKE_CURRENT_LIST_DIR}/MainWnd_settings.cpp
)
target_link_libraries(settings PUBLIC platform PRIVATE engine)

# The default skin's assets, drawn at build time on the desktop; a Windows
# build takes them from a desktop build (for its tests); a server-tools build
# has none.
if(LAUNCHER_SERVER_TOOLS_ONLY)
  add_custom_target(default_skin)
elseif(WIN32)
  set(LAUNCHER_HOST_SKIN_DIR "" CACHE PATH "The default skin built by a desktop build (skins/default/assets)")
  set(DEFAULT_SKIN_DIR ${LAUNCHER_HOST_SKIN_DIR} CACHE INTERNAL "The built default skin")
  add_custom_target(default_skin)
else()
  add_subdirectory(${PROJECT_SOURCE_DIR}/skins/default ${PROJECT_BINARY_DIR}/skins/default)
endif()
