# The Windows programs' application manifest: paths longer than 260 characters (where the system
# allows them), UTF-8 as the code page of the narrow system calls, Windows 10, no elevation.
# tavrik_manifest(<target>) embeds it.
set(TAVRIK_MANIFEST ${CMAKE_CURRENT_LIST_DIR}/../cmd/windows/app.manifest)
if(WIN32)
  enable_language(RC)
endif()
function(tavrik_manifest target)
  if(WIN32)
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}-manifest.rc)
    file(WRITE ${rc} "1 24 \"${TAVRIK_MANIFEST}\"\n")
    target_sources(${target} PRIVATE ${rc})
    set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${TAVRIK_MANIFEST})
  endif()
endfunction()
