# Fails when a source folder includes from, or links, what it may not depend on.
# Run as: cmake -DSOURCE_DIR=<checkout> [-DLINKS_FILE=<file>] -P cmake/CheckLayers.cmake
#
# Each src/<folder>/README.md opens with a "May depend on: ..." paragraph.
# A folder's includes must stay within the folders that paragraph names, and
# the paragraph may name only folders below it in the layers (the table
# here, as DESIGN.md draws them): base at the ground, platform and wire on
# it, connection, mac and agents above those, then session, model, ui, app.
# Qt headers are allowed only where the paragraph names Qt.
#
# The paragraph's first sentence is read as a list: entries separated by
# commas, semicolons, slashes, parentheses and "and". An entry names what it
# starts with (after "the"), as a whole name: "Qt 6 Widgets" names Qt, "mac
# only through the headers listed below" names mac, while "no Qt", "never
# Avahi", "Qtopia" or a later sentence's "unlike connection" name nothing.
#
# Includes are read as the compiler finds them: "folder/x.hpp" and
# <folder/x.hpp> alike, and a relative "../x.hpp" by where it lands.
#
# A README may allow only some headers of a folder: a paragraph that opens
# "Only these headers from <folders>:" lists them (`folder/file.hpp`), and an
# include from one of those folders must be on the list.
#
# LINKS_FILE (written by cmake/Layering.cmake at configure time) sets
# links_<folder> to what vestrel_<folder> links. Every project library on it
# must be one the paragraph allows, and every other library must be named in
# the paragraph by the name the table below gives it.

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

# Libraries a folder may link, as "<CMake target regex>=<README name regex>".
# A README names a library the way people do; the target is what CMake links.
set(external_libraries
  "^Boost::=Boost"
  "^OpenSSL::=OpenSSL"
  "^spdlog::=spdlog"
  "^nlohmann_json::=nlohmann::json"
  "^ICU::=ICU"
  "^Qt6::=Qt"
  "^PkgConfig::AVAHI$=Avahi"
  "^PkgConfig::X11LIBS$=X11"
  "^PkgConfig::SYSTEMD$=libsystemd"
  "^PkgConfig::PULSE$=PulseAudio"
  "^PkgConfig::FFMPEG$=FFmpeg"
  "^PkgConfig::X265$=libx265"
  "^PkgConfig::CAIRO$=Cairo"
  "^PkgConfig::TURBOJPEG$=libjpeg-turbo"
  "^PkgConfig::XCB$=xcb"
  "^PkgConfig::CANBERRA$=libcanberra"
)
# Part of the C++ runtime rather than a dependency of one folder.
set(runtime_libraries Threads::Threads)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "Run as: cmake -DSOURCE_DIR=<checkout> [-DLINKS_FILE=<file>] -P CheckLayers.cmake")
endif()
if(LINKS_FILE)
  include(${LINKS_FILE})
endif()

# check_include(<include line> <source>): appends to `failures` when the
# include reaches a folder (or a header of it) the folder may not use.
macro(check_include include source)
  set(reached "")
  set(header "")
  if("${include}" MATCHES "#[ \t]*include[ \t]*\"(\\.\\.?/[^\"]*)\"")
    # Relative: the folder is where the path lands.
    set(relative "${CMAKE_MATCH_1}")
    get_filename_component(source_dir ${source} DIRECTORY)
    get_filename_component(landed "${relative}" ABSOLUTE BASE_DIR ${source_dir})
    file(RELATIVE_PATH from_src ${SOURCE_DIR}/src ${landed})
    if(from_src MATCHES "^\\.\\./")
      string(APPEND failures "${shown}: includes \"${relative}\", which lies outside src/\n")
    elseif(from_src MATCHES "^([a-z_]+)/")
      set(reached ${CMAKE_MATCH_1})
      set(header ${from_src})
    endif()
  elseif("${include}" MATCHES "#[ \t]*include[ \t]*[\"<](([a-z_]+)/[^\">]*)[\">]")
    set(reached ${CMAKE_MATCH_2})
    set(header ${CMAKE_MATCH_1})
  elseif("${include}" MATCHES "#[ \t]*include[ \t]*<(Q[A-Za-z]+)[/>]" AND NOT allows_qt)
    string(APPEND failures "${shown}: includes Qt (<${CMAKE_MATCH_1}>), which src/${folder} may not use\n")
  endif()
  if(reached AND reached IN_LIST layers AND NOT reached STREQUAL folder)
    if(NOT reached IN_LIST allowed)
      string(APPEND failures "${shown}: includes from ${reached}/, but src/${folder} may depend only on ${shown_allowed}\n")
    elseif(reached IN_LIST partial AND NOT header IN_LIST listed_headers)
      string(APPEND failures "${shown}: includes ${header}, which is not among the headers of ${reached}/ that src/${folder}/README.md lists\n")
    endif()
  endif()
