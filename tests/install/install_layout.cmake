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
foreach(file ${desktop} ${PREFIX}/share/man/man6/velmora.6.gz ${PREFIX}/share/man/man1/velmora-capture.1.gz
             ${PREFIX}/share/metainfo/io.github.velmora.velmora.metainfo.xml ${PREFIX}/share/doc/velmora/copyright
             ${PREFIX}/share/doc/velmora/changelog.gz)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "${file} was not installed")
  endif()
endforeach()

# The menu entry starts the installed program by its full path and names the
# installed icon.
file(STRINGS ${desktop} entry)
foreach(line "[Desktop Entry]" "Type=Application" "Exec=${PREFIX}/bin/velmora" "Icon=velmora")
  list(FIND entry "${line}" found)
  if(found LESS 0)
    message(FATAL_ERROR "velmora.desktop lacks the line ${line}")
  endif()
endforeach()
list(FILTER entry INCLUDE REGEX "^Categories=Game;")
if(NOT entry)
  message(FATAL_ERROR "velmora.desktop is not in the Game category")
endif()

# The icon at every usual size, each a PNG of that size: its signature, then
# the IHDR width and height.
foreach(size 16 32 48 64 128 256)
  set(icon ${PREFIX}/share/icons/hicolor/${size}x${size}/apps/velmora.png)
  if(NOT EXISTS ${icon})
    message(FATAL_ERROR "${icon} was not installed")
  endif()
  file(READ ${icon} head LIMIT 24 HEX)
  math(EXPR side "${size}" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${side}" 2 -1 side)
  string(LENGTH "${side}" length)
  math(EXPR pad "8 - ${length}")
  string(REPEAT "0" ${pad} zeros)
  set(side "${zeros}${side}")
  if(NOT head MATCHES "^89504e470d0a1a0a0000000d49484452${side}${side}$")
    message(FATAL_ERROR "${icon} is not a ${size} x ${size} PNG: ${head}")
  endif()
endforeach()

# The manual pages and the changelog are gzip files without a time stamp, so
# that two builds give the same bytes.
foreach(file man/man6/velmora.6.gz man/man1/velmora-capture.1.gz doc/velmora/changelog.gz)
  file(READ ${PREFIX}/share/${file} head LIMIT 8 HEX)
  if(NOT head MATCHES "^1f8b0800000000")
    message(FATAL_ERROR "share/${file} is not a gzip file without a time stamp: ${head}")
  endif()
endforeach()
