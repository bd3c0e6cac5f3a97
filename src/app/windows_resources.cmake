# quorvex_add_windows_resources(<target> <payload file>)
# Gives a Windows setup executable its resources (app.rc.in, filled in per target and
# configuration): the payload as RCDATA, the version resource from the project's
# identity, the manifest and the icon group. The payload may be a generator expression
# (each configuration builds its own). windres reads the payload, icon and manifest by
# path, so the resource script is written anew, and its object rebuilt, whenever one of
# them changes.

function(quorvex_add_windows_resources target payload)
  # Filled in now but for the payload, which the build fills in per configuration.
  set(QUORVEX_RC_PAYLOAD "@QUORVEX_EMBED_FILE@")
  set(QUORVEX_RC_MANIFEST ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/app.manifest)
  set(template ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.rc.in)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/app.rc.in ${template} @ONLY)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources_$<CONFIG>.rc)
  quorvex_fill_template(${rc} TEMPLATE ${template} FILE ${payload}
    DEPENDS ${QUORVEX_ICON_FILE} ${QUORVEX_RC_MANIFEST} ${PROJECT_SOURCE_DIR}/src/os/win_resources.h
    COMMENT "Resources of ${target}")
  target_sources(${target} PRIVATE ${rc})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
endfunction()
