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

# Both: the manual pages, the copyright and the change log Debian asks of every package.
foreach(component IN ITEMS host server)
  if(component STREQUAL "host")
    set(program delivery-host)
    set(docdir ${DELIVERY_DOCDIR_HOST})
  else()
    set(program delivery-appserver)
    set(docdir ${DELIVERY_DOCDIR_SERVER})
  endif()
  install(FILES packaging/copyright DESTINATION ${docdir} COMPONENT ${component})
  install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION ${docdir}
    COMPONENT ${component})
  install(FILES ${CMAKE_BINARY_DIR}/packaging/${program}.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endforeach()

# The change log carries the project's version; it and the manual pages are compressed the way
# Debian wants them (gzip -9n: no name, no time stamp, the same bytes at every build).
configure_file(packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
set(DELIVERY_COMPRESSED)
foreach(page IN ITEMS changelog delivery-host.1 delivery-appserver.1)
  if(page STREQUAL "changelog")
    set(source ${CMAKE_BINARY_DIR}/packaging/changelog)
  else()
    configure_file(packaging/${page}.in ${CMAKE_BINARY_DIR}/packaging/${page} @ONLY)
    set(source ${CMAKE_BINARY_DIR}/packaging/${page})
  endif()
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/${page}.gz
    COMMAND gzip -9nc ${source} > ${CMAKE_BINARY_DIR}/packaging/${page}.gz
    DEPENDS ${source} VERBATIM)
  list(APPEND DELIVERY_COMPRESSED ${CMAKE_BINARY_DIR}/packaging/${page}.gz)
endforeach()
add_custom_target(packaging_files ALL DEPENDS ${DELIVERY_COMPRESSED})
