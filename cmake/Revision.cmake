# Writes OUTPUT, a header defining KELM_REVISION: the source tree's `git describe` (a tag or
# the short commit hash, with "-dirty" when files differ from it), or "unknown" outside git.
# Run at every build; the file is rewritten only when the revision changed, so only what
# includes it is compiled again.
find_package(Git QUIET)
set(revision "unknown")
if(GIT_FOUND)
  execute_process(COMMAND "${GIT_EXECUTABLE}" describe --always --dirty --tags
    WORKING_DIRECTORY "${SOURCE_DIR}"
    OUTPUT_VARIABLE described OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE failed ERROR_QUIET)
  if(NOT failed AND described)
    set(revision "${described}")
  endif()
endif()
set(content "// Made by cmake/Revision.cmake at build time.\n#define KELM_REVISION \"${revision}\"\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT "${old}" STREQUAL "${content}")
  file(WRITE "${OUTPUT}" "${content}")
endif()
