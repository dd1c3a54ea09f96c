# Writes Sorvel-build.json: the version and the sources the build came from
# (commit, a digest of the commit and any uncommitted change, whether there was one).
# -DSOURCE_DIR, -DOUTPUT, -DVERSION
execute_process(COMMAND git rev-parse HEAD WORKING_DIRECTORY ${SOURCE_DIR}
  OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
execute_process(COMMAND git status --porcelain --untracked-files=no WORKING_DIRECTORY ${SOURCE_DIR}
  OUTPUT_VARIABLE changes ERROR_QUIET)
set(diff "")
if(NOT changes STREQUAL "")
  execute_process(COMMAND git diff HEAD WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE diff ERROR_QUIET)
  set(dirty true)
else()
  set(dirty false)
endif()
if(revision STREQUAL "")
  set(revision "unknown")
endif()
string(SHA256 source_hash "${revision}${diff}")
set(text "{\n  \"version\": \"${VERSION}\",\n  \"revision\": \"${revision}\",\n  \"sourceHash\": \"${source_hash}\",\n  \"dirty\": ${dirty}\n}\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} previous)
endif()
if(NOT previous STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
