# What makes a Windows build's program shippable: its resources (the
# manifest and the version information, from the .rc given) and, after the
# link, its debug information and symbols moved into PROGRAM.exe.debug beside
# it, which the program names in a debug link, for reading crash reports.
# The build does it, so the tests run the program as it ships.
function(launcher_windows_program target rc_file)
  target_sources(${target} PRIVATE ${rc_file})
  # windres finds the shared .rc and the manifest from the source root.
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  launcher_split_debug(${target})
endfunction()
