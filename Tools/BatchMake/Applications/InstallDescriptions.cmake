# Install step: copies the staged descriptions into <prefix>/BatchMake_Applications with the
# installed program folder in place of @SHAPE_INSTALL_BIN@.
set(destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/BatchMake_Applications")
file(MAKE_DIRECTORY "${destination}")
file(GLOB staged "${STAGE_DIR}/*.bmm")
foreach(file ${staged})
  get_filename_component(name ${file} NAME)
  file(READ ${file} text)
  string(REPLACE "@SHAPE_INSTALL_BIN@" "${CMAKE_INSTALL_PREFIX}/bin" text "${text}")
  message(STATUS "Installing: ${destination}/${name}")
  file(WRITE "${destination}/${name}" "${text}")
endforeach()
