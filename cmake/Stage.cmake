# Stages a ready program directory: the program and the shipped data beside it, without undoing
# what the user changed there. A shipped file is copied where it is missing, and where it is
# unchanged since it was last shipped; a file the user changed (a port in TEMPLATE/oem.cfg) is
# kept, and this says so. What was shipped is remembered in STAGE_DIR/.shipped.cfg, one line a
# file: its SHA-256 as shipped, two blanks, its path below the program directory.
# Usage: cmake -DDATA_DIR=data -DSTAGE_DIR=stage [-DPROGRAM=path/to/delivery] -P Stage.cmake
cmake_minimum_required(VERSION 3.25)

foreach(var DATA_DIR STAGE_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "Stage.cmake needs -D${var}=...")
  endif()
endforeach()

file(MAKE_DIRECTORY "${STAGE_DIR}")
if(DEFINED PROGRAM AND NOT PROGRAM STREQUAL "")
  get_filename_component(program_name "${PROGRAM}" NAME)
  file(COPY_FILE "${PROGRAM}" "${STAGE_DIR}/${program_name}" ONLY_IF_DIFFERENT)
endif()

set(manifest "${STAGE_DIR}/.shipped.cfg")
set(shipped_paths "")
if(EXISTS "${manifest}")
  file(STRINGS "${manifest}" lines)
  foreach(line IN LISTS lines)
    if(line MATCHES "^([0-9a-f]+)  (.+)$")
      set("shipped_${CMAKE_MATCH_2}" "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endif()

file(GLOB_RECURSE files RELATIVE "${DATA_DIR}" LIST_DIRECTORIES false "${DATA_DIR}/*")
list(SORT files)
set(record "")
foreach(rel IN LISTS files)
  set(source "${DATA_DIR}/${rel}")
  set(target "${STAGE_DIR}/${rel}")
  file(SHA256 "${source}" new_hash)
  set(copy FALSE)
  set(keep_hash "${new_hash}")
  if(NOT EXISTS "${target}")
    set(copy TRUE)
  else()
    file(SHA256 "${target}" staged_hash)
    if(staged_hash STREQUAL new_hash)
      # Already the shipped file.
    elseif(DEFINED "shipped_${rel}" AND staged_hash STREQUAL "${shipped_${rel}}")
      set(copy TRUE)  # unchanged since it was shipped: the newer one replaces it
    else()
      message(STATUS "Kept ${target}: it was changed since it was shipped "
                     "(the shipped one is ${source})")
      if(DEFINED "shipped_${rel}")
        set(keep_hash "${shipped_${rel}}")
      else()
        set(keep_hash "")
      endif()
    endif()
  endif()
  if(copy)
    get_filename_component(dir "${target}" DIRECTORY)
    file(MAKE_DIRECTORY "${dir}")
    file(COPY_FILE "${source}" "${target}")
  endif()
  if(NOT keep_hash STREQUAL "")
    string(APPEND record "${keep_hash}  ${rel}\n")
  endif()
endforeach()

file(WRITE "${manifest}.new" "${record}")
file(RENAME "${manifest}.new" "${manifest}")