endmacro()

# read_dependencies(<paragraph> <out-var>): the entries of the paragraph's
# list, each with "and" and "the" taken off its front.
function(read_dependencies paragraph out)
  string(REPLACE "\n" " " text "${paragraph}")
  string(REGEX REPLACE "^May depend on:" "" text "${text}")
  # The first sentence: up to a full stop that ends a word ("Boost.Asio" goes on).
  string(REGEX REPLACE "\\.( .*)?$" "" text "${text}")
  string(REGEX REPLACE "[,;/()]| and " ";" entries "${text}")
  set(result "")
  foreach(entry IN LISTS entries)
    string(STRIP "${entry}" entry)
    string(REGEX REPLACE "^((and|the) +)+" "" entry "${entry}")
    if(NOT entry STREQUAL "")
      list(APPEND result "${entry}")
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# names_dependency(<name> <out-var>): whether an entry of `dependencies`
# starts with the name as a whole name.
function(names_dependency name out)
  set(found FALSE)
  foreach(entry IN LISTS dependencies)
    if(entry MATCHES "^${name}([^A-Za-z0-9_-]|$)")
      set(found TRUE)
      break()
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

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
  read_dependencies("${line}" dependencies)
  set(allowed ${folder})
  foreach(other IN LISTS layers)
    if(other STREQUAL folder)
      continue()
    endif()
    names_dependency(${other} named)
    if(named)
      if(other IN_LIST below_${folder})
        list(APPEND allowed ${other})
      else()
        string(APPEND failures "src/${folder}/README.md allows ${other}, which is not below ${folder} in the layers\n")
      endif()
    endif()
  endforeach()
  string(REPLACE ";" ", " shown_allowed "${allowed}")
  names_dependency(Qt allows_qt)

  # Folders of which only listed headers may be included.
  set(partial "")
  set(listed_headers "")
  string(REGEX MATCH "Only these headers from [^:\n]*:[^\n]*(\n[^\n]+)*" only "${readme}")
  if(only MATCHES "^Only these headers from ([^:\n]*):")
    set(named "${CMAKE_MATCH_1}")
    foreach(other IN LISTS layers)
      if(named MATCHES "(^|[^A-Za-z_])${other}([^A-Za-z_]|$)")
        list(APPEND partial ${other})
      endif()
    endforeach()
    string(REGEX MATCHALL "`[a-z_]+/[A-Za-z0-9_./]+`" quoted "${only}")
    foreach(entry IN LISTS quoted)
      string(REPLACE "`" "" entry "${entry}")
      list(APPEND listed_headers ${entry})
    endforeach()
  endif()

  file(GLOB_RECURSE sources ${dir}/*.hpp ${dir}/*.cpp ${dir}/*.h)
  foreach(source IN LISTS sources)
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    file(RELATIVE_PATH shown ${SOURCE_DIR} ${source})
    foreach(include IN LISTS includes)
      check_include("${include}" ${source})
    endforeach()
  endforeach()

  if(LINKS_FILE)
    foreach(library IN LISTS links_${folder})
      if(library IN_LIST runtime_libraries)
        continue()
      endif()
      if(library MATCHES "^vestrel_([a-z_]+)$" AND CMAKE_MATCH_1 IN_LIST layers)
        if(NOT CMAKE_MATCH_1 IN_LIST allowed)
          string(APPEND failures "vestrel_${folder} links vestrel_${CMAKE_MATCH_1}, but src/${folder} may depend only on ${shown_allowed}\n")
        endif()
        continue()
      endif()
      set(named_as "")
      foreach(entry IN LISTS external_libraries)
        string(REGEX MATCH "^([^=]*)=(.*)$" parts "${entry}")
        set(target_pattern "${CMAKE_MATCH_1}")
        set(name "${CMAKE_MATCH_2}")
        if(library MATCHES "${target_pattern}")
          set(named_as "${name}")
          break()
        endif()
      endforeach()
      if(named_as STREQUAL "")
        string(APPEND failures "vestrel_${folder} links ${library}, which the layering check has no name for; add it to external_libraries in cmake/CheckLayers.cmake\n")
        continue()
      endif()
      names_dependency("${named_as}" named)
      if(NOT named)
        string(APPEND failures "vestrel_${folder} links ${library}, but src/${folder}/README.md's \"May depend on:\" does not name ${named_as}\n")
      endif()
    endforeach()
  endif()
endforeach()

if(failures)
  message("${failures}Move the code to a folder that may depend on what it needs, or, when DESIGN.md's "
          "layers allow it, name the folder or library in the README's \"May depend on:\" line.")
  message(FATAL_ERROR "Layering check failed")
endif()
message(STATUS "Layering check passed")
