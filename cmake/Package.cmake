# The Debian package (scripts/package): what `cmake --install` puts under
# /usr, with dependencies read from the libraries it links (dpkg-shlibdeps).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvalle)
set(CPACK_PACKAGE_VENDOR "Orvalle")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop telephony client for a monitored telephone system")
# Lines of the long description stay within 80 columns, as Debian asks.
set(CPACK_PACKAGE_DESCRIPTION [=[
Orvalle works beside a telephony server that monitors a telephone system:
it shows colleagues' extensions and users with their states; makes, answers,
holds, transfers and picks up calls; and looks callers up in the shared
address book and in integration plug-ins.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Orvalle developers <developers@orvalle.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt finds its platform and image plug-ins at run time, so no library links them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, gnome-keyring | kwalletmanager")
# Our libraries are private and found through the run path: no ldconfig
# in maintainer scripts (CPack adds it for any library under /usr/lib).
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebWithoutLdconfig.cmake)
# Only the application: the demo component (the simulator) stays out.
set(CPACK_COMPONENTS_ALL orvalle)
include(CPack)
