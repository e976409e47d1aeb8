# Installation into the usual Linux layout:
#   bin/Orvalle                      the program, its run path relative to itself
#   lib/orvalle/                     our shared libraries
#   lib/orvalle/plugins/             the integration plug-ins and their Resources/
#   share/applications/              the launcher entry (orvalle.desktop)
#   share/icons/hicolor/*/apps/      the application icon at the theme's sizes
#   share/metainfo/                  the AppStream description
#   share/doc/orvalle/               the copyright notice and the changelog
#   share/man/man1/                  the manual page
# Everything the program reads besides the plug-ins is compiled into the
# libraries, so nothing else has to travel with it. Tests, benchmarks, the
# simulator and the peers are not installed; the simulator goes into the
# "demo" component for demonstrations (cmake --install --component demo).

set(ORVALLE_INSTALL_LIBDIR lib/orvalle)
set(ORVALLE_INSTALL_PLUGINDIR ${ORVALLE_INSTALL_LIBDIR}/plugins)

# Our libraries, in link order from the bottom up. The install test fails if
# the installed program cannot start, so a library missing here is noticed.
set(ORVALLE_INSTALLED_LIBRARIES
  orvalle_platform orvalle_platform_widgets Translations QVClientFramework Areas ZEZeda QVIntegration QVIntegrationViews
  orvalle_widgets_core orvalle_widgets orvalle_telephony orvalle_presence orvalle_calls orvalle_contacts
  orvalle_messaging orvalle_browser orvalle_preferences orvalle_app)
set(ORVALLE_INSTALLED_PLUGINS Helvane Corvista)

