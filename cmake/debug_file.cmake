# A shipped program's debug information and symbols move, after the link,
# into PROGRAM.debug (PROGRAM.exe.debug) beside it, which the program names in
# a debug link (gdb and addr2line read it from there), so the tests run the
# program as it ships and a release's crash reports can still be read. Both
# back-ends' launcher_backend_program call it.
function(launcher_split_debug target)
  set(program $<TARGET_FILE:${target}>)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${program} ${program}.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${program}.debug ${program}
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    VERBATIM)
endfunction()
