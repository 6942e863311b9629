# Endpoints are build constants. The defaults here are the shipped ones; the
# dev and ci presets override all three with loopback addresses so that no
# development or test build can reach a real gateway by accident. The update
# base is a placeholder that never answers: whoever packages the program sets
# QUORVIK_UPDATE_BASE to their own server. A build that keeps the placeholder
# has no update server, and shows its update check disabled.
set(QUORVIK_UPDATE_PLACEHOLDER "https://quorvik.invalid/releases/")
set(QUORVIK_GATEWAY_HOST "10.0.0.55" CACHE STRING "Campus gateway host[:port] for the login request")
set(QUORVIK_PROBE_HOST "www.msftconnecttest.com" CACHE STRING "Connectivity-test host[:port]")
set(QUORVIK_UPDATE_BASE "${QUORVIK_UPDATE_PLACEHOLDER}" CACHE STRING "HTTPS base address of version.txt, ending in /")
set(QUORVIK_VERSION "${PROJECT_VERSION}")
include(${CMAKE_CURRENT_LIST_DIR}/ValidateBuildConstants.cmake)
quorvik_validate_build_constants("${QUORVIK_GATEWAY_HOST}" "${QUORVIK_PROBE_HOST}" "${QUORVIK_UPDATE_BASE}")
# The checking period of quorvik-bench, the benchmark build of the program
# (window and headless mode alike), used by bench/ and the soak test. The
# shipped quorvik always keeps the periods of BuildConstants.h.in; 0 builds
# no quorvik-bench.
if(QUORVIK_BUILD_TESTS)
  set(bench_period_default 25)
else()
  set(bench_period_default 0)
endif()
set(QUORVIK_BENCH_PERIOD_MS "${bench_period_default}" CACHE STRING
    "Checking period in ms of the quorvik-bench executable; 0 = no such executable")

configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildConstants.h.in
               ${CMAKE_BINARY_DIR}/generated/quorvik/BuildConstants.h @ONLY)
add_library(quorvik_constants INTERFACE)
target_include_directories(quorvik_constants INTERFACE ${CMAKE_BINARY_DIR}/generated)
