# Runs velmora-art into a scratch directory and compares every file it
# writes with the committed copy. Arguments: ART, OUT, REF.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${ART} ${OUT} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "velmora-art failed: ${result}")
endif()
foreach(name logo.bmp quilda.bmp font.bmp velmora.ico)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/${name} ${REF}/${name} RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(FATAL_ERROR "${name} differs from resources/${name}; run the make-resources target")
  endif()
endforeach()
