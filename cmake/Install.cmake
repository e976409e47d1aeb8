# Installation into the usual Linux layout:
#   bin/Orvalle                      the program, its run path relative to itself
#   lib/orvalle/                     our shared libraries
#   lib/orvalle/plugins/             the integration plug-ins and their Resources/
#   share/applications/              the launcher entry (orvalle.desktop)
#   share/icons/hicolor/*/apps/      the application icon at the theme's sizes
#   share/metainfo/                  the AppStream description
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

string(TIMESTAMP ORVALLE_RELEASE_DATE "%Y-%m-%d" UTC)
configure_file(${CMAKE_SOURCE_DIR}/resources/desktop/org.orvalle.Orvalle.metainfo.xml.in
  ${CMAKE_BINARY_DIR}/install/org.orvalle.Orvalle.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/install/org.orvalle.Orvalle.metainfo.xml DESTINATION share/metainfo COMPONENT orvalle)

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
