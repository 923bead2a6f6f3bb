# Writes the installation defaults file DEFAULTS_TARGET from the template beside the sources, with
# VIVERADA_API_SERVER_URL filled in, only when the file does not exist yet: a URL or password
# edited there (for a trial against the fake access point) outlives the next configure. Delete
# the file to have it written again. Included by src/CMakeLists.txt; runs with -P as well.
set(DEFAULTS_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/../src/app/viverada-defaults.ini.in)
if(NOT EXISTS "${DEFAULTS_TARGET}")
  # Readable by its owner only, since it holds passwords.
  configure_file(${DEFAULTS_TEMPLATE} "${DEFAULTS_TARGET}" @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
endif()
