# Checks a hand-written manual page. Without TOOL: groff renders the page without a single
# warning. With TOOL: every option that `TOOL --help` lists is described in the rendered page.
#
#   cmake -DGROFF=groff -DPAGE=man/ijdis.1 [-DTOOL=build/test/ijdis] -P man_page_check.cmake

if(NOT GROFF OR NOT PAGE)
  message(FATAL_ERROR "usage: cmake -DGROFF=PATH -DPAGE=PAGE [-DTOOL=PATH] -P man_page_check.cmake")
endif()

if(NOT DEFINED TOOL)
  execute_process(COMMAND "${GROFF}" -man -Tutf8 -ww -z "${PAGE}"
    RESULT_VARIABLE status
    ERROR_VARIABLE warnings)
  if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "${PAGE} does not render cleanly (groff status ${status}):\n${warnings}")
  endif()
  return()
endif()

execute_process(COMMAND "${TOOL}" --help
  RESULT_VARIABLE status
  OUTPUT_VARIABLE help
  ERROR_VARIABLE helpErrors)
if(NOT status EQUAL 0 OR NOT helpErrors STREQUAL "")
  message(FATAL_ERROR "${TOOL} --help exited with status ${status}, standard error:\n${helpErrors}")
endif()

# An option line starts with blanks and a hyphen; its options end where two blanks start the
# description: "  -a, --addresses   start every ...". An option's argument (`-o FILE`) is dropped.
string(REPLACE ";" "," help "${help}")
string(REPLACE "\n" ";" helpLines "${help}")
set(options "")
foreach(line IN LISTS helpLines)
  if(NOT line MATCHES "^[ \t]+(-.*)$")
    continue()
  endif()
  string(REGEX REPLACE "(  |\t).*$" "" optionColumn "${CMAKE_MATCH_1}")
  string(REGEX MATCHALL "[^ ,]+" words "${optionColumn}")
  foreach(word IN LISTS words)
    if(word MATCHES "^(-[A-Za-z0-9_-]*)")
      list(APPEND options "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES options)
if(options STREQUAL "")
  message(FATAL_ERROR "${TOOL} --help lists no option lines:\n${help}")
endif()

# Plain ASCII text, on lines long enough that no option is hyphenated or broken.
execute_process(COMMAND "${GROFF}" -man -Tascii -P-cbou -rLL=1000n "${PAGE}"
  RESULT_VARIABLE status
  OUTPUT_VARIABLE page
  ERROR_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "groff could not render ${PAGE} (exit status ${status})")
endif()
string(REPLACE "\n" " " page " ${page} ")

set(missing "")
foreach(option IN LISTS options)
  # An option stands alone: --label is not found inside --labels.
  if(NOT page MATCHES "[^A-Za-z0-9_-]${option}[^A-Za-z0-9_-]")
    list(APPEND missing "${option}")
  endif()
endforeach()
if(NOT missing STREQUAL "")
  list(JOIN missing " " missing)
  message(FATAL_ERROR "${PAGE} does not describe these options of ${TOOL} --help: ${missing}")
endif()
list(JOIN options " " options)
message(STATUS "${PAGE} describes every option of ${TOOL} --help: ${options}")
