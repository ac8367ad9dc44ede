# Batched compiles of a test program: its *_test.cpp files are compiled up to BATCH
# at a time, each batch one translation unit that includes its files, so the test
# framework and the project's headers are parsed once per batch instead of once per
# file (most of a test file's compile time, with the sanitizers). The tests, their
# names and their CTest entries stay as they are.
#
#   quorvel_unity(TARGET BATCH 6 [EXCLUDE file_test.cpp ...])
#
# The batch files live in the build tree and include the test files by their path
# from the checkout's root (root last on the batch files' include path), so their text is the same
# in every checkout and ccache shares the objects between checkouts (CCACHE_BASEDIR),
# and __FILE__ in a failure report reads as it does for a file compiled alone. CMake's
# own UNITY_BUILD writes absolute paths into its batch files, which defeats that.
# EXCLUDE names files (by file name) compiled on their own. QUORVEL_UNITY=OFF compiles
# every file on its own, for a quicker rebuild after editing one test.
option(QUORVEL_UNITY "Compile the test programs in batches of files" ON)

function(quorvel_unity target)
  cmake_parse_arguments(U "" "BATCH" "EXCLUDE" ${ARGN})
  if(NOT QUORVEL_UNITY)
    return()
  endif()
  if(NOT U_BATCH)
    set(U_BATCH 6)
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(members "")
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}" NORMALIZE OUTPUT_VARIABLE full)
    cmake_path(GET full FILENAME name)
    if(NOT name MATCHES "_test\\.cpp$" OR name IN_LIST U_EXCLUDE)
      continue()
    endif()
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${full}" NORMALIZE inside)
    if(inside)
      list(APPEND members "${full}")
    endif()
  endforeach()
  list(SORT members)
  list(LENGTH members count)
  if(count LESS 2)
    return()
  endif()

  # The batches follow the files' names, so a changed test file is read again at the
  # next build: one that gained a name a batch-mate declares moves to another batch
  # instead of failing to compile.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${members})
  quorvel_unity_batches(batch ${U_BATCH} ${members})

  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_batches")
  set(batch_files "")
  set(batched "")
  set(i 0)
  while(i LESS batch_count)
    # A file alone in its batch is compiled as it is.
    list(LENGTH batch_${i} size)
    if(size LESS 2)
      math(EXPR i "${i} + 1")
      continue()
    endif()
    list(APPEND batched ${batch_${i}})
    set(text "")
    foreach(member IN LISTS batch_${i})
      cmake_path(RELATIVE_PATH member BASE_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE relative)
      string(APPEND text "#include \"${relative}\"\n")
    endforeach()
    set(file "${dir}/batch_${i}.cpp")
    # Written only when the text changes, so a configure alone rebuilds nothing.
    file(CONFIGURE OUTPUT "${file}" CONTENT "${text}" @ONLY)
    list(APPEND batch_files "${file}")
    math(EXPR i "${i} + 1")
  endwhile()
  # The members stay in the target's sources (the IDE and the dependency scan see
  # them) but are compiled only through their batch.
  if(NOT batched)
    return()
  endif()
  set_source_files_properties(${batched} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${target} PRIVATE ${batch_files})
  set_source_files_properties(${batch_files} TARGET_DIRECTORY ${target} PROPERTIES
    INCLUDE_DIRECTORIES "${PROJECT_SOURCE_DIR}")
endfunction()

# The files' own names at file scope (helpers in anonymous namespaces, constants,
# types, matchers, macros), read from the lines that start in the first column. A
# file joins the first batch that has room and none of its names, so no two files
# of a batch declare the same name: no redefinitions, and no helper of one file
# joining the overload resolution of another's calls. A file with a
# `using namespace` at file scope comes last in its batch, one such file per batch,
# so the directive reaches no other file.
# Sets PREFIX_count and PREFIX_0, PREFIX_1... (the files of each batch).
function(quorvel_unity_batches prefix size)
  set(members ${ARGN})
  set(batches 0)
  foreach(member IN LISTS members)
    file(STRINGS "${member}" lines REGEX "^[A-Za-z_#]")
    set(names "")
    set(tail FALSE)
    foreach(line IN LISTS lines)
      set(name "")
      if(line MATCHES "^#define +([A-Za-z_][A-Za-z0-9_]*)")
        set(name "${CMAKE_MATCH_1}")
      elseif(line MATCHES "^(MATCHER|ACTION)[A-Z0-9_]*\\( *([A-Za-z_][A-Za-z0-9_]*)")
        set(name "${CMAKE_MATCH_2}")
      elseif(line MATCHES "^(struct|class|enum class|enum struct|enum|union|concept) +([A-Za-z_][A-Za-z0-9_]*)")
        set(name "${CMAKE_MATCH_2}")
      elseif(line MATCHES "^(using|namespace) +([A-Za-z_][A-Za-z0-9_]*) *=")
        set(name "${CMAKE_MATCH_2}")
      elseif(line MATCHES "^using +[A-Za-z0-9_:]*::([A-Za-z_][A-Za-z0-9_]*) *;")
        set(name "${CMAKE_MATCH_1}")
      elseif(line MATCHES "^using namespace ")
        set(name "using namespace")
        set(tail TRUE)
      elseif(line MATCHES "^(#|namespace|using|template|TEST|TYPED_TEST|INSTANTIATE|REGISTER|return|static_assert)")
      elseif(line MATCHES "^[^=({;]*[^A-Za-z0-9_:~]([A-Za-z_][A-Za-z0-9_]*) *[=({;[]")
        set(name "${CMAKE_MATCH_1}")
      endif()
      if(name AND NOT name MATCHES "^(operator|main|const|override|noexcept)$")
        list(APPEND names "${name}")
      endif()
    endforeach()
    list(REMOVE_DUPLICATES names)
    set(chosen "")
    set(i 0)
    while(i LESS batches)
      list(LENGTH batch_members_${i} taken)
      list(LENGTH batch_tail_${i} tail_taken)
      math(EXPR taken "${taken} + ${tail_taken}")
      if(taken LESS size)
        set(clash FALSE)
        foreach(name IN LISTS names)
          if(name IN_LIST batch_names_${i})
            set(clash TRUE)
            break()
          endif()
        endforeach()
        if(NOT clash)
          set(chosen ${i})
          break()
        endif()
      endif()
      math(EXPR i "${i} + 1")
    endwhile()
    if(chosen STREQUAL "")
      set(chosen ${batches})
      set(batch_members_${chosen} "")
      set(batch_names_${chosen} "")
      set(batch_tail_${chosen} "")
      math(EXPR batches "${batches} + 1")
    endif()
    if(tail)
      set(batch_tail_${chosen} "${member}")
    else()
      list(APPEND batch_members_${chosen} "${member}")
    endif()
    list(APPEND batch_names_${chosen} ${names})
  endforeach()

  set(${prefix}_count ${batches} PARENT_SCOPE)
  set(i 0)
  while(i LESS batches)
    set(${prefix}_${i} ${batch_members_${i}} ${batch_tail_${i}} PARENT_SCOPE)
    math(EXPR i "${i} + 1")
  endwhile()
endfunction()
