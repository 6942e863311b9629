# cmake -DSOURCE_DIR=<tree> -DWORK_DIR=<scratch> -P check_build_constants.cmake
#
# The endpoint checks on tables of good and bad values, then one configure
# of the real tree with a bad value, which must stop with the check's message.
cmake_minimum_required(VERSION 3.25) # the policies of the project that includes the checks
include(${SOURCE_DIR}/cmake/ValidateBuildConstants.cmake)

set(failures 0)
function(expect check value wanted)
  cmake_language(CALL ${check} "${value}" got)
  if(NOT got STREQUAL "${wanted}")
    message(SEND_ERROR "${check}('${value}') gave ${got}, expected ${wanted}")
    math(EXPR count "${failures} + 1")
    set(failures ${count} PARENT_SCOPE)
  endif()
endfunction()

# host[:port]: the cases the program's own test judges too. "program" is
# what the program takes and this check refuses.
file(READ "${SOURCE_DIR}/tests/base/host-and-port-cases.txt" cases)
set(line_number 0)
set(host_cases 0)
while(NOT cases STREQUAL "")
  string(FIND "${cases}" "\n" end)
  if(end EQUAL -1)
    set(line "${cases}")
    set(cases "")
  else()
    string(SUBSTRING "${cases}" 0 ${end} line)
    math(EXPR next "${end} + 1")
    string(SUBSTRING "${cases}" ${next} -1 cases)
  endif()
  math(EXPR line_number "${line_number} + 1")
  if(line STREQUAL "" OR line MATCHES "^#")
    continue()
  endif()
  string(FIND "${line}" "\"" open)
  string(FIND "${line}" "\"" close REVERSE)
  if(open GREATER 0)
    string(SUBSTRING "${line}" 0 ${open} verdict)
    string(STRIP "${verdict}" verdict)
  else()
    set(verdict "")
  endif()
  if(NOT close GREATER open OR NOT verdict MATCHES "^(valid|invalid|program)$")
    message(FATAL_ERROR "host-and-port-cases.txt:${line_number}: not a case: ${line}")
  endif()
  math(EXPR start "${open} + 1")
  math(EXPR length "${close} - ${start}")
  string(SUBSTRING "${line}" ${start} ${length} value)
  if(verdict STREQUAL "valid")
    expect(quorvik_is_valid_host_and_port "${value}" TRUE)
  else()
    expect(quorvik_is_valid_host_and_port "${value}" FALSE)
  endif()
  math(EXPR host_cases "${host_cases} + 1")
endwhile()
if(host_cases EQUAL 0)
  message(FATAL_ERROR "no case read from host-and-port-cases.txt")
endif()

foreach(value
    "https://quorvik.invalid/releases/" "https://127.0.0.1:9/" "https://[::1]:8443/a/b/"
    "https://updates.example.org/quorvik%201.x/")
  expect(quorvik_is_valid_update_base "${value}" TRUE)
endforeach()
foreach(value
    "" "http://x/" "https://x" "https://x/releases" "https:///" "ftp://x/" "HTTPS//x/" " https://x/"
    "https://x/ " "https://x/a b/" "https://u@x/" "https://x/?q=/" "https://x/#f/" "https://x//"
    "https://x:0/" "https://a..b/" "https://x/a\"b/" "https://x/a;b/" "https://x/%zz/" "https://x/a%/"
    "https://0x7f.1/")
  expect(quorvik_is_valid_update_base "${value}" FALSE)
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} value(s) judged wrongly")
endif()

# The configure step itself refuses a bad value before it looks for any package.
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK_DIR}" -DQUORVIK_BUILD_TESTS=OFF
          "-DQUORVIK_UPDATE_BASE=http://updates.example.org/"
  RESULT_VARIABLE exit_code OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(REMOVE_RECURSE "${WORK_DIR}")
if(exit_code EQUAL 0)
  message(FATAL_ERROR "configure accepted QUORVIK_UPDATE_BASE=http://updates.example.org/")
endif()
string(REGEX REPLACE "[ \n]+" " " output "${output}") # undo the message's line wrapping
string(FIND "${output}" "QUORVIK_UPDATE_BASE must be an https:// address ending in '/', not 'http://updates.example.org/'" at)
if(at EQUAL -1)
  message(FATAL_ERROR "configure failed without the check's message:\n${output}")
endif()
