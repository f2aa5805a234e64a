# The include rule: what the files of each folder may include, checked over
# the include graph of the tree at ROOT (cmake -DROOT=... -P include_rule.cmake).
# Every quoted include is a path from the source root. Prints one line for
# each include that breaks the rule and fails if there is any.
#
# - The program (shell, display, effects, writer, music): its own folders'
#   headers and the layer's five API headers; of the system, only the C++
#   standard library and the compiler's SIMD intrinsics.
# - The layer's core: the layer's headers at its root and its own; no
#   backend's and no system library's.
# - The tools and the benchmarks: the program's headers, the API headers,
#   the seam and its timeline driver, the desktop's open headers (its seam,
#   its signals, its presenter's pixel work), and their own folder's; never
#   the core's or a backend's private headers.
if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source root> -P include_rule.cmake")
endif()

set(program_headers "^(shell|display|effects|writer|music)/[^/]+\\.h$")
set(api_headers "^platform/(win32|ddraw|gdi|midas|runtime)\\.h$")
set(standard_headers "^([a-z_]+|[a-z]*intrin\\.h)$")
set(system_libraries "^(SDL|libopenmpt/|emscripten|X11/)")
set(tool_headers "^platform/(seam|timeline|desktop/seam|desktop/signals|desktop/present)\\.h$")

set(broken 0)

# check(FOLDER QUOTED_RULE ANGLE_ALLOWED ANGLE_DENIED): QUOTED_RULE is a list of
# patterns a quoted include must match one of (the folder's own files are
# always allowed); ANGLE_ALLOWED ("" for any) and ANGLE_DENIED ("" for none)
# are patterns for <...> includes.
function(check folder quoted_rule angle_allowed angle_denied)
  file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/${folder}/*.cpp ${ROOT}/${folder}/*.h)
  foreach(file IN LISTS files)
    file(STRINGS ${ROOT}/${file} lines REGEX "^[ \t]*#[ \t]*include")
    get_filename_component(own_folder ${file} DIRECTORY)
    foreach(line IN LISTS lines)
      if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
        set(header ${CMAKE_MATCH_1})
        set(allowed FALSE)
        string(FIND "${header}" "${own_folder}/" at)
        if(at EQUAL 0)
          set(allowed TRUE)
        endif()
        foreach(pattern IN LISTS quoted_rule)
          if(header MATCHES "${pattern}")
            set(allowed TRUE)
          endif()
        endforeach()
      elseif(line MATCHES "#[ \t]*include[ \t]*<([^>]+)>")
        set(header ${CMAKE_MATCH_1})
        set(allowed TRUE)
        if(angle_allowed AND NOT header MATCHES "${angle_allowed}")
          set(allowed FALSE)
        endif()
        if(angle_denied AND header MATCHES "${angle_denied}")
          set(allowed FALSE)
        endif()
      else()
        continue()
      endif()
      if(NOT allowed)
        message("${file} includes ${header}: not allowed in ${folder}/")
        math(EXPR count "${broken} + 1")
        set(broken ${count} PARENT_SCOPE)
        set(broken ${count})
      endif()
    endforeach()
  endforeach()
endfunction()

foreach(folder shell display effects writer music)
  check(${folder} "${program_headers};${api_headers}" "${standard_headers}" "")
endforeach()
check(platform/core "^platform/[^/]+\\.h$;^platform/core/[^/]+\\.h$" "" "${system_libraries}")
foreach(folder tools bench)
  check(${folder} "${program_headers};${api_headers};${tool_headers}" "" "")
endforeach()

if(broken GREATER 0)
  message(FATAL_ERROR "${broken} include(s) break the include rule")
endif()
