# quorvex_add_windows_resources(<target> <payload file>)
# Gives a Windows setup executable its resources (app.rc.in, configured per target):
# the payload as RCDATA, the version resource from the project's identity, the
# manifest and the icon group. windres reads the payload and icon by path, so the
# object is rebuilt whenever one of them changes.

function(quorvex_add_windows_resources target payload)
  set(QUORVEX_RC_PAYLOAD ${payload})
  set(QUORVEX_RC_MANIFEST ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/app.manifest)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.rc)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/app.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS
    "${payload};${QUORVEX_ICON_FILE};${QUORVEX_RC_MANIFEST};${PROJECT_SOURCE_DIR}/src/os/win_resources.h")
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
endfunction()