# The run path is relative ($ORIGIN), so the prefix may be moved as a whole.
set_target_properties(Orvalle PROPERTIES INSTALL_RPATH "$ORIGIN/../${ORVALLE_INSTALL_LIBDIR}")
set_target_properties(${ORVALLE_INSTALLED_LIBRARIES} PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(${ORVALLE_INSTALLED_PLUGINS} PROPERTIES INSTALL_RPATH "$ORIGIN/..")

install(TARGETS Orvalle RUNTIME DESTINATION bin COMPONENT orvalle)
install(TARGETS ${ORVALLE_INSTALLED_LIBRARIES}
  LIBRARY DESTINATION ${ORVALLE_INSTALL_LIBDIR} NAMELINK_SKIP COMPONENT orvalle)
install(TARGETS ${ORVALLE_INSTALLED_PLUGINS}
  LIBRARY DESTINATION ${ORVALLE_INSTALL_PLUGINDIR} NAMELINK_SKIP COMPONENT orvalle)
install(FILES
    ${CMAKE_SOURCE_DIR}/Integrations/Helvane/Resources/SysAid.jpg
    ${CMAKE_SOURCE_DIR}/Integrations/Corvista/Resources/dynamics.png
  DESTINATION ${ORVALLE_INSTALL_PLUGINDIR}/Resources COMPONENT orvalle)

# The launcher entry names the installed program by its full path, written at
# install time so that `cmake --install --prefix` is honoured.
set(ORVALLE_DESKTOP_TEMPLATE ${CMAKE_SOURCE_DIR}/resources/desktop/orvalle.desktop.in)
install(CODE "
  set(ORVALLE_DESKTOP_EXEC \"\${CMAKE_INSTALL_PREFIX}/bin/Orvalle\")
  configure_file(\"${ORVALLE_DESKTOP_TEMPLATE}\" \"${CMAKE_BINARY_DIR}/install/orvalle.desktop\" @ONLY)
" COMPONENT orvalle)
install(FILES ${CMAKE_BINARY_DIR}/install/orvalle.desktop DESTINATION share/applications COMPONENT orvalle)

# The release date is the one the version's changelog entry carries, not
# the build's: every build of one version describes it alike. A version
# without its entry on top of the changelog stops the configuration.
set(ORVALLE_CHANGELOG ${CMAKE_SOURCE_DIR}/resources/package/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ORVALLE_CHANGELOG})
file(STRINGS ${ORVALLE_CHANGELOG} changelog_lines)
list(GET changelog_lines 0 changelog_head)
if(NOT changelog_head MATCHES "^orvalle \\(([^)]+)\\) ")
  message(FATAL_ERROR "${ORVALLE_CHANGELOG}: the first line names no version: ${changelog_head}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "${ORVALLE_CHANGELOG}: the newest entry is for ${CMAKE_MATCH_1}, the project is ${PROJECT_VERSION}: add its entry")
endif()
set(changelog_trailer "")
foreach(line IN LISTS changelog_lines)
  if(line MATCHES "^ -- .*  [A-Z][a-z][a-z], ([0-9][0-9]?) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
    set(changelog_trailer "${line}")
    break()
  endif()
endforeach()
if(NOT changelog_trailer)
  message(FATAL_ERROR "${ORVALLE_CHANGELOG}: the newest entry has no dated trailer line")
endif()
set(changelog_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND changelog_months "${CMAKE_MATCH_2}" changelog_month)
math(EXPR changelog_month "${changelog_month} + 1")
math(EXPR changelog_day "${CMAKE_MATCH_1}")
if(changelog_month LESS 10)
  set(changelog_month "0${changelog_month}")
endif()
if(changelog_day LESS 10)
  set(changelog_day "0${changelog_day}")
endif()
set(ORVALLE_RELEASE_DATE "${CMAKE_MATCH_3}-${changelog_month}-${changelog_day}")
configure_file(${CMAKE_SOURCE_DIR}/resources/desktop/org.orvalle.Orvalle.metainfo.xml.in
  ${CMAKE_BINARY_DIR}/install/org.orvalle.Orvalle.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/install/org.orvalle.Orvalle.metainfo.xml DESTINATION share/metainfo COMPONENT orvalle)

# Debian's place for the copyright notice and the changelog, and the manual
# page; both texts compressed as Debian asks (best, without a time stamp, so
# that two builds give the same bytes).
find_program(ORVALLE_GZIP gzip REQUIRED)
set(doc_outputs ${CMAKE_BINARY_DIR}/install/changelog.gz ${CMAKE_BINARY_DIR}/install/Orvalle.1.gz)
add_custom_command(OUTPUT ${doc_outputs}
  COMMAND ${CMAKE_COMMAND} -E copy ${ORVALLE_CHANGELOG} ${CMAKE_BINARY_DIR}/install/changelog
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/resources/package/Orvalle.1 ${CMAKE_BINARY_DIR}/install/Orvalle.1
  COMMAND ${ORVALLE_GZIP} -9nf ${CMAKE_BINARY_DIR}/install/changelog ${CMAKE_BINARY_DIR}/install/Orvalle.1
  DEPENDS ${ORVALLE_CHANGELOG} ${CMAKE_SOURCE_DIR}/resources/package/Orvalle.1
  COMMENT "Compressing the changelog and the manual page" VERBATIM)
add_custom_target(orvalle_docs ALL DEPENDS ${doc_outputs})
install(FILES ${CMAKE_SOURCE_DIR}/resources/package/copyright ${CMAKE_BINARY_DIR}/install/changelog.gz
  DESTINATION share/doc/orvalle COMPONENT orvalle)
install(FILES ${CMAKE_BINARY_DIR}/install/Orvalle.1.gz DESTINATION share/man/man1 COMPONENT orvalle)

# The icon at the sizes panels, menus and notification servers ask for,
# scaled from the application's 256 px image at build time.
set(ORVALLE_ICON_SIZES 16 22 24 32 48 64 128 256)
add_executable(orvalle_scale_icon ${CMAKE_SOURCE_DIR}/resources/desktop/ScaleIcon.cpp)
target_link_libraries(orvalle_scale_icon PRIVATE Qt6::Gui orvalle_warnings)
set(icon_outputs)
foreach(size IN LISTS ORVALLE_ICON_SIZES)
  list(APPEND icon_outputs ${CMAKE_BINARY_DIR}/install/icons/${size}x${size}/orvalle.png)
endforeach()
add_custom_command(OUTPUT ${icon_outputs}
  COMMAND orvalle_scale_icon ${CMAKE_SOURCE_DIR}/resources/shell/main/Orvalle.png
          ${CMAKE_BINARY_DIR}/install/icons ${ORVALLE_ICON_SIZES}
  DEPENDS orvalle_scale_icon ${CMAKE_SOURCE_DIR}/resources/shell/main/Orvalle.png
  COMMENT "Scaling the application icon")
add_custom_target(orvalle_icons ALL DEPENDS ${icon_outputs})
foreach(size IN LISTS ORVALLE_ICON_SIZES)
  install(FILES ${CMAKE_BINARY_DIR}/install/icons/${size}x${size}/orvalle.png
    DESTINATION share/icons/hicolor/${size}x${size}/apps COMPONENT orvalle)
endforeach()

# The simulator, for demonstrations only.
install(TARGETS telsim RUNTIME DESTINATION bin COMPONENT demo EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_SOURCE_DIR}/tools/telsim/scenarios/demo.json
  DESTINATION share/orvalle/demo COMPONENT demo EXCLUDE_FROM_ALL)
