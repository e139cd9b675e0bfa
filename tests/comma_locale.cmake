# Builds the comma locale that the locale tests use, once per build folder: localedef takes a
# second or more, too long to run in every test. A machine that cannot make it leaves no folder,
# and the tests skip. Run as: cmake -DDIR=<folder> -P comma_locale.cmake
if(EXISTS "${DIR}/de_DE.UTF-8/LC_NUMERIC")
  return()
endif()
string(RANDOM LENGTH 8 suffix)
set(work "${DIR}.${suffix}")
file(MAKE_DIRECTORY "${work}")
execute_process(COMMAND localedef -i de_DE -f UTF-8 "${work}/de_DE.UTF-8"
                RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
# localedef warns with exit code 1 and still writes the locale.
if(EXISTS "${work}/de_DE.UTF-8/LC_NUMERIC" AND NOT EXISTS "${DIR}")
  file(RENAME "${work}" "${DIR}")
else()
  file(REMOVE_RECURSE "${work}")
endif()
