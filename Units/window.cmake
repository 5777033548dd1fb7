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

# Unit Misc is the back-end's own (cmake/backend_*.cmake).
add_library(misc STATIC ${backend_misc_sources})
target_link_libraries(misc PUBLIC platform PRIVATE ${backend_misc_libraries})

add_library(window STATIC
  ${CMAKE_CURRENT_LIST_DIR}/MainWnd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MainWnd_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MainWnd_create.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MainWnd_design.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MainWnd_language.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MainWnd_layers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MainWnd_support_log.cpp
  ${design_pictures_source}
)
target_link_libraries(window PUBLIC formhost engine skin settings misc PRIVATE platform_desktop)
