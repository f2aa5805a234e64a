# The Windows build (./build.sh windows): cross-compiled by mingw-w64 with
# packaging/windows/mingw-toolchain.cmake, against the static SDL2, libopenmpt,
# libpng and libsndfile that packaging/windows/build-deps.sh makes, found
# through PKG_CONFIG_LIBDIR and CMAKE_PREFIX_PATH. Every program is linked
# static: it needs no DLL beyond those Windows ships.
add_link_options(-static)
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

# pkg-config's own flags name the shared libraries and SDL's add its WinMain
# and the GUI subsystem; a program here gets the static libraries with their
# private dependencies instead, and chooses its subsystem itself.
function(velmora_use_static_package target prefix)
  set(libraries)
  foreach(flag IN LISTS ${prefix}_STATIC_LDFLAGS)
    if(NOT flag MATCHES "^-(mwindows|lSDL2main|lmingw32)$")
      list(APPEND libraries ${flag})
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES INTERFACE_LINK_LIBRARIES "${libraries}" INTERFACE_LINK_OPTIONS "")
endfunction()

velmora_use_static_package(PkgConfig::SDL2 SDL2)
velmora_use_static_package(PkgConfig::OPENMPT OPENMPT)

# The resources are embedded by the host's velmora-rc, given as VELMORA_HOST_RC.
set(VELMORA_HOST_RC "" CACHE FILEPATH "velmora-rc built for the host")
add_executable(velmora-rc IMPORTED)
set_target_properties(velmora-rc PROPERTIES IMPORTED_LOCATION ${VELMORA_HOST_RC})

# The programs' own Windows resources: the icon and the manifest.
enable_language(RC)

# Programs built here run under Wine: in tests (ctest) and in the discovery of
# GoogleTest cases, through wine-case.sh, wine.sh and the build's own Wine prefix.
set(VELMORA_WINEPREFIX ${CMAKE_BINARY_DIR}/wine)
foreach(script wine.sh wine-case.sh)
  configure_file(${CMAKE_SOURCE_DIR}/tests/windows/${script}.in ${CMAKE_BINARY_DIR}/${script} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-case.sh)
