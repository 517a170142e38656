# Two Debian packages from the install components: delivery-host (component host) and
# delivery-appserver (component server). `tools/package` builds them from a release build.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME delivery-statement)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Delivery statement team <delivery-statement@example.com>")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL host server)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The Qt libraries and the C++ run-time come from dpkg-shlibdeps; the rest is loaded at run time.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_HOST_PACKAGE_NAME delivery-host)
set(CPACK_DEBIAN_HOST_PACKAGE_SECTION misc)
# Qt's SQL drivers (the statement's shared database), the form's and the statement's fonts
# (Liberation Sans, DejaVu Sans), Qt's own Brazilian Portuguese texts, and OpenSSL, which Qt's
# TLS backend loads at run time for [server] tls=true.
set(CPACK_DEBIAN_HOST_PACKAGE_DEPENDS
  "libqt6sql6-sqlite, libqt6sql6-psql, fonts-liberation2, fonts-dejavu-core, qt6-translations-l10n, libssl3")
set(CPACK_DEBIAN_HOST_DESCRIPTION "desk program with the delivery statement screen
The host application delivery-host and its screen module Pkg_Ate01300: the
filter form of the delivery statement, Espelho do Delivery, which checks
branches, airlines and deliveries against delivery-appserver and shows
and saves the statement as PDF or CSV.")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME delivery-appserver)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
# Beside the libraries it links (dpkg-shlibdeps): adduser for its system user, made by its
# postinst, and python3 for the demo data maker.
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "adduser, python3")
set(CPACK_DEBIAN_SERVER_PACKAGE_SUGGESTS "postgresql-client")
set(CPACK_DEBIAN_SERVER_DESCRIPTION "application server of the delivery statement screen
delivery-appserver answers the delivery statement screen's calls (JSON-RPC 2.0
over TCP) from a SQLite file or a PostgreSQL database. The package holds its
systemd unit, the database's schema and role scripts and a demo data maker.")
# The maintainer scripts (the system user, the state folder, the unit as dh_installsystemd's
# scripts handle it), under the names dpkg gives them.
set(DELIVERY_SERVER_CONTROL ${CMAKE_BINARY_DIR}/packaging/delivery-appserver-control)
foreach(script IN ITEMS postinst prerm postrm)
  configure_file(packaging/delivery-appserver.${script} ${DELIVERY_SERVER_CONTROL}/${script}
    COPYONLY)
endforeach()
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/conffiles
  ${DELIVERY_SERVER_CONTROL}/postinst ${DELIVERY_SERVER_CONTROL}/prerm
  ${DELIVERY_SERVER_CONTROL}/postrm)

include(CPack)
