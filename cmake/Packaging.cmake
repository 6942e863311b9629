# What an installation holds besides the program, and the Debian package
# built from it with CPack (cpack -G DEB in a release build tree).
include(GNUInstallDirs)

set(QUORVIK_APP_ID org.quorvik.Quorvik)
set(packaging ${PROJECT_SOURCE_DIR}/packaging)

if(WIN32)
  # A window, not a console; --help and --version still reach a redirected stream.
  set_target_properties(quorvik PROPERTIES WIN32_EXECUTABLE ON)
  # QCoro and QtKeychain are not Qt's own, so windeployqt leaves them out.
  install(FILES $<TARGET_RUNTIME_DLLS:quorvik> DESTINATION ${CMAKE_INSTALL_BINDIR})
  find_program(QUORVIK_WINDEPLOYQT windeployqt HINTS "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}")
  if(QUORVIK_WINDEPLOYQT)
    # Qt 6.4 has no qt_generate_deploy_app_script; run windeployqt on the installed program.
    install(CODE "
      execute_process(
        COMMAND \"${QUORVIK_WINDEPLOYQT}\" --no-translations --no-compiler-runtime
                \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/quorvik.exe\"
        RESULT_VARIABLE result)
      if(NOT result EQUAL 0)
        message(FATAL_ERROR \"windeployqt failed: \${result}\")
      endif()")
  else()
    message(WARNING "windeployqt not found: the installation will lack the Qt libraries")
  endif()
  include(InstallRequiredSystemLibraries)
  return()
endif()

if(APPLE)
  return()
endif()

# Debian wants the manual page and the changelog compressed, without a time stamp.
set(generated ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${generated})
# The English manual page is the default one (man1); the Chinese one, the
# interface's language, is found through the locale (zh_CN/man1).
file(MAKE_DIRECTORY ${generated}/zh_CN)
foreach(pair "quorvik.1;quorvik.1.gz" "zh_CN/quorvik.1;zh_CN/quorvik.1.gz" "changelog;changelog.gz")
  list(GET pair 0 source)
  list(GET pair 1 target)
  add_custom_command(OUTPUT ${generated}/${target}
    COMMAND sh -c "gzip -9nc < '${packaging}/${source}' > '${generated}/${target}'"
    DEPENDS ${packaging}/${source} VERBATIM)
  list(APPEND compressed ${generated}/${target})
endforeach()
add_custom_target(quorvik_packaging_files ALL DEPENDS ${compressed})

install(FILES ${packaging}/${QUORVIK_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${packaging}/${QUORVIK_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${packaging}/quorvik.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${QUORVIK_APP_ID}.svg)
install(FILES ${QUORVIK_TRAY_ICONS} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/status)
install(FILES ${packaging}/quorvik-background.service DESTINATION lib/systemd/user)
install(FILES ${packaging}/quorvik-system.service DESTINATION lib/systemd/system)
install(FILES ${generated}/quorvik.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${generated}/zh_CN/quorvik.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/zh_CN/man1)
install(FILES ${generated}/changelog.gz ${packaging}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quorvik)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quorvik developers")
set(CPACK_PACKAGE_CONTACT "Quorvik developers <developers@quorvik.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keeps a campus-network session logged in")
# CPack puts the summary first and indents the rest; an empty line becomes " .".
set(CPACK_PACKAGE_DESCRIPTION "A campus network puts a web-authentication gateway between its users and
the internet and drops the session now and then. Quorvik stores one account,
checks connectivity every 5 seconds and logs in again as soon as the check
finds the network offline. One window shows the run status and counters;
the password lives in the desktop's credential store.

The headless mode (quorvik --background) runs the same checking as a systemd
user service, quorvik-background.service, or from boot as a system service,
quorvik-system.service, with the password from a systemd credential.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Loaded at run time, so shlibdeps cannot see them: the platform plugins that
# show the window, and libsecret, which QtKeychain opens to reach the Secret
# Service (its own package does not depend on it; without it no password is
# read or saved). shlibdeps finds libcurl4 but only from its symbols; the
# exchanges also need options that came with 7.87 (CURLOPT_QUICK_EXIT,
# CURLOPT_CA_CACHE_TIMEOUT). Every text of the window is Chinese, so a CJK
# font is a dependency too: an install without one shows boxes.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, libcurl4 (>= 7.87.0), libsecret-1-0, fonts-noto-cjk | fonts-wqy-microhei | fonts-wqy-zenhei")
# A Secret Service to keep the password in; a desktop usually has one.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager | keepassxc")
include(CPack)
