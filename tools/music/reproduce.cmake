# Regenerates the module from the score into a scratch directory and
# compares it byte for byte with the committed one.
get_filename_component(dir ${OUTPUT} DIRECTORY)
file(REMOVE_RECURSE ${dir})
file(MAKE_DIRECTORY ${dir})
execute_process(COMMAND ${GENERATOR} ${SCORE} ${OUTPUT} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "velmora-music failed: ${result}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${MODULE} RESULT_VARIABLE differs)
if(NOT differs EQUAL 0)
  message(FATAL_ERROR "the committed module differs from the score's output; run the make-music target")
endif()
