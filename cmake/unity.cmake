# Unity (jumbo) builds of the product libraries and programs.
#
# Most of a source's compile time goes into parsing the headers it includes
# (Qt's, glib's), not into its own code: compiling the sources of a library
# a batch at a time, each batch one translation unit, parses them once per
# batch. The sources of one batch share a translation unit, so file-local
# helpers (static functions, anonymous namespaces, `using` declarations)
# must have names of their own across a library; a source that cannot be
# merged is marked SKIP_UNITY_BUILD_INCLUSION where its library is built,
# with the reason.
#
# TV_UNITY=OFF compiles every source on its own (a quicker rebuild of one
# changed file, and the check that each source includes what it uses).
option(TV_UNITY "Compile the product libraries' sources in batches (unity build)" ON)
set(TV_UNITY_BATCH 8 CACHE STRING "Sources per translation unit of a unity build")

# tv_unity(TARGET...): the targets' sources are compiled in unity batches
# (when TV_UNITY is on).
function(tv_unity)
  if(TV_UNITY)
    set_target_properties(${ARGN} PROPERTIES
      UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TV_UNITY_BATCH})
    # GCC takes every source of a batch for a header, and a type with a
    # member of a file-local type for one that headers would share.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      foreach(target ${ARGN})
        target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
      endforeach()
    endif()
  endif()
endfunction()
