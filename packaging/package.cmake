# The Debian package, made by CPack from the install rules. ./build.sh package
# configures a build of its own for it: prefix /usr, the intro in /usr/games,
# Debian's build flags; the dependencies come from the binaries themselves.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Velmora developers")
set(CPACK_PACKAGE_CONTACT "The Velmora developers <maintainers@velmora.invalid>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small full-screen demo intro with fire, stars and a text writer")
set(CPACK_PACKAGE_DESCRIPTION "\
Velmora takes over the screen with a 640x480 picture in 256 colours: a fire
burning behind the logo, a credit plate sliding in, a 3-D starfield and a text
writer typing pages of text, while a tracker module plays. Everything it shows
or plays is built into the program. Escape fades picture and music out;
Alt+Enter switches between full screen and a window.

The package also holds velmora-capture, which runs the intro without a screen
and writes its frames as PNG files, its music as a WAV file or both as a
video (with ffmpeg).")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS ffmpeg)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
# In Debian's layout the capture tool in /usr/bin stands beside a game in
# /usr/games, on purpose: the package says so to lintian itself.
if(VELMORA_INTRO_DIR STREQUAL "games")
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME velmora)
endif()
include(CPack)
