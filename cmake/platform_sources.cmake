# What differs between Linux and Windows sits in files of its own beside the
# code that uses it: "NAME_posix.cpp" is built everywhere but Windows,
# "NAME_windows.cpp" only for Windows.
#
# keep_platform_sources(VAR): drops from the list VAR the files that are not
# for the platform being built.
function(keep_platform_sources var)
  set(sources ${${var}})
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "_windows\\.cpp$")
  endif()
  set(${var} ${sources} PARENT_SCOPE)
endfunction()
