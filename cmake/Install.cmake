# What `cmake --install` puts where, in two components that become the two Debian packages:
# "host" (the desk program, its library and the module, the report definitions, the menu entry)
# and "server" (the application server, its systemd unit and options file, the database scripts
# and the demo data maker). Paths follow GNUInstallDirs; with the prefix /usr the files under
# /etc and the systemd unit go where Debian keeps them.
set(DELIVERY_DOCDIR_HOST ${CMAKE_INSTALL_DATADIR}/doc/delivery-host)
set(DELIVERY_DOCDIR_SERVER ${CMAKE_INSTALL_DATADIR}/doc/delivery-appserver)
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(DELIVERY_UNITDIR /lib/systemd/system)
  set(DELIVERY_SYSCONFDIR /etc)
else()
  set(DELIVERY_UNITDIR lib/systemd/system)
  set(DELIVERY_SYSCONFDIR ${CMAKE_INSTALL_SYSCONFDIR})
endif()
cmake_path(ABSOLUTE_PATH DELIVERY_SYSCONFDIR BASE_DIRECTORY ${CMAKE_INSTALL_PREFIX}
  OUTPUT_VARIABLE DELIVERY_FULL_SYSCONFDIR)
# The unit and the example settings name the installed paths.
configure_file(packaging/delivery-appserver.service.in
  ${CMAKE_BINARY_DIR}/packaging/delivery-appserver.service @ONLY)
