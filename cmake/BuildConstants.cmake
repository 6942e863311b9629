# Endpoints are build constants. The defaults here are the shipped ones; the
# dev and ci presets override all three with loopback addresses so that no
# development or test build can reach a real gateway by accident.
set(QUORVIK_GATEWAY_HOST "10.0.0.55" CACHE STRING "Campus gateway host[:port] for the login request")
set(QUORVIK_PROBE_HOST "www.msftconnecttest.com" CACHE STRING "Connectivity-test host[:port]")
set(QUORVIK_UPDATE_BASE "https://quorvik.invalid/releases/" CACHE STRING "HTTPS base address of version.txt, ending in /")
set(QUORVIK_VERSION "${PROJECT_VERSION}")

configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildConstants.h.in
               ${CMAKE_BINARY_DIR}/generated/quorvik/BuildConstants.h @ONLY)
add_library(quorvik_constants INTERFACE)
target_include_directories(quorvik_constants INTERFACE ${CMAKE_BINARY_DIR}/generated)
