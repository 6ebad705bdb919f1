# ML_WEB_TABLE_FROM links another build folder's packed front end only when that table was
# packed for this build's deployment values. The other folder here is made by hand: the files
# the check reads, as a folder leaves them when it was configured anew (its web-deployment.txt
# rewritten) but its front end was not rebuilt, or was packed from packages/web/dist as it stood.
#
#   cmake -DSOURCE=<checkout> -DWORK=<scratch folder> -DGENERATOR=<generator> -P web_table_from_test.cmake

file(REMOVE_RECURSE ${WORK})
set(mine ${WORK}/mine)
set(other ${WORK}/other)
# The parts that read the setting and the configuration the front end is built for.
set(parts "framework;platform;config;src/assets")

function(configure out_var)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${mine} -G ${GENERATOR} "-DML_PARTS=${parts}" ${ARGN}
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${out_var} "${code}" PARENT_SCOPE)
  set(${out_var}_TEXT "${out}${err}" PARENT_SCOPE)
endfunction()

function(expect_refused what)
  if(result EQUAL 0)
    message(FATAL_ERROR "${what}: configured, and would link that front end:\n${result_TEXT}")
  endif()
  # CMake wraps the lines of a message.
  string(REGEX REPLACE "[ \n]+" " " flat "${result_TEXT}")
  string(FIND "${flat}" "ML_WEB_TABLE_FROM: ${other} has no front end packed for this build's" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${what}: refused without naming the setting and the folder:\n${result_TEXT}")
  endif()
endfunction()

configure(result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the folder of its own does not configure:\n${result_TEXT}")
endif()
file(READ ${mine}/src/assets/web-deployment.txt ours)
string(REPLACE "VITE_AUTH_EMAIL_DOMAIN=" "VITE_AUTH_EMAIL_DOMAIN=before." before "${ours}")
if(before STREQUAL ours)
  message(FATAL_ERROR "no e-mail domain among the values:\n${ours}")
endif()

# Configured for our values, its table still packed for the values before.
file(WRITE ${other}/src/assets/web-deployment.txt "${ours}")
foreach(part bin S cpp)
  file(WRITE ${other}/src/assets/table/embedded_asset_table.${part} "")
endforeach()
file(WRITE ${other}/src/assets/table/web-deployment.txt "${before}")
configure(result -DML_WEB_TABLE_FROM=${other})
expect_refused("a table packed for other values")
string(FIND "${result_TEXT}" "VITE_AUTH_EMAIL_DOMAIN=before." at)
if(at EQUAL -1)
  message(FATAL_ERROR "the refusal does not show the values the table was packed for:\n${result_TEXT}")
endif()

# Packed from packages/web/dist as it stood: for no values anyone knows.
file(REMOVE ${other}/src/assets/table/web-deployment.txt)
configure(result -DML_WEB_TABLE_FROM=${other})
expect_refused("a table packed without its values")

# Packed for our values: taken.
file(WRITE ${other}/src/assets/table/web-deployment.txt "${ours}")
configure(result -DML_WEB_TABLE_FROM=${other})
if(NOT result EQUAL 0)
  message(FATAL_ERROR "a table packed for this build's values was refused:\n${result_TEXT}")
endif()

file(REMOVE_RECURSE ${WORK})
