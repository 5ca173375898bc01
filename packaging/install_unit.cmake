# Run by cmake --install: writes pelmora.service with the program's path
# under the prefix of this install, which --prefix may have changed since
# the build was configured.
set(PELMORA_BIN_DIR "${CMAKE_INSTALL_PREFIX}/${pelmora_bin_dir}")
set(PELMORA_DOC_DIR "${CMAKE_INSTALL_PREFIX}/${pelmora_doc_dir}")
configure_file("${pelmora_unit_template}" "${pelmora_unit_staging}/pelmora.service" @ONLY)
if(IS_ABSOLUTE "${pelmora_unit_dir}")
  set(destination "${pelmora_unit_dir}")
else()
  set(destination "${CMAKE_INSTALL_PREFIX}/${pelmora_unit_dir}")
endif()
file(INSTALL DESTINATION "${destination}" TYPE FILE
     FILES "${pelmora_unit_staging}/pelmora.service")
