# cmake -DSOURCE_DIR=<tree> -DWORK_DIR=<scratch> -P check_build_constants.cmake
#
# The endpoint checks on a table of good and bad values, then one configure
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

foreach(value
    "192.0.2.55" "www.msftconnecttest.com" "127.0.0.1:9" "localhost" "gw-1.campus.example:8080"
    "a:65535" "[::1]" "[::1]:81" "[2001:db8::1]" "[2001:db8:0:0:0:0:0:1]:443" "[::ffff:192.0.2.1]"
    "[fe80::]" "255.255.255.255:1" "192.0.2.0" "[::ffff:192.0.2.0]")
  expect(quorvik_is_valid_host_and_port "${value}" TRUE)
endforeach()
foreach(value
    "" " " "a b" "host/" "127.0.0.1/x" "http://host" "u@host" "host?x" "host#x" "host:" "host:0"
    "host:65536" "host:123456" "host:8o" "::1" "2001:db8::1" "[::1" "[]" "[::1]x" "[1:2:3:4:5:6:7:8:9]"
    "[1::2::3]" "[:::1]" "[:1:2:3:4:5:6:7:8]" "[12345::1]" "[::1.2.3.256]" "-gw" "gw-" "a..b" ".a"
    "a." "a_b" "256.0.0.1" "1.2.3" "1.2.3.4.5" "a;b" "a\"b" "a\\b" "0300.0.2.1" "192.0.2.055"
    "[::ffff:192.0.2.01]")
  expect(quorvik_is_valid_host_and_port "${value}" FALSE)
endforeach()

foreach(value
    "https://quorvik.invalid/releases/" "https://127.0.0.1:9/" "https://[::1]:8443/a/b/"
    "https://updates.example.org/quorvik%201.x/")
  expect(quorvik_is_valid_update_base "${value}" TRUE)
endforeach()
foreach(value
    "" "http://x/" "https://x" "https://x/releases" "https:///" "ftp://x/" "HTTPS//x/" " https://x/"
    "https://x/ " "https://x/a b/" "https://u@x/" "https://x/?q=/" "https://x/#f/" "https://x//"
    "https://x:0/" "https://a..b/" "https://x/a\"b/" "https://x/a;b/")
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
