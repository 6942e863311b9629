# cmake -DSOURCE_DIR=<src> -P check_os_headers.cmake
#
# The operating system's headers are included at the edge of the tree only:
# in os/ (what base and net need) and platform/ (what only the programs
# need). Fails, naming file and line, for every other source file of
# SOURCE_DIR that includes one (or asks __has_include about one). A quoted
# name that is a file of the tree (e.g. "net/Endpoints.h") is ours.
cmake_minimum_required(VERSION 3.25)
if(NOT IS_DIRECTORY "${SOURCE_DIR}")
  message(FATAL_ERROR "SOURCE_DIR '${SOURCE_DIR}' is no folder")
endif()

# Compared with the header's name in lower case.
set(system_folders
  sys arpa net netinet netpacket linux asm asm-generic bits gnu scsi mtd systemd
  mach mach-o corefoundation coreservices iokit carbon security systemconfiguration)
set(posix_headers
  unistd fcntl poll pthread signal termios termio dlfcn spawn netdb ifaddrs dirent pwd grp
  syslog sched semaphore strings aio mqueue libgen fnmatch glob wordexp utime utmp utmpx pty
  paths resolv shadow execinfo malloc alloca mntent endian byteswap err error features link elf
  ftw langinfo nl_types regex search tar ulimit iconv monetary ndbm cpio fmtmsg stropts trace
  crypt getopt sgtty ucontext wait libproc notify)
set(windows_headers
  windows winsock winsock2 ws2tcpip ws2def mswsock iphlpapi io process direct conio windef
  winbase winuser winnt winternl winerror ntdef shlobj shellapi shlwapi objbase tchar psapi
  tlhelp32 dbghelp userenv lmcons sddl aclapi accctrl afunix wtsapi32)
list(JOIN system_folders "|" folders)
list(JOIN posix_headers "|" posix)
list(JOIN windows_headers "|" windows)
set(system_header "^((${folders})/.*|(${posix}|${windows})\\.h|csignal)$")

file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
list(FILTER files INCLUDE REGEX "\\.(c|cc|cpp|cxx|h|hh|hpp|hxx|inl|ipp|m|mm)$")
list(FILTER files EXCLUDE REGEX "^(os|platform)/")
set(found "")
foreach(file IN LISTS files)
  get_filename_component(folder "${SOURCE_DIR}/${file}" DIRECTORY)
  file(READ "${SOURCE_DIR}/${file}" content)
  string(REPLACE ";" "," content "${content}") # no list separator inside a line
  string(REPLACE "\n" ";" lines "${content}")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "^[ \t]*#[ \t]*(include|import)[ \t]*([<\"][^>\"]+[>\"])")
      set(written "${CMAKE_MATCH_2}")
    elseif(line MATCHES "__has_include[ \t]*\\([ \t]*([<\"][^>\"]+[>\"])")
      set(written "${CMAKE_MATCH_1}")
    else()
      continue()
    endif()
    string(REGEX REPLACE "^[<\"](.*)[>\"]$" "\\1" name "${written}")
    if(written MATCHES "^\"" AND (EXISTS "${folder}/${name}" OR EXISTS "${SOURCE_DIR}/${name}"))
      continue() # a header of ours
    endif()
    string(TOLOWER "${name}" lower)
    if(lower MATCHES "${system_header}")
      string(APPEND found "\n  ${file}:${number}: ${written}")
    endif()
  endforeach()
endforeach()

if(found)
  message(FATAL_ERROR "system headers outside src/os and src/platform:${found}\n"
          "Put the call behind a function in src/os (for base and net) or src/platform.")
endif()
list(LENGTH files count)
message(STATUS "${count} files outside src/os and src/platform include no system header")
