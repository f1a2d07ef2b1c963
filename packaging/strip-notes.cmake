# Run by CPack on the staged files, after its own strip: the compiler's
# notes go too, as Debian's dh_strip takes them out of every binary.
file(GLOB_RECURSE binaries "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
list(FILTER binaries INCLUDE REGEX "(/bin/tabrisk|/bin/tabrisk-salvage|/bin/tabrisk-farm|/bin/render-chunk|/tabrisk-muxer\\.so)$")
if(NOT binaries)
  message(FATAL_ERROR "no tabrisk staged under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
foreach(binary IN LISTS binaries)
  execute_process(COMMAND ${CPACK_TABRISK_OBJCOPY} --remove-section=.comment --remove-section=.note ${binary}
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "objcopy could not take the notes out of ${binary}")
  endif()
endforeach()
