# The pattern words that set a track's chord (track+0xy) and loudness
# (track%N), and a pluck's sweeping loop (loop=, duty3=), read back from
# the module the generator writes; a chord word that is no arpeggio and a
# loudness of 0 % are refused.
set(dir ${WORK})
file(REMOVE_RECURSE ${dir})
file(MAKE_DIRECTORY ${dir})

function(make_score name channel1)
  file(WRITE ${dir}/${name}.score
    "title \"syntax\"\n"
    "sample 1 tone \"tone\" kind=pulse cycle=32 volume=40\n"
    "sample 2 sweep \"sweep\" kind=pluck cycle=32 attack=2 loop=4 duty=0.2 duty2=0.3 duty3=0.45\n"
    "track a inst=tone\n"
    "  A-2+037*2 A-2\n"
    "pattern 0\n"
    "  1: ${channel1} _61\n"
    "  2: a%50 _61\n"
    "  3: a@sweep _61\n"
    "order 0\n")
endfunction()

# Bytes of the module as hex, `count` from `offset`.
function(bytes_at module offset count out)
  file(READ ${module} hex OFFSET ${offset} LIMIT ${count} HEX)
  set(${out} ${hex} PARENT_SCOPE)
endfunction()

make_score(plays "a+038")
execute_process(COMMAND ${GENERATOR} ${dir}/plays.score ${dir}/plays.mod RESULT_VARIABLE result ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the generator refused the score: ${error}")
endif()

# Cells are 4 bytes at 1084 + row * 16 + channel * 4; the last two hold the
# sample's low nibble with the command, and the parameter.
# check: what, offset, count, expected hex
set(checks
  "the chord on a note|1086|2|1038"
  "the chord carried on the next row|1102|2|0038"
  "a note without an arpeggio keeps no effect|1118|2|1000"
  "an arpeggio keeps its loudness|1090|2|1037"
  "a plain note at 50 % of volume 40|1122|2|1c14"
  "the sweeping loop: 192 bytes at volume 64, looped from byte 64 for 128|72|8|0060004000200040")
foreach(entry IN LISTS checks)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 what)
  list(GET fields 1 offset)
  list(GET fields 2 count)
  list(GET fields 3 expected)
  bytes_at(${dir}/plays.mod ${offset} ${count} got)
  if(NOT got STREQUAL expected)
    message(FATAL_ERROR "${what}: bytes ${got}, expected ${expected}")
  endif()
endforeach()

foreach(word "a+C20" "a+0380" "a%0")
  make_score(refused "${word}")
  execute_process(COMMAND ${GENERATOR} ${dir}/refused.score ${dir}/refused.mod
    RESULT_VARIABLE result ERROR_VARIABLE error)
  if(result EQUAL 0)
    message(FATAL_ERROR "the generator accepted the pattern word ${word}")
  endif()
endforeach()
