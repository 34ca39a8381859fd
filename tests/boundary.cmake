# The toolkit (GTK, GLib, WebKit) is reached only through engine/ and platform/.
add_test(NAME toolkit_stays_behind_engine_and_platform
  COMMAND ${CMAKE_COMMAND} -DSOURCE_ROOT=${PROJECT_SOURCE_DIR} -P ${CMAKE_CURRENT_LIST_DIR}/boundary/toolkit_boundary.cmake)
set_tests_properties(toolkit_stays_behind_engine_and_platform PROPERTIES LABELS "unit")
