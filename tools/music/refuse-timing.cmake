# The generator refuses every effect that would change the song's timing or
# order, in a cell and as a track's default effect, and accepts the same
# score with an effect that leaves the timing alone.
set(dir ${WORK})
file(REMOVE_RECURSE ${dir})
file(MAKE_DIRECTORY ${dir})

function(make_score name track_options cell)
  file(WRITE ${dir}/${name}.score
    "title \"timing\"\n"
    "sample 1 k \"kick\" kind=drum length=64 note=C-2\n"
    "sample 2 bass \"bass\" kind=pulse cycle=32\n"
    "track t ${track_options}\n"
    "  ${cell} .\n"
    "pattern 0\n"
    "  1: t _62\n"
    "order 0\n")
endfunction()

function(expect name should_pass)
  execute_process(COMMAND ${GENERATOR} ${dir}/${name}.score ${dir}/${name}.mod
    RESULT_VARIABLE result ERROR_VARIABLE error)
  if(should_pass AND NOT result EQUAL 0)
    message(FATAL_ERROR "${name}: the generator refused a score that keeps the timing: ${error}")
  elseif(NOT should_pass AND (result EQUAL 0 OR NOT error MATCHES "changes the song's timing"))
    message(FATAL_ERROR "${name}: the generator let a timing effect through (${result}): ${error}")
  endif()
endfunction()

foreach(effect B00 D00 F06 F7D E61 EE2)
  make_score(cell_${effect} "" "k+${effect}")
  expect(cell_${effect} FALSE)
  make_score(track_${effect} "inst=bass fx=${effect}" "A-1")
  expect(track_${effect} FALSE)
endforeach()
foreach(effect 443 E93 EC2 A04 C20 E40)
  make_score(keeps_${effect} "" "k+${effect}")
  expect(keeps_${effect} TRUE)
endforeach()
