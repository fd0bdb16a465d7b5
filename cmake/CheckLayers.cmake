# Fails when a source folder includes from a folder it may not depend on.
# Run as: cmake -DSOURCE_DIR=<checkout> -P cmake/CheckLayers.cmake
#
# Each src/<folder>/README.md opens with a "May depend on: ..." paragraph.
# A folder's includes must stay within the folders that paragraph names, and
# the paragraph may name only folders below it in the layers (the table
# here, as DESIGN.md draws them): base at the ground, platform and wire on
# it, connection, mac and agents above those, then session, model, ui, app.
# Qt headers are allowed only where the paragraph names Qt.

cmake_minimum_required(VERSION 3.25)

set(layers base platform wire connection mac agents session model ui app)
set(below_base "")
set(below_platform base)
set(below_wire base)
set(below_connection base platform wire)
set(below_mac base platform wire)
set(below_agents base platform wire)
set(below_session base platform wire connection mac agents)
set(below_model base platform wire connection mac agents session)
set(below_ui base platform wire connection mac agents session model)
set(below_app base platform wire connection mac agents session model ui)

set(failures "")
foreach(folder IN LISTS layers)
  set(dir ${SOURCE_DIR}/src/${folder})
  if(NOT IS_DIRECTORY ${dir})
    continue()
  endif()
  if(NOT EXISTS ${dir}/README.md)
    string(APPEND failures "src/${folder} has no README.md; start one with a \"May depend on:\" line\n")
    continue()
  endif()
  file(READ ${dir}/README.md readme)
  # The paragraph: from "May depend on:" to the first blank line.
  string(REGEX MATCH "May depend on:[^\n]*(\n[^\n]+)*" line "${readme}")
  if(line STREQUAL "")
    string(APPEND failures "src/${folder}/README.md has no \"May depend on:\" line\n")
    continue()
  endif()
  set(allowed ${folder})
  foreach(other IN LISTS layers)
    if(other STREQUAL folder)
      continue()
    endif()
    if(line MATCHES "(^|[^A-Za-z_])${other}([^A-Za-z_]|$)")
      if(other IN_LIST below_${folder})
        list(APPEND allowed ${other})
      else()
        string(APPEND failures "src/${folder}/README.md allows ${other}, which is not below ${folder} in the layers\n")
      endif()
    endif()
  endforeach()
  string(REPLACE ";" ", " shown_allowed "${allowed}")
  set(allows_qt FALSE)
  if(line MATCHES "Qt")
    set(allows_qt TRUE)
  endif()

  file(GLOB_RECURSE sources ${dir}/*.hpp ${dir}/*.cpp ${dir}/*.h)
  foreach(source IN LISTS sources)
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    file(RELATIVE_PATH shown ${SOURCE_DIR} ${source})
    foreach(include IN LISTS includes)
      if(include MATCHES "#[ \t]*include[ \t]*\"([a-z_]+)/")
        set(target ${CMAKE_MATCH_1})
        if(target IN_LIST layers AND NOT target IN_LIST allowed)
          string(APPEND failures "${shown}: includes from ${target}/, but src/${folder} may depend only on ${shown_allowed}\n")
        endif()
      elseif(include MATCHES "#[ \t]*include[ \t]*<(Q[A-Za-z]+)[/>]" AND NOT allows_qt)
        string(APPEND failures "${shown}: includes Qt (<${CMAKE_MATCH_1}>), which src/${folder} may not use\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(failures)
  message("${failures}Move the code to a folder that may depend on what it needs, or, when DESIGN.md's "
          "layers allow it, name the folder in the README's \"May depend on:\" line.")
  message(FATAL_ERROR "Layering check failed")
endif()
message(STATUS "Layering check passed")
