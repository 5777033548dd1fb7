# The launcher's window: unit MainWnd (both layers, languages, commands,
# start-up) and unit Misc (the desktop shortcut), over the form host.
add_subdirectory(${PROJECT_SOURCE_DIR}/forms/host ${PROJECT_BINARY_DIR}/forms/host)

set(design_pictures_source ${CMAKE_CURRENT_BINARY_DIR}/MainWnd_design_pictures.cpp)
add_custom_command(
  OUTPUT ${design_pictures_source}
  COMMAND ${CMAKE_COMMAND} -DFOLDER=${DEFAULT_SKIN_DIR}/design -DOUTPUT=${design_pictures_source}
          -P ${CMAKE_CURRENT_LIST_DIR}/MainWnd_design_embed.cmake
  DEPENDS ${DEFAULT_SKIN_DIR}/pack/-1.png ${CMAKE_CURRENT_LIST_DIR}/MainWnd_design_embed.cmake
  COMMENT "Building the form design's pictures into the launcher")

if(WIN32)
  add_library(misc STATIC ${CMAKE_CURRENT_LIST_DIR}/Misc_win32.cpp)
  target_link_libraries(misc PUBLIC platform PRIVATE ole32 uuid shell32)
else()
  add_library(misc STATIC ${CMAKE_CURRENT_LIST_DIR}/Misc_freedesktop.cpp)
  target_link_libraries(misc PUBLIC platform PRIVATE platform_desktop)
endif()

add_library(window STATIC
  ${CMAKE_CURRENT_LIST_DIR}/MainWnd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MainWnd_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MainWnd_create.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MainWnd_design.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MainWnd_language.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MainWnd_layers.cpp
  ${design_pictures_source}
)
target_link_libraries(window PUBLIC formhost engine skin settings misc PRIVATE platform_desktop)
