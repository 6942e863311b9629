# cmake -DCHECK=<check_os_headers.cmake> -DWORK_DIR=<scratch> -P planted_os_header.cmake
#
# The header check on a small tree of its own: system headers in os/ and
# platform/, standard, Qt and our own headers elsewhere (one named like a
# system header) pass; each include planted in base/ must fail the check,
# which names the file and the line.
cmake_minimum_required(VERSION 3.25)

function(run_check result output)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${WORK_DIR} -P ${CHECK}
                  RESULT_VARIABLE code OUTPUT_VARIABLE text ERROR_VARIABLE text)
  set(${result} ${code} PARENT_SCOPE)
  set(${output} "${text}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
file(WRITE "${WORK_DIR}/os/Calls.cpp" "#include <sys/epoll.h>\n#include <unistd.h>\n")
file(WRITE "${WORK_DIR}/platform/Process.cpp" "#include <csignal>\n#include <fcntl.h>\n")
file(WRITE "${WORK_DIR}/net/if.h" "#pragma once\n")
file(WRITE "${WORK_DIR}/base/Fine.cpp"
     "#include \"net/if.h\"\n#include \"if.h\"\n#include <QString>\n#include <cerrno>\n"
     "#include <cstring>\n#include <curl/curl.h>\n// #include not a directive: <unistd.h>\n")
file(WRITE "${WORK_DIR}/base/if.h" "#pragma once\n")

run_check(code output)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "the check refused a tree without system headers outside the edge:\n${output}")
endif()

set(failures 0)
foreach(planted
    "#include <sys/socket.h>" "#include <unistd.h>" "#  include <poll.h>" "#include<pthread.h>"
    "#include <csignal>" "#include <signal.h>" "#include <arpa/inet.h>" "#include <net/if.h>"
    "#include \"sys/epoll.h\"" "#include <Windows.h>" "#include <process.h>"
    "#if __has_include(<sys/epoll.h>)")
  file(WRITE "${WORK_DIR}/base/Planted.cpp" "// planted\n${planted}\n")
  run_check(code output)
  string(FIND "${output}" "base/Planted.cpp:2:" named)
  if(code EQUAL 0 OR named EQUAL -1)
    message(SEND_ERROR "'${planted}' in base/ passed the check (exit ${code}):\n${output}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} planted include(s) not found")
endif()
