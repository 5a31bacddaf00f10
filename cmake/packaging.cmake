# Install rules and CPack: the Windows zip (any Windows build) and the Debian package (a Linux
# build configured with ORTANVEL_PACKAGE=ON, as tools/build-packages.sh does). `cpack` in the build
# directory makes the package.

set(ORTANVEL_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(ORTANVEL_PACKAGE_STAGE ${CMAKE_BINARY_DIR}/packaging)
set(ORTANVEL_MAINTAINER "Ortanvel developers <dev@ortanvel.example>")

set(CPACK_PACKAGE_NAME ortanvel)
set(CPACK_PACKAGE_VENDOR "Ortanvel developers")
set(CPACK_PACKAGE_CONTACT ${ORTANVEL_MAINTAINER})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "keeps a site's SQL Server databases in line with the central server")
set(CPACK_VERBATIM_VARIABLES ON)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  # The task definition as Task Scheduler writes its own: UTF-16 with a byte order mark, CRLF.
  file(READ ${ORTANVEL_PACKAGING_DIR}/windows/Ortanvel.xml ortanvel_task_xml)
  string(REPLACE "encoding=\"UTF-8\"" "encoding=\"UTF-16\"" ortanvel_task_xml "${ortanvel_task_xml}")
  file(CONFIGURE OUTPUT ${ORTANVEL_PACKAGE_STAGE}/Ortanvel.utf8.xml CONTENT "${ortanvel_task_xml}"
       @ONLY NEWLINE_STYLE CRLF)
  configure_file(${ORTANVEL_PACKAGING_DIR}/windows/README.txt ${ORTANVEL_PACKAGE_STAGE}/README.txt
                 @ONLY NEWLINE_STYLE CRLF)
  configure_file(${CMAKE_SOURCE_DIR}/ortanvel.conf.example
                 ${ORTANVEL_PACKAGE_STAGE}/ortanvel.conf.example @ONLY NEWLINE_STYLE CRLF)
  add_custom_command(
    OUTPUT ${ORTANVEL_PACKAGE_STAGE}/Ortanvel.xml
    COMMAND iconv -f UTF-8 -t UTF-16 -o ${ORTANVEL_PACKAGE_STAGE}/Ortanvel.xml
            ${ORTANVEL_PACKAGE_STAGE}/Ortanvel.utf8.xml
    DEPENDS ${ORTANVEL_PACKAGE_STAGE}/Ortanvel.utf8.xml
    VERBATIM)
  add_custom_target(ortanvel_package_files ALL DEPENDS ${ORTANVEL_PACKAGE_STAGE}/Ortanvel.xml)

  install(TARGETS ortanvel RUNTIME DESTINATION .)
  install(FILES ${ORTANVEL_PACKAGE_STAGE}/ortanvel.conf.example ${ORTANVEL_PACKAGE_STAGE}/Ortanvel.xml
                ${ORTANVEL_PACKAGE_STAGE}/README.txt
          DESTINATION .)
  # The central administrator's scripts (run record, views, indexes, retention).
  install(FILES ${ORTANVEL_PACKAGING_DIR}/central/run-record.sql
                ${ORTANVEL_PACKAGING_DIR}/central/fleet.sql
          DESTINATION central)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ortanvel-${PROJECT_VERSION}-windows-x64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  include(CPack)
  return()
endif()

option(ORTANVEL_PACKAGE "Install rules of the Debian package (/etc, systemd units) and CPack" OFF)
if(NOT ORTANVEL_PACKAGE)
  return()
endif()

find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_get_variable(ORTANVEL_SYSTEMD_UNIT_DIR systemd systemdsystemunitdir)
endif()
if(NOT ORTANVEL_SYSTEMD_UNIT_DIR)
  set(ORTANVEL_SYSTEMD_UNIT_DIR /lib/systemd/system)
endif()

# The changelog and the manual page go in compressed as Debian wants them (gzip -9n).
configure_file(${ORTANVEL_PACKAGING_DIR}/debian/changelog.in ${ORTANVEL_PACKAGE_STAGE}/changelog @ONLY)
configure_file(${ORTANVEL_PACKAGING_DIR}/ortanvel.1 ${ORTANVEL_PACKAGE_STAGE}/ortanvel.1 COPYONLY)
add_custom_command(
  OUTPUT ${ORTANVEL_PACKAGE_STAGE}/changelog.gz ${ORTANVEL_PACKAGE_STAGE}/ortanvel.1.gz
  COMMAND gzip -9nkf ${ORTANVEL_PACKAGE_STAGE}/changelog ${ORTANVEL_PACKAGE_STAGE}/ortanvel.1
  DEPENDS ${ORTANVEL_PACKAGE_STAGE}/changelog ${ORTANVEL_PACKAGE_STAGE}/ortanvel.1
  VERBATIM)
add_custom_target(ortanvel_package_files ALL
                  DEPENDS ${ORTANVEL_PACKAGE_STAGE}/changelog.gz ${ORTANVEL_PACKAGE_STAGE}/ortanvel.1.gz)

install(TARGETS ortanvel RUNTIME DESTINATION bin)
install(FILES ${ORTANVEL_PACKAGING_DIR}/ortanvel.conf DESTINATION /etc/ortanvel
        PERMISSIONS OWNER_READ OWNER_WRITE)
install(FILES ${ORTANVEL_PACKAGING_DIR}/default.ortanvel DESTINATION /etc/default RENAME ortanvel)
install(FILES ${ORTANVEL_PACKAGING_DIR}/systemd/ortanvel.service
              ${ORTANVEL_PACKAGING_DIR}/systemd/ortanvel.timer
        DESTINATION ${ORTANVEL_SYSTEMD_UNIT_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/ortanvel.conf.example
              ${ORTANVEL_PACKAGING_DIR}/debian/copyright ${ORTANVEL_PACKAGE_STAGE}/changelog.gz
        DESTINATION share/doc/ortanvel)
install(FILES ${ORTANVEL_PACKAGE_STAGE}/ortanvel.1.gz DESTINATION share/man/man1)
# The central administrator's scripts (run record, views, indexes, retention).
install(FILES ${ORTANVEL_PACKAGING_DIR}/central/run-record.sql
              ${ORTANVEL_PACKAGING_DIR}/central/fleet.sql
        DESTINATION share/ortanvel/central)
install(FILES ${ORTANVEL_PACKAGING_DIR}/debian/lintian-overrides DESTINATION share/lintian/overrides
        RENAME ortanvel)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ORTANVEL_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Each start of ortanvel performs one unattended run: it refreshes the local\n"
    "dictionary and the users of a site from the central server, creates the\n"
    "tables and columns the local data database lacks, runs the pending one-time\n"
    "scripts and the synchronization statements, and posts its log to the central\n"
    "server. A systemd timer runs it every 15 minutes once enabled.")
string(JOIN "" CPACK_DEBIAN_PACKAGE_DESCRIPTION ${CPACK_DEBIAN_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "unixodbc, tdsodbc | msodbcsql18 | msodbcsql17, adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${ORTANVEL_PACKAGING_DIR}/debian/conffiles ${ORTANVEL_PACKAGING_DIR}/debian/postinst
    ${ORTANVEL_PACKAGING_DIR}/debian/prerm ${ORTANVEL_PACKAGING_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