configure_file(packaging/settings.ini.in ${CMAKE_BINARY_DIR}/packaging/settings.ini @ONLY)
# Shared objects are not programs: no execute bit.
set(DELIVERY_LIBRARY_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# Host
install(TARGETS delivery-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT host)
install(TARGETS delivery_host Pkg_Ate01300
  LIBRARY DESTINATION ${DELIVERY_PKGLIBDIR} PERMISSIONS ${DELIVERY_LIBRARY_PERMISSIONS} COMPONENT host)
install(DIRECTORY reports/ DESTINATION ${DELIVERY_PKGDATADIR}/reports COMPONENT host
  FILES_MATCHING PATTERN "*.report.json")
install(FILES packaging/delivery-host.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
  COMPONENT host)
install(FILES packaging/delivery-host.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT host)
install(FILES ${CMAKE_BINARY_DIR}/packaging/settings.ini DESTINATION ${DELIVERY_DOCDIR_HOST}/examples
  COMPONENT host)

# Server
install(TARGETS delivery-appserver RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
install(FILES ${CMAKE_BINARY_DIR}/packaging/delivery-appserver.service DESTINATION ${DELIVERY_UNITDIR} COMPONENT server)
# Read by systemd (as root) alone: it may hold the database's password.
install(FILES packaging/delivery-appserver.options RENAME options
  DESTINATION ${DELIVERY_SYSCONFDIR}/delivery-appserver
  PERMISSIONS OWNER_READ OWNER_WRITE COMPONENT server)
# The balancer's part of /etc/haproxy/haproxy.cfg for several servers (README, "Running several
# servers").
install(FILES packaging/haproxy.cfg DESTINATION ${DELIVERY_DOCDIR_SERVER}/examples COMPONENT server)
install(FILES db/schema.sql DESTINATION ${DELIVERY_PKGDATADIR}/db COMPONENT server)
# The server runs the report definitions for signed-in desks (--reports); a folder of its own,
# so that host and server packages never ship the same file.
install(DIRECTORY reports/ DESTINATION ${CMAKE_INSTALL_DATADIR}/delivery-appserver/reports
  COMPONENT server FILES_MATCHING PATTERN "*.report.json")
# The database's role scripts, one per engine that has roles.
file(GLOB DELIVERY_ROLE_SCRIPTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/db/roles-*.sql)
install(FILES ${DELIVERY_ROLE_SCRIPTS} DESTINATION ${DELIVERY_PKGDATADIR}/db COMPONENT server)
# Beside db/ as in the source tree: the maker finds the schema at ../db/schema.sql.
install(PROGRAMS tools/demo-data DESTINATION ${DELIVERY_PKGDATADIR}/tools COMPONENT server)

# Both: the manual pages, the copyright and the change log Debian asks of every package, and
# lintian's overrides (each tag there says why it is wrong for this package).
foreach(component IN ITEMS host server)
  if(component STREQUAL "host")
    set(program delivery-host)
    set(docdir ${DELIVERY_DOCDIR_HOST})
  else()
    set(program delivery-appserver)
    set(docdir ${DELIVERY_DOCDIR_SERVER})
  endif()
  install(FILES packaging/${program}.lintian-overrides RENAME ${program}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT ${component})
  install(FILES packaging/copyright DESTINATION ${docdir} COMPONENT ${component})
  install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION ${docdir}
    COMPONENT ${component})
  install(FILES ${CMAKE_BINARY_DIR}/packaging/${program}.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endforeach()

# A stripped install (CPack's) drops the compiler's .comment and .note sections too, as Debian's
# dh_strip does; CMake's own strip keeps them.
foreach(component_file IN ITEMS
    "host;${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:delivery-host>"
    "host;${DELIVERY_PKGLIBDIR}/$<TARGET_FILE_NAME:delivery_host>"
    "host;${DELIVERY_PKGLIBDIR}/$<TARGET_FILE_NAME:Pkg_Ate01300>"
    "server;${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:delivery-appserver>")
  list(GET component_file 0 component)
  list(GET component_file 1 file)
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${file}\" COMMAND_ERROR_IS_FATAL ANY)
endif()" COMPONENT ${component})
endforeach()

# The change log carries the project's version; it and the manual pages are compressed the way
# Debian wants them (gzip -9n: no name, no time stamp).
configure_file(packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/packaging/changelog > ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog VERBATIM)
set(DELIVERY_COMPRESSED ${CMAKE_BINARY_DIR}/packaging/changelog.gz)

# The manual pages are the programs' own --help, made by help2man (Debian's help2man) in the
# programs' language: help2man's headings in Brazilian Portuguese need that locale, compiled
# here from Debian's locale sources (package locales) rather than installed on the machine;
# packaging/PROGRAM.h2m adds the name, files and exit codes. --help runs as on no one's machine
# in particular (HOME "~", no XDG variables), so that the page names no builder's folders.
find_program(DELIVERY_HELP2MAN help2man REQUIRED)
find_program(DELIVERY_LOCALEDEF localedef REQUIRED)
set(DELIVERY_MAN_LOCALES ${CMAKE_BINARY_DIR}/packaging/locale)
add_custom_command(OUTPUT ${DELIVERY_MAN_LOCALES}/pt_BR.UTF-8/LC_MESSAGES/SYS_LC_MESSAGES
  COMMAND ${DELIVERY_LOCALEDEF} -i pt_BR -f UTF-8 ${DELIVERY_MAN_LOCALES}/pt_BR.UTF-8
  VERBATIM)
foreach(program IN ITEMS delivery-host delivery-appserver)
  set(page ${CMAKE_BINARY_DIR}/packaging/${program}.1)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E env --unset=XDG_CONFIG_HOME --unset=XDG_CONFIG_DIRS
      --unset=LANGUAGE --unset=LC_ALL HOME=~ LOCPATH=${DELIVERY_MAN_LOCALES}
      QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
      "PATH=$<TARGET_FILE_DIR:${program}>:$ENV{PATH}"
      ${DELIVERY_HELP2MAN} --no-info --locale=pt_BR.UTF-8
      --include=${PROJECT_SOURCE_DIR}/packaging/${program}.h2m --output=${page} ${program}
    COMMAND gzip -9nf ${page}
    DEPENDS ${program} ${PROJECT_SOURCE_DIR}/packaging/${program}.h2m
      ${DELIVERY_MAN_LOCALES}/pt_BR.UTF-8/LC_MESSAGES/SYS_LC_MESSAGES
    VERBATIM)
  list(APPEND DELIVERY_COMPRESSED ${page}.gz)
endforeach()
add_custom_target(packaging_files ALL DEPENDS ${DELIVERY_COMPRESSED})
