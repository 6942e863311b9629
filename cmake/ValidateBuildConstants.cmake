# Checks of the endpoint build constants, so that a malformed value stops the
# configure step instead of giving a program that can never reach its server.
# Usable from a project and in script mode (cmake -P), which the tests do.

# host[:port], judged as the program judges a gateway or probe host (its
# rule is isValidHostAndPort in src/base/NetworkNames.cpp; both are tested on
# the cases in tests/base/host-and-port-cases.txt): a name, a dotted IPv4
# address or a bracketed IPv6 literal, with an optional port from 1 to 65535.
# Three things the program takes are refused here, so that nothing passes
# this check that the program would refuse:
# - a name outside ASCII: give its ACE form ("xn--bcher-kva.example"), which
#   is what goes out on the wire anyway;
# - an IPv6 zone ("[fe80::1%25eth0]"): it names an interface of one machine;
# - a number in another base that makes no address ("0x100.1"): every such
#   form is refused, where the program takes some for a name.
# Sets <result> to TRUE or FALSE.
function(quorvik_is_valid_host_and_port value result)
  set(${result} FALSE PARENT_SCOPE)
  if(value MATCHES "^\\[([0-9A-Fa-f:.]+)\\](:([0-9]+))?$")
    set(host "${CMAKE_MATCH_1}")
    set(port "${CMAKE_MATCH_3}")
    quorvik_is_ipv6_literal("${host}" ok)
  elseif(value MATCHES "^([A-Za-z0-9._-]+)(:([0-9]+))?$")
    set(host "${CMAKE_MATCH_1}")
    set(port "${CMAKE_MATCH_3}")
    # A number in any base an address parser takes: decimal, octal, hex.
    set(number "([0-9]+|0[xX][0-9A-Fa-f]+)")
    if(host MATCHES "^[0-9.]+$")
      quorvik_is_ipv4_address("${host}" ok) # or digits and dots that make no address
    elseif(host MATCHES "^${number}(\\.${number})?(\\.${number})?(\\.${number})?$")
      set(ok FALSE) # "0x7f.1" would reach 127.0.0.1
    else()
      quorvik_is_host_name("${host}" ok)
    endif()
  else()
    return()
  endif()
  if(NOT ok)
    return()
  endif()
  if(NOT port STREQUAL "")
    string(REGEX REPLACE "^0+" "" port "${port}") # "080" is port 80
    string(LENGTH "${port}" digits)
    if(digits EQUAL 0 OR digits GREATER 5 OR port GREATER 65535)
      return()
    endif()
  endif()
  set(${result} TRUE PARENT_SCOPE)
endfunction()

# Labels of 1 to 63 letters, digits, "-" and "_", none starting or ending
# with "-", and one final "." allowed (the root).
function(quorvik_is_host_name value result)
  set(${result} FALSE PARENT_SCOPE)
  string(REGEX REPLACE "\\.$" "" name "${value}")
  set(label "[A-Za-z0-9_]([A-Za-z0-9_-]*[A-Za-z0-9_])?")
  if(NOT name MATCHES "^${label}(\\.${label})*$")
    return()
  endif()
  string(REPLACE "." ";" labels "${name}")
  foreach(part IN LISTS labels)
    string(LENGTH "${part}" length)
    if(length GREATER 63)
      return()
    endif()
  endforeach()
  set(${result} TRUE PARENT_SCOPE)
endfunction()

function(quorvik_is_ipv4_address value result)
  set(${result} FALSE PARENT_SCOPE)
  if(NOT value MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    return()
  endif()
  set(parts "${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}" "${CMAKE_MATCH_3}" "${CMAKE_MATCH_4}")
  foreach(part IN LISTS parts)
    string(LENGTH "${part}" digits)
    # No leading zeros: the program's URL parser reads "010" as octal.
    if(digits GREATER 3 OR part GREATER 255 OR (digits GREATER 1 AND part MATCHES "^0"))
      return()
    endif()
  endforeach()
  set(${result} TRUE PARENT_SCOPE)
endfunction()

# The text between the brackets: up to eight groups of 1 to 4 hex digits,
# one "::" at most for a run of zero groups, a dotted IPv4 tail allowed.
function(quorvik_is_ipv6_literal value result)
  set(${result} FALSE PARENT_SCOPE)
  set(groups_wanted 8)
  if(value MATCHES "^(.*:)([0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+)$")
    set(head "${CMAKE_MATCH_1}")
    quorvik_is_ipv4_address("${CMAKE_MATCH_2}" ok)
    if(NOT ok)
      return()
    endif()
    set(value "${head}0") # the address stands for two groups
    set(groups_wanted 7)
  endif()
  if(NOT value MATCHES "^[0-9A-Fa-f:]+$" OR value MATCHES ":::")
    return()
  endif()
  string(REPLACE "::" ";" halves "${value}")
  list(LENGTH halves pieces)
  if(pieces GREATER 2)
    return()
  endif()
  set(groups 0)
  foreach(half IN LISTS halves)
    if(half STREQUAL "")
      continue()
    endif()
    string(REPLACE ":" ";" parts "${half}")
    foreach(part IN LISTS parts)
      if(NOT part MATCHES "^[0-9A-Fa-f]([0-9A-Fa-f]?[0-9A-Fa-f]?[0-9A-Fa-f]?)$")
        return() # also an empty group: a lone ':' at either end
      endif()
      math(EXPR groups "${groups} + 1")
    endforeach()
  endforeach()
  if(pieces EQUAL 2)
    if(NOT groups LESS groups_wanted)
      return()
    endif()
  elseif(NOT groups EQUAL groups_wanted)
    return()
  endif()
  set(${result} TRUE PARENT_SCOPE)
endfunction()

# An https:// address with a host[:port], an optional path and a final "/";
# no user name, query or fragment.
function(quorvik_is_valid_update_base value result)
  set(${result} FALSE PARENT_SCOPE)
  if(NOT value MATCHES "^https://([^/?#@]+)/([^?#]*)$")
    return()
  endif()
  set(authority "${CMAKE_MATCH_1}")
  set(path "${CMAKE_MATCH_2}")
  # Path segments, each followed by "/"; none of them empty, and "%" only
  # in an escape ("%20"), as the program's URL parser wants it.
  if(NOT path MATCHES "^(([A-Za-z0-9._~!$&'()*+,=:@-]|%[0-9A-Fa-f][0-9A-Fa-f])+/)*$")
    return()
  endif()
  quorvik_is_valid_host_and_port("${authority}" ok)
  set(${result} ${ok} PARENT_SCOPE)
endfunction()

# Stops the configure step on the first malformed constant.
function(quorvik_validate_build_constants gateway probe update_base)
  quorvik_is_valid_host_and_port("${gateway}" ok)
  if(NOT ok)
    message(FATAL_ERROR "QUORVIK_GATEWAY_HOST must be host[:port] (an IPv6 address in brackets), "
                        "not '${gateway}'")
  endif()
  quorvik_is_valid_host_and_port("${probe}" ok)
  if(NOT ok)
    message(FATAL_ERROR "QUORVIK_PROBE_HOST must be host[:port] (an IPv6 address in brackets), "
                        "not '${probe}'")
  endif()
  quorvik_is_valid_update_base("${update_base}" ok)
  if(NOT ok)
    message(FATAL_ERROR "QUORVIK_UPDATE_BASE must be an https:// address ending in '/', "
                        "not '${update_base}'")
  endif()
endfunction()
