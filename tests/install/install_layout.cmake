# Installs the build into PREFIX and checks what landed there.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

foreach(program velmora velmora-capture)
  if(NOT EXISTS ${PREFIX}/bin/${program} OR IS_DIRECTORY ${PREFIX}/bin/${program})
    message(FATAL_ERROR "bin/${program} was not installed")
  endif()
  execute_process(COMMAND test -x ${PREFIX}/bin/${program} RESULT_VARIABLE executable)
  if(NOT executable EQUAL 0)
    message(FATAL_ERROR "bin/${program} is not executable")
  endif()
endforeach()

set(desktop ${PREFIX}/share/applications/velmora.desktop)
foreach(file ${desktop} ${PREFIX}/share/icons/hicolor/32x32/apps/velmora.png
             ${PREFIX}/share/man/man6/velmora.6 ${PREFIX}/share/man/man1/velmora-capture.1)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "${file} was not installed")
  endif()
endforeach()

# The menu entry starts the installed program and names the installed icon.
file(STRINGS ${desktop} entry)
foreach(line "[Desktop Entry]" "Type=Application" "Exec=velmora" "Icon=velmora")
  list(FIND entry "${line}" found)
  if(found LESS 0)
    message(FATAL_ERROR "velmora.desktop lacks the line ${line}")
  endif()
endforeach()
list(FILTER entry INCLUDE REGEX "^Categories=Game;")
if(NOT entry)
  message(FATAL_ERROR "velmora.desktop is not in the Game category")
endif()

# The icon is a 32 x 32 PNG: its signature, then the IHDR width and height.
file(READ ${PREFIX}/share/icons/hicolor/32x32/apps/velmora.png head LIMIT 24 HEX)
if(NOT head MATCHES "^89504e470d0a1a0a0000000d4948445200000020" OR NOT head MATCHES "00000020$")
  message(FATAL_ERROR "velmora.png is not a 32 x 32 PNG: ${head}")
endif()
